#!/usr/bin/env python3
"""The report of a soak (tools/soak.sh): from the samples its watcher took
(soak_sample.py), the board's record at the end, the exporter's counts and
outages, the board's syslog and shell commands. Every figure is in board
time. Exit status 0 when the soak met its goals (no data packet lost while
the engine ran, no underflow, no system error or reboot, memory flat after
the first board hour), 1 when it did not.

    soak_report.py --root DIR --samples FILE --link L --rate N --hours H --plan TEXT --command TEXT
"""
import argparse
import json
import os
import re
import sys

from soak_sample import board_record, read_text as read_if_there

HOUR_NS = 3600 * 10**9
# After an outage the engine restarts its link and synchronises again; the
# numbers it skips until it runs again, and for this long after, are the
# outage's.
SETTLE_NS = 30 * 10**9
# The start-up synchronisation fills the gap before the first data packet
# with copies of it, and the FIFO may run dry once as it starts: the figures
# of a run start this long after the first RUN.
START_SETTLE_NS = 30 * 10**9
# A sample carries the board time of the board's record, which the board
# writes every board second: what it saw may be this much later.
SAMPLE_LAG_NS = 5 * 10**9
# Resident size may move by this much after the first board hour and still
# count as flat (the C library's heap moves a little).
RSS_SLACK_KB = 512


def read_text(path):
    return read_if_there(path) or ""


def load_samples(path):
    samples = []
    for line in read_text(path).splitlines():
        try:
            samples.append(json.loads(line))
        except ValueError:
            pass
    return samples


def exporter_log(root):
    text = read_text(os.path.join(root, "exporter.out"))
    counts = {}
    m = re.findall(r"ferrow_exporter: counts (.*)", text)
    if m:
        counts = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m[-1])}
    outages = [(int(float(s) * 1e9), "silence") for s in re.findall(r"board ([\d.]+) s: silent for", text)]
    outages += [(int(float(s) * 1e9), "reconnection")
                for s in re.findall(r"board ([\d.]+) s: dropping the connection", text)]
    ends = [int(float(s) * 1e9) for s in re.findall(r"board ([\d.]+) s: sending again", text)]
    return counts, sorted(outages), ends


def syslog_lines(root):
    text = read_text(os.path.join(root, "syslog.0")) + read_text(os.path.join(root, "syslog"))
    lines = []
    for line in text.splitlines():
        m = re.match(r"\s*([\d.]+) \w+: (.*)$", line)
        if m:
            lines.append((float(m.group(1)), m.group(2)))
    return lines


def error_reports(lines):
    """The daemon's error reports: a head line ("ERROR in x::y(): ") and its
    message, joined; with their counts, by message with numbers blanked."""
    reports = {}
    head = None
    for _, text in lines:
        if head is not None:
            key = head + re.sub(r"\d+", "N", text)
            reports[key] = reports.get(key, 0) + 1
            head = None
        elif re.match(r"ERROR in \S+\(\): ?$", text):
            head = text
    return reports


def outage_windows(outages, ends, records):
    """Board-time spans around each outage: from its start until the engine
    ran again after it (and SETTLE_NS more)."""
    windows = []
    for start, kind in outages:
        end = min((e for e in ends if e >= start), default=start) if kind == "silence" else start
        left_run = False
        back = None
        for r in records:
            if r["board_ns"] < start:
                continue
            if r.get("state") != "RUN":
                left_run = True
            elif left_run or r["board_ns"] > end + SETTLE_NS:
                back = r["board_ns"]
                break
        windows.append((start - SAMPLE_LAG_NS, (back if back is not None else end) + SETTLE_NS, kind, left_run))
    return windows


def split_by_windows(field, base_ns, samples, windows):
    """How much a counter grew after board time `base_ns` while the engine
    ran and around the outages, from samples that carry it; and the steps
    while running."""
    running = around = 0
    steps = []
    prev = None
    for r in samples:
        if field not in r:
            continue
        if prev is not None and r["board_ns"] > base_ns and r[field] > prev:
            step = r[field] - prev
            if any(lo <= r["board_ns"] <= hi for lo, hi, _, _ in windows):
                around += step
            else:
                running += step
                steps.append((r["board_ns"], step))
        prev = r[field]
    return running, around, steps


def main():
    ap = argparse.ArgumentParser()
    for name in ("--root", "--samples", "--link", "--rate", "--hours", "--plan", "--command"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()

    samples = load_samples(a.samples)
    records = [s for s in samples if s["kind"] == "record"]
    memory = [s for s in samples if s["kind"] == "memory"]
    windows_seen = [s for s in samples if s["kind"] == "window"]
    reassemblies_seen = [s for s in samples if s["kind"] == "reassemblies"]
    end = board_record(a.root) or (records[-1] if records else None)
    counts, outages, outage_ends = exporter_log(a.root)
    syslog = syslog_lines(a.root)
    commands = read_text(os.path.join(a.root, "commands.log")).splitlines()
    out = []
    say = out.append
    problems = []

    if not records or not end:
        say("Soak: the board never ran; nothing to report.")
        print("\n".join(out))
        return 1

    # Board time and the rate kept.
    board_ns = end["board_ns"]
    host_s = records[-1]["host_s"] - records[0]["host_s"]
    board_span_ns = records[-1]["board_ns"] - records[0]["board_ns"]
    kept = board_span_ns / 1e9 / host_s if host_s > 0 else 0.0
    first_run = next((r for r in records if r.get("state") == "RUN"), None)
    say(f"Soak of the engine over {a.link}: {board_ns / HOUR_NS:.2f} board hours "
        f"(asked {float(a.hours):g}) at rate {a.rate}")
    say(f"  command: {a.command}")
    say(f"  fault plan: {a.plan}")
    say(f"  rate kept: {kept:.1f} ({board_span_ns / HOUR_NS:.2f} board hours in {host_s / 60:.1f} host minutes);"
        f" the board's lag at the end {end.get('lag_ns', 0) / 1e9:.1f} s")
    if first_run is None:
        problems.append("the engine never reached RUN")
        say("  the engine never reached RUN")
        print("\n".join(out))
        return 1
    say(f"  first RUN at board {first_run['board_ns'] / 1e9:.1f} s")

    # The data packets, from the DSP's side, once the start has settled.
    base = next((r for r in records if r["board_ns"] >= first_run["board_ns"] + START_SETTLE_NS), records[-1])
    played = end["dsp_data"] - base["dsp_data"]
    in_order = end["dsp_data_in_order"] - base["dsp_data_in_order"]
    repeated = end["dsp_data_repeated"] - base["dsp_data_repeated"]
    windows = outage_windows(outages, outage_ends, records)
    board_samples = records + [end]
    base_ns = base["board_ns"]
    skipped_running, skipped_outage, skips = split_by_windows("dsp_data_skipped", base_ns, board_samples, windows)
    say("")
    say("Data packets")
    say(f"  sent by the exporter: {counts.get('data_packets', '?')} "
        f"(clock packets {counts.get('clock_packets', '?')}, lost on purpose {counts.get('clocks_lost', '?')})")
    say(f"  given to the DSP from board {base['board_ns'] / 1e9:.0f} s on: {played}; once and in order: {in_order};"
        f" repeated: {repeated}")
    say(f"  at the start (up to board {base['board_ns'] / 1e9:.0f} s): given to the DSP {base['dsp_data']}, "
        f"repeated {base['dsp_data_repeated']} (copies of the first, as the start-up synchronisation gives), "
        f"skipped {base['dsp_data_skipped']}")
    say(f"  numbers skipped while running: {skipped_running}")
    for at, step in skips[:10]:
        say(f"    {step} at board {at / 1e9:.1f} s")
    kinds = {}
    for _, _, kind, _ in windows:
        kinds[kind] = kinds.get(kind, 0) + 1
    described = ", ".join(f"{n} {k}{'s' if n != 1 else ''}" for k, n in sorted(kinds.items())) or "no outages"
    say(f"  numbers skipped around the exporter's outages and the resynchronisation after them ({described}; "
        f"expected): {skipped_outage}")
    # An outage that began as the soak ended had no time to end.
    ended = [w for w, (start, _) in zip(windows, outages) if start < board_ns - SETTLE_NS]
    restarts = sum(1 for _, _, _, left in ended if left)
    if windows:
        cut = len(windows) - len(ended)
        say(f"  outages after which the engine left RUN and came back: {restarts} of {len(ended)}"
            + (f" (and {cut} that began as the soak ended)" if cut else ""))
    if skipped_running:
        problems.append(f"{skipped_running} data packets skipped while running")
    if repeated:
        problems.append(f"{repeated} data packets repeated")

    # Underflows: the board's FIFO, the daemon's own count.
    last_stats = next((m["stats"] for m in reversed(memory) if m.get("stats")), {})
    first_stats = next((m["stats"] for m in memory if m.get("stats") and m["board_ns"] >= base["board_ns"]), {})
    underruns, underruns_outage, underrun_steps = split_by_windows("fifo_underruns", base_ns, board_samples, windows)
    counters = [s for s in samples if s["kind"] == "counters"]
    given_up, given_up_outage, _ = split_by_windows("Discarded Packets", base_ns, counters, windows)
    underrun_reports = sum(1 for _, t in syslog if "FPGA_ASYNC_FIFO_UF_ERR" in t)
    say("")
    say("Underflows")
    say(f"  FIFO underruns on the board while running: {underruns}; around the outages, while the engine held "
        f"its output (expected): {underruns_outage}; at the start: {base['fifo_underruns']}")
    for at, step in underrun_steps[:10]:
        say(f"    {step} at board {at / 1e9:.1f} s")
    say(f"  the daemon's count: packets given up on an underflow of the sample ring while running {given_up}, "
        f"around the outages {given_up_outage}; FIFO underflow errors reported {underrun_reports}")
    if underruns:
        problems.append(f"{underruns} FIFO underruns while running")
    if given_up:
        problems.append(f"{given_up} packets given up on a ring underflow while running")

    # The link's counters.
    say("")
    say("Link")
    seq_errors, seq_errors_outage, _ = split_by_windows("Sequence Errors", base_ns, counters, windows)
    say(f"  handled packets {last_stats.get('Handled Packets', '?')}; sequence errors while running {seq_errors}, "
        f"around the outages {seq_errors_outage}; CRC errors {last_stats.get('CRC Errors', 0)}")
    if a.link == "e2x":
        say(f"  segments received {last_stats.get('Received Segments', '?')}, duplicates "
            f"{last_stats.get('Duplicate Segments', '?')}, retransmit time-outs {last_stats.get('Retx Timeouts', '?')},"
            f" messages dropped {last_stats.get('Dropped Messages', 0)}")
        say(f"  segments sent {counts.get('data_segments', '?')}: dropped on first sending {counts.get('dropped', '?')},"
            f" swapped {counts.get('swapped', '?')}, repeated {counts.get('repeated', '?')}")
        say(f"  retransmissions asked (daemon): {last_stats.get('Retransmissions', '?')}; requests read by the "
            f"exporter {counts.get('requests', '?')} for {counts.get('asked', '?')} segments, served "
            f"{counts.get('resent', '?')}, no longer held {counts.get('unserved', '?')}")
        # The engine asks for a gap only once it has noticed it and its
        # request spacing lets it: one dropped as the run stopped may not
        # have been asked for yet.
        say(f"  dropped segments never asked for {counts.get('never_asked', '?')}; dropped at the end, not yet "
            f"asked for {counts.get('unasked_at_end', '?')}")
    else:
        say(f"  connections made by the exporter: {counts.get('connections', '?')}; refused connections "
            f"{last_stats.get('Refused Connections', 0)}, refused frames {last_stats.get('HDP Refused Frames', 0)}")

    # System errors and reboots.
    reports = error_reports(syslog)
    system_errors = sum(n for k, n in reports.items() if "System error" in k)
    reboots = sum(1 for c in commands if c.split("\t")[-1].strip() == "reboot")
    reboots += sum(1 for s in samples if s["kind"] == "reboot")
    say("")
    say("Errors")
    say(f"  system errors: {system_errors}; reboots: {reboots}")
    say(f"  error reports in the syslog: {sum(reports.values())}")
    for text, n in sorted(reports.items(), key=lambda kv: -kv[1])[:12]:
        say(f"    {n} x {text}")
    if system_errors:
        problems.append(f"{system_errors} system errors")
    if reboots:
        problems.append(f"{reboots} reboots")

    # Memory over the run.
    say("")
    say(f"Memory, sampled every board minute ({len(memory)} samples)")

    def series(name, rows):
        return [(r["board_ns"], r[name]) for r in rows if r.get(name) is not None]

    def describe(label, points, slack=None, unit=""):
        """A sampled count: first, at board hour 1, last, least and most;
        with a slack, whether it stayed within it after hour 1."""
        if not points:
            say(f"  {label}: no samples")
            return True
        after = [v for t, v in points if t >= HOUR_NS]
        at_hour = f"{after[0]}{unit}" if after else "-"
        line = (f"  {label}: first {points[0][1]}{unit}, at board hour 1 {at_hour}, last {points[-1][1]}{unit}, "
                f"least {min(v for _, v in points)}{unit}, most {max(v for _, v in points)}{unit}")
        flat = True
        if after:
            line += f"; after hour 1 from {min(after)} to {max(after)}{unit}"
            if slack is not None:
                flat = max(after) - min(after) <= slack
                line += f": {'flat' if flat else 'NOT flat'} (within {slack}{unit})"
        say(line)
        return flat

    describe("resident size (VmRSS)", series("rss_kb", memory), unit=" kB")
    flat = describe("  of it the process's own (RssAnon: heap, stacks, private mappings)",
                    series("rss_anon_kb", memory), RSS_SLACK_KB, " kB")
    describe("  of it the board's banked memories (RssShmem: taken page by page as the models first write them)",
             series("rss_shmem_kb", memory), unit=" kB")
    # The counts say where memory went if it grew; they move with the
    # stream and the outages (each bounded by the engine itself).
    describe("packets on the free list", series("free_list", memory))
    describe("packets on the reorder buffer", series("reorder_buffer", memory))
    # What the engine holds against late and lost segments, while it runs:
    # its nominal depth is fifoInitThreshold (5) packets.
    running_depths = [v for t, v in series("buffer_depth", memory)
                      if t >= base_ns and not any(lo <= t <= hi for lo, hi, _, _ in windows)]
    if running_depths:
        median = sorted(running_depths)[len(running_depths) // 2]
        say(f"  buffer depth while running (the sample ring and the reorder buffer): least {min(running_depths):.2f},"
            f" median {median:.2f}, most {max(running_depths):.2f} packets")
    if a.link == "e2x":
        describe("segment numbers in the reassembler's window", [(s["board_ns"], s["entries"]) for s in windows_seen])
        describe("reassemblies in progress", [(s["board_ns"], s["entries"]) for s in reassemblies_seen])
    if board_ns < 2 * HOUR_NS:
        say("  (a soak of less than two board hours says little of memory after the first)")
    elif not flat:
        problems.append("memory not flat after the first board hour")
    if first_stats and last_stats:
        grown = {k: last_stats[k] - first_stats.get(k, 0) for k in last_stats if k in first_stats}
        say("  statistics over the run: " + ", ".join(f"{k} +{v}" for k, v in grown.items() if v))

    say("")
    if problems:
        say("Goals not met: " + "; ".join(problems))
    else:
        say("Goals met: no data packet lost while running, no underflow, no system error or reboot"
            + (", memory flat after the first board hour" if board_ns >= 2 * HOUR_NS else ""))
    print("\n".join(out))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
