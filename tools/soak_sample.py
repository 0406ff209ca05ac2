#!/usr/bin/env python3
"""Watches a soak's run (tools/soak.sh) until its board has run the board
time asked for, or the run has ended: what the board's record says the DSP
got and the FIFO did, the daemon's state as it changes, and every board
minute or so the daemon's memory (resident size, the pool's and the reorder
buffer's packets, the reassembler's sequence window and reassemblies, asked
for on its console) and its statistics. One JSON object a line, each with
the board time it was taken at.

    soak_sample.py --root DIR --board-seconds S --run-pid PID --console FIFO --out FILE
"""
import argparse
import json
import os
import re
import signal
import sys
import time

from run_command_harness import alive, lock_pid

POLL_S = 0.05             # host time between looks
MEMORY_EVERY_NS = 60 * 10**9
# The daemon's counters of faults, told with their board time as they move.
WATCHED = ("Discarded Packets", "Sequence Errors", "CRC Errors", "Retransmissions", "Retx Timeouts",
           "Dropped Messages", "Far Ahead Segments")
RECORD_EVERY_NS = 60 * 10**9


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return None


def board_record(root):
    """The board's record as numbers, or None before the board wrote it."""
    text = read_text(os.path.join(root, "board_record"))
    if not text:
        return None
    fields = dict(re.findall(r"(\w+)=(\d+)", text))
    if "board_ns" not in fields:
        return None
    return {k: int(v) for k, v in fields.items()}


def whole_page(root, name):
    """A status page, when it is whole (the daemon rewrites it in place)."""
    text = read_text(os.path.join(root, "tmp", "www", name))
    return text if text and "</PRE></BODY>" in text else None


def page_state(status):
    m = re.search(r"Server FSM State\s+([A-Z]+)", status or "")
    return m.group(1) if m else None


def page_counts(status):
    counts = {}
    for key, pattern in (("free_list", r"Packets on free list:\s+(-?\d+)"),
                         ("reorder_buffer", r"Packets on reorder buffer:\s+(-?\d+)")):
        m = re.search(pattern, status or "")
        if m:
            counts[key] = int(m.group(1))
    # What the engine holds against late and lost segments: the sample
    # ring and the reorder buffer, in packets.
    m = re.search(r"Current buffer depth:\s+(-?[\d.]+)", status or "")
    if m:
        counts["buffer_depth"] = float(m.group(1))
    return counts


def page_statistics(statistics):
    """Every "Name: number" line of the statistics page (the counters are
    unsigned, printed as signed numbers)."""
    stats = {}
    for name, value in re.findall(r"^\s*([A-Za-z][A-Za-z ]*?):\s+(-?\d+)(?:\s+pkts)?\s*$", statistics or "", re.M):
        number = int(value)
        stats[name] = number + 2**32 if number < 0 else number
    return stats


class RunningTotals:
    """The daemon's statistics over the whole run: it clears them when it
    opens its link again (after a restart), so a counter that went down
    started again from 0 and its earlier count is kept."""

    def __init__(self):
        self.last = {}
        self.carried = {}

    def take(self, stats):
        for name, value in stats.items():
            if value < self.last.get(name, 0):
                self.carried[name] = self.carried.get(name, 0) + self.last[name]
            self.last[name] = value

    def totals(self):
        return {name: self.carried.get(name, 0) + value for name, value in self.last.items()}


def resident_kb(pid):
    """The resident size, and its parts: the process's own memory (heap,
    stacks, private mappings: RssAnon) and the shared memory of the board's
    banked windows (RssShmem), which the models take page by page as they
    first write them, up to the windows' size."""
    text = read_text(f"/proc/{pid}/status") or ""
    sizes = {}
    for field, key in (("VmRSS", "rss_kb"), ("RssAnon", "rss_anon_kb"), ("RssShmem", "rss_shmem_kb")):
        m = re.search(rf"^{field}:\s+(\d+)\s+kB", text, re.M)
        if m:
            sizes[key] = int(m.group(1))
    return sizes


def daemon_pid(root):
    pid = lock_pid(root)
    return pid if pid and alive(pid) else None


class ConsoleAnswers:
    """The daemon's console output ("/tmp/stdout" of its board), followed
    from where it was when first seen: the blocks that "slist" and "ra"
    print, counted."""

    def __init__(self, path):
        self.path = path
        self.f = None
        self.inode = None
        self.partial = ""
        self.block = None
        self.lines = 0

    def _reopen(self):
        try:
            st = os.stat(self.path)
        except OSError:
            return
        if self.f and st.st_ino == self.inode:
            return
        if self.f:
            self.f.close()
        self.f = open(self.path, errors="replace")
        self.inode = st.st_ino
        self.partial = ""

    def counts(self):
        """(what, entries) for each block that ended since the last call."""
        self._reopen()
        if not self.f:
            return []
        found = []
        text = self.partial + self.f.read()
        lines = text.split("\n")
        self.partial = lines.pop()
        for line in lines:
            line = line.strip()
            if line == "E2X Sequence Number List":
                self.block, self.lines = "window", 0
            elif line == "E2X Active Reassemblies:":
                self.block, self.lines = "reassemblies", 0
            elif line == "Done" and self.block:
                found.append((self.block, self.lines))
                self.block = None
            elif self.block == "window" and line.startswith("snum:"):
                self.lines += 1
            elif self.block == "reassemblies" and re.match(r"\(-?\d+ secs\) msg ", line):
                self.lines += 1
        return found


def ask_console(fifo, text):
    """Lines for the daemon's console, through the run command's input."""
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return
    try:
        os.write(fd, text.encode())
    except OSError:
        pass
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--board-seconds", type=float, required=True)
    ap.add_argument("--run-pid", type=int, required=True)
    ap.add_argument("--console", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    target_ns = int(a.board_seconds * 1e9)

    out = open(a.out, "a", buffering=1)

    def emit(kind, board_ns, **fields):
        out.write(json.dumps(dict(kind=kind, board_ns=board_ns, host_s=round(time.monotonic(), 3), **fields)) + "\n")

    console = ConsoleAnswers(os.path.join(a.root, "tmp", "stdout"))
    statistics = RunningTotals()
    last = None
    last_state = None
    last_watched = None
    next_memory = 0
    next_record = 0
    stopping = False

    def memory_sample(rec):
        pid = daemon_pid(a.root)
        status = whole_page(a.root, "status.html")
        emit("memory", rec["board_ns"], pid=pid, **(resident_kb(pid) if pid else {}),
             **page_counts(status), stats=statistics.totals())
        ask_console(a.console, "slist\nra\n")

    # The soak's own end (SIGTERM: a process started in the background by a
    # script ignores SIGINT) ends the watch where it stands.
    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        while alive(a.run_pid):
            rec = board_record(a.root)
            if rec and last and rec["board_ns"] < last["board_ns"]:
                emit("reboot", rec["board_ns"])
                next_memory = next_record = 0
            if rec:
                state = page_state(whole_page(a.root, "status.html"))
                statistics.take(page_statistics(whole_page(a.root, "statistics.html")))
                watched = {k: v for k, v in statistics.totals().items() if k in WATCHED}
                if watched != last_watched:
                    emit("counters", rec["board_ns"], **watched)
                    last_watched = watched
                changed = (last is None or state != last_state or
                           any(rec.get(k) != last.get(k) for k in
                               ("dsp_data_skipped", "dsp_data_repeated", "fifo_underruns")))
                if changed or rec["board_ns"] >= next_record:
                    emit("record", rec["board_ns"], state=state, **{k: v for k, v in rec.items() if k != "board_ns"})
                    next_record = rec["board_ns"] + RECORD_EVERY_NS
                last, last_state = rec, state
                if rec["board_ns"] >= next_memory:
                    memory_sample(rec)
                    next_memory = rec["board_ns"] + MEMORY_EVERY_NS
                for what, entries in console.counts():
                    emit(what, rec["board_ns"], entries=entries)
                if rec["board_ns"] >= target_ns:
                    memory_sample(rec)
                    break
            time.sleep(POLL_S)
    except KeyboardInterrupt:
        stopping = True
    if last:
        emit("end", last["board_ns"], interrupted=stopping)
    return 0


if __name__ == "__main__":
    sys.exit(main())
