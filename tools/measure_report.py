#!/usr/bin/env python3
"""Writes the Markdown table of tools/measure.sh from its results folder.

usage: measure_report.py RESULTS_DIR REPO_ROOT > docs/measurements.md
"""
import glob
import json
import os
import re
import subprocess
import sys
import time

results, repo = sys.argv[1], os.path.realpath(sys.argv[2])

DAEMON_DIRS = ("link", "server", "hwif", "hdp", "core", "config", "panel", "e2xencap")


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    return model, nproc, load


def bench(path):
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    out = {}
    for b in data["benchmarks"]:
        b["real_ns"] = b["real_time"] * scale[b.get("time_unit", "ns")]
        out[b["name"].replace("/real_time", "")] = b
    return out


def dumps(prefix):
    """Each client-request dump: its name -> (total Ir, file)."""
    out = {}
    for path in glob.glob(os.path.join(results, prefix + ".*")):
        if path.endswith(".annotated"):
            continue
        name, total = None, None
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(": ", 3)[-1].strip()
                elif line.startswith("totals:"):
                    total = int(line.split()[1])
        if name and total is not None:
            out[name] = (total, path)
    return out


ROW = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$")


def profile(path):
    """(Ir, 'file:function') rows of one dump, self cost; the frames that
    only stand around the dump (main and its callers) are left out."""
    rows, total = [], None
    with open(path + ".annotated", errors="replace") as f:
        for line in f:
            m = ROW.match(line)
            if not m:
                continue
            ir, what = int(m.group(1).replace(",", "")), m.group(2)
            if "PROGRAM TOTALS" in what:
                total = ir
                continue
            rows.append((ir, re.sub(r" \[[^\]]*\]$", "", what)))
    return [r for r in rows if total is None or r[0] < 0.99 * total]


def relative(path):
    """The path inside the repository, or None for code from elsewhere."""
    if path.startswith(repo + "/"):
        return path[len(repo) + 1:]
    if not path.startswith("/") and not path.startswith("."):
        return path
    return None


def owner(what):
    rel = relative(what.split(":", 1)[0])
    if rel is not None:
        top = rel.split("/", 1)[0]
        if "/test/" in rel or "/test_support/" in rel or top in ("tools", "bench"):
            return "rig"
        if top in DAEMON_DIRS:
            return "daemon"
        if top == "drivers":
            return "modules"
        if top == "platform":
            return "board"
    if "/usr/include/c++/" in what.split(":", 1)[0]:
        return "inlined"
    return "libc"


def short(what):
    path, _, fn = what.partition(":")
    fn = re.sub(r"\(.*", "", fn.replace("(anonymous namespace)", "{anonymous}"))
    return f"`{fn}` ({os.path.basename(path)})"


def miss(value, goal, higher_is_better):
    ok = value >= goal if higher_is_better else value <= goal
    if ok:
        return "met"
    return f"missed by {goal / value:.1f}x" if higher_is_better else f"missed by {value / goal:.1f}x"


model, nproc, load = machine()
print("# Measurements")
print()
print("Written by `tools/measure.sh` (Release build with debug symbols in `build/measure`).")
print()
print(f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
print(f"- Machine: {model}, {nproc} processors, load average {load} when written")
print("- Times are wall-clock figures of Google Benchmark on a shared machine; instruction counts are")
print("  callgrind's and do not depend on load.")
print()
print("| Figure | Measured | Goal | Verdict |")
print("|---|---|---|---|")

b = bench(os.path.join(results, "board_bench.json"))
memcpy_ns = b["MemcpyFmPacket"]["real_ns"]
board_ns = b["FmPacketThroughBoard"]["real_ns"]
ratio = board_ns / memcpy_ns
x_rt = b["FmPacketThroughBoard"].get("x_real_time", 0.0)
print(f"| Board: one FM packet through the board against a memcpy of its samples | "
      f"{board_ns / 1e3:.0f} us against {memcpy_ns / 1e3:.1f} us: {ratio:.1f} times | at most 5 times | "
      f"{miss(ratio, 5, False)} |")
print(f"| Board: real-time factor of a steady FM stream without the daemon | {x_rt:.0f} times real time | - | - |")
print(f"| Board: DSP programming | {b['DspProgramming']['real_ns'] / 1e6:.2f} ms | - | - |")
print(f"| Board: a fresh kernel | {b['FreshKernel']['real_ns'] / 1e6:.2f} ms | - | - |")

c = bench(os.path.join(results, "crc_bench.json"))
for size in (1400, 65536):
    eng = c[f"CrcEngine32/{size}"]["bytes_per_second"]
    plain = c[f"PlainTableLoop32/{size}"]["bytes_per_second"]
    cp = c[f"Memcpy/{size}"]["bytes_per_second"]
    print(f"| CRC-32 over {size} bytes: engine / plain table loop / memcpy | "
          f"{eng / 1e6:.0f} / {plain / 1e6:.0f} / {cp / 1e6:.0f} MB/s (engine at {eng / plain:.2f} of the loop) | - | - |")

crc = dumps("crc")
with open(os.path.join(results, "crc_count.txt")) as f:
    crc_bytes = int(re.search(r"crc_count: (\d+) bytes", f.read()).group(1))
eng_bpi = crc_bytes / crc["crc_engine"][0]
plain_bpi = crc_bytes / crc["plain_loop"][0]
copy_bpi = crc_bytes / crc["memcpy"][0]
print(f"| CRC-32 bytes per instruction (callgrind, {crc_bytes} bytes): engine / plain table loop | "
      f"{eng_bpi:.4f} / {plain_bpi:.4f} (engine at {eng_bpi / plain_bpi:.2f} of the loop; memcpy {copy_bpi:.2f}) "
      f"| as the plain loop | {miss(eng_bpi, plain_bpi * 0.99, True)} |")

pk = dumps("packet")
with open(os.path.join(results, "packet_cost.txt")) as f:
    counts = {m.group(1): (int(m.group(2)), int(m.group(3)), int(m.group(4)))
              for m in re.finditer(r"packet_cost: (\w+) packets (\d+) payload (\d+) x_real_time [\d.]+ turn_ns (\d+)",
                                   f.read())}
PACKET_NS = 92878000
profiles, perPacket = {}, {}
for transport in ("e2x", "hdp", "e2x_4ms"):
    if transport not in counts or "packets_" + transport not in pk:
        continue
    packets, payload, turn_ns = counts[transport]
    rows = profile(pk["packets_" + transport][1])
    share = {}
    for ir, what in rows:
        share[owner(what)] = share.get(owner(what), 0) + ir
    per = {k: v / packets for k, v in share.items()}
    per["floor"] = pk["floor_" + transport][0] / packets
    per["turns"] = PACKET_NS / turn_ns
    per["payload"] = payload
    perPacket[transport] = per
    if transport != "e2x_4ms":
        profiles[transport] = rows

for transport, name in (("e2x", "E2X datagrams"), ("hdp", "HDP over TCP")):
    if transport not in perPacket:
        print(f"| Instructions per FM data packet, {name} | not measured: the rig did not run | - | - |")
        continue
    per = perPacket[transport]
    daemon, floor_per = per.get("daemon", 0), per["floor"]
    engine = daemon + per.get("modules", 0)
    print(f"| Instructions per FM data packet, {name}, {per['payload']}-byte payload, with the rig's "
          f"{per['turns']:.0f} main-loop turns a packet: the daemon's own code | {daemon:,.0f}; the daemon and "
          f"the modules {engine:,.0f} (floor {floor_per:,.0f}) | - | - |")
    print(f"| ... beside them: the board's models and host stand-ins / the rig and exporter peer / C and C++ "
          f"libraries | {per.get('board', 0):,.0f} / {per.get('rig', 0):,.0f} / "
          f"{per.get('libc', 0) + per.get('inlined', 0):,.0f} | - | - |")

# The same stream turned every 1 ms and every 4 ms: cost = packet + turns x turn.
if "e2x" in perPacket and "e2x_4ms" in perPacket:
    a, b = perPacket["e2x"], perPacket["e2x_4ms"]
    floor_per = a["floor"]
    for label, key in (("the daemon's own code", ("daemon",)), ("the daemon and the modules", ("daemon", "modules"))):
        ca = sum(a.get(k, 0) for k in key)
        cb = sum(b.get(k, 0) for k in key)
        turn = (ca - cb) / (a["turns"] - b["turns"])
        path = ca - a["turns"] * turn
        print(f"| Instructions per FM data packet on the daemon's path (E2X datagrams -> reassembly -> acceptance "
              f"-> DSP command -> response -> commit), {label}, idle turns taken out | {path:,.0f} against a floor "
              f"of {floor_per:,.0f} (one CRC-32 pass and one copy): {path / floor_per:.1f} times; each turn of the "
              f"main loop {turn:,.0f} | at most 2 times the floor | {miss(path / floor_per, 2, False)} |")

def headroom(name):
    """{transport: (highest rate held with every lower one held, first failure line, rates tried, sweeps)}
    over the sweeps in the files name.*: a rate holds when one sweep held it."""
    out = {}
    trials, sweeps = {}, 0
    for path in sorted(glob.glob(os.path.join(results, name + ".*"))):
        sweeps += 1
        with open(path, errors="replace") as f:
            for m in re.finditer(r"headroom: (\w+) rate (\d+) (held|failed) \(([^)]*)\)", f.read()):
                rate, held = int(m.group(2)), m.group(3) == "held"
                was = trials.setdefault(m.group(1), {}).get(rate)
                if was is None or (held and not was[0]):
                    trials[m.group(1)][rate] = (held, m.group(4))
    for transport, rates in trials.items():
        best, failure = 0, None
        for rate in sorted(rates):
            held, detail = rates[rate]
            if not held:
                failure = f"rate {rate}: {detail}"
                break
            best = rate
        out[transport] = (best, failure, max(rates), sweeps)
    return out


for label, name, goal in (("native Release", "headroom_native", 50),
                          ("cross-built for PowerPC (Release) under qemu-ppc", "headroom_ppc", 2)):
    found = headroom(name)
    for transport, tname in (("e2x", "E2X"), ("hdp", "HDP over TCP")):
        if transport not in found:
            print(f"| Real-time headroom, {tname}, {label} | not measured: the program did not run | {goal} | open |")
            continue
        best, failure, top, sweeps = found[transport]
        note = (f"best of {sweeps} sweeps; first failure {failure}" if failure
                else f"every rate tried held, up to {top}")
        verdict = miss(best, goal, True) if best else f"missed: not even rate 1 held"
        print(f"| Real-time headroom: highest board clock rate N with the FM stream playing with no underflow "
              f"and no packet lost, {tname}, {label} | {best} ({note}) | {goal} or more | {verdict} |")

native = os.path.join(results, "packet_cost_native.txt")
if os.path.exists(native):
    with open(native, errors="replace") as f:
        for m in re.finditer(r"packet_cost: (\w+) packets \d+ payload \d+ x_real_time ([\d.]+) turn_ns (\d+)",
                             f.read()):
            print(f"| The whole engine in the hand-driven rig ({int(m.group(3)) // 1000000} ms turns), {m.group(1)}: "
                  f"board time over wall time | {float(m.group(2)):.0f} times | - | - |")
print()
print("The per-packet counts are the self cost of every function that ran in a window of the end-to-end")
print("rig's steady stream (`bench/packet_cost`), split by the folder of its source; library calls")
print("(memcpy, locks) are counted under the libraries whoever made them. The rig turns the daemon's main")
print("loop once a millisecond of board time, about 93 turns a packet; the same E2X stream turned every 4 ms")
print("(about 23 turns a packet) separates the cost of a packet's path from the cost of a turn that finds")
print("nothing to do. The floor is one pass of a plain table-driven CRC-32 and one memcpy over the same")
print("payload, counted in the same run.")
print()
print("The real-time headroom (`bench/headroom`) runs the same rig with the board clock following the wall")
print("clock N times as fast: after each turn of the daemon's main loop the board moves on by N times the")
print("turn's wall time, and the exporter peer sends every packet due on board time. A rate holds when, over")
print("40 packet periods, the FIFO never ran dry and every packet played once, whole and in order. On a")
print("loaded machine a rate can fail by a stall of the host, so the sweep runs more than once and a rate")
print("holds when one sweep held it; the figure is the highest rate below the first rate no sweep held.")
for transport, rows in profiles.items():
    print()
    print(f"## Where the instructions go ({transport}, callgrind, self cost, top 12)")
    print()
    total = sum(ir for ir, _ in rows)
    print("| Share | Function | Whose |")
    print("|---|---|---|")
    for ir, what in sorted(rows, reverse=True)[:12]:
        print(f"| {100 * ir / total:.1f}% | {short(what)} | {owner(what)} |")
    print()
    print(f"Top of the daemon's own code ({transport}):")
    print()
    print("| Share of the daemon's | Function |")
    print("|---|---|")
    own = [(ir, w) for ir, w in rows if owner(w) == "daemon"]
    own_total = sum(ir for ir, _ in own) or 1
    for ir, what in sorted(own, reverse=True)[:8]:
        print(f"| {100 * ir / own_total:.1f}% | {short(what)} |")

# The whole engine's long runs (the daemon process's headroom, the soak) are
# measured by their own tools over many minutes, not by this script: their
# section of the file is kept as it was.
KEPT_FROM = "## Runs of the whole engine"
try:
    with open(os.path.join(repo, "docs", "measurements.md")) as f:
        earlier = f.read()
except OSError:
    earlier = ""
if KEPT_FROM in earlier:
    print()
    print(earlier[earlier.index(KEPT_FROM):].rstrip("\n"))
