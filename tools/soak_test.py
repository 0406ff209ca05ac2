#!/usr/bin/env python3
"""A short soak (tools/soak.sh on this build's programs): a few minutes of
board time with the exporter's fault plan on and an outage in the middle.
Judged by the soak's own figures, all in board time: it must meet its goals
(no data packet lost while the engine ran, no underflow, no system error or
reboot), the engine must have left RUN for the outage and come back, and
every segment the exporter dropped must have been asked for and served
again, but those dropped as the run stopped. Every wait is bounded, in
seconds of this machine's time.

    soak_test.py <build dir> <link>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOURS = "0.1"           # 360 board seconds: synchronised by about 15 s, an outage at 300
OUTAGE_EVERY = "300"
OUTAGES = 1
SEED = "3"
# The engine's nominal buffer depth is 5 packets, one of them being played;
# data sent beside its clock left it 3 (the median of the samples: a sample
# may fall between a packet's play and the next one's arrival).
MEDIAN_DEPTH = 4.0
PACKETS_PER_SECOND = 10.767
RATE = "50"
END_S = 600             # host seconds at most for the whole soak


def figure(text, pattern):
    m = re.search(pattern, text, re.M)
    return int(m.group(1)) if m else None


def main():
    build, link = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix=f"ferrow-soak-test-{link}-")
    env = dict(os.environ, FERROW_BOARD_ROOT=root, FERROW_RUN_BUILD_DIR=build)
    env.pop("FERROW_RUN_EXPORTER_OPTIONS", None)
    failures = []
    soak = subprocess.Popen(
        ["bash", os.path.join(REPO, "tools", "soak.sh"), "--hours", HOURS, "--rate", RATE, "--link", link,
         "--outage-every", OUTAGE_EVERY, "--seed", SEED],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
        start_new_session=True)
    try:
        text, _ = soak.communicate(timeout=END_S)
        text = text.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(soak.pid, signal.SIGTERM)
        text = soak.communicate(timeout=60)[0].decode(errors="replace")
        failures.append(f"the soak did not end within {END_S} s")

    def expect(ok, what):
        if not ok:
            failures.append(what)

    expect(soak.returncode == 0, f"the soak ended with status {soak.returncode}")
    expect("Goals met" in text, "the soak did not meet its goals")
    expect(figure(text, r"numbers skipped while running: (\d+)") == 0, "data packets were skipped while running")
    # Over E2X a silence outlasts the data time-out: the engine leaves RUN
    # and synchronises again. A dropped TCP connection is made again at once.
    m = re.search(r"outages after which the engine left RUN and came back: (\d+) of (\d+)", text)
    expect(m and int(m.group(2)) == OUTAGES, f"not {OUTAGES} outages")
    expect(link == "hdp-tcp" or (m and m.group(1) == m.group(2)),
           "the engine did not restart its link after each outage and run again")
    expect(figure(text, r"FIFO underruns on the board while running: (\d+)") == 0, "the FIFO ran dry while running")
    expect(figure(text, r"system errors: (\d+)") == 0, "a system error")
    # Data that came beside its clock left the engine two periods for a
    # retransmission, too little once its request spacing held it back.
    m = re.search(r"buffer depth while running .*: least [\d.]+, median ([\d.]+)", text)
    expect(link != "e2x" or (m and float(m.group(1)) >= MEDIAN_DEPTH),
           f"the engine held less than {MEDIAN_DEPTH} packets while running: {m and m.group(1)}")
    # At least half of what the exporter sent after the start settled: the
    # rest is the outages' and the resynchronisations' after them.
    m = re.search(r"given to the DSP from board (\d+) s on: (\d+)", text)
    played = int(m.group(2)) if m else None
    least = int(0.5 * PACKETS_PER_SECOND * (float(HOURS) * 3600 - int(m.group(1)))) if m else 0
    expect(played is not None and played >= least, f"too few data packets played: {played}, not {least}")
    if link == "e2x":
        dropped = figure(text, r"dropped on first sending (\d+)")
        served = figure(text, r"served (\d+)")
        # One dropped in the exporter's last moments had no time to be
        # noticed and asked for; any other must have been.
        never_asked = figure(text, r"never asked for (\d+)")
        at_end = figure(text, r"dropped at the end, not yet asked for (\d+)")
        expect(never_asked == 0, f"dropped segments never asked for: {never_asked}")
        expect(dropped and served is not None and at_end is not None and served >= dropped - at_end,
               f"dropped segments not all served again: dropped {dropped}, served {served}, "
               f"dropped at the end {at_end}")
        expect(figure(text, r"no longer held (\d+)") == 0, "the exporter was asked for segments it no longer held")
    else:
        connections = figure(text, r"connections made by the exporter: (\d+)")
        expect(connections == OUTAGES + 1,
               f"the exporter did not connect at the start and again after each dropped connection "
               f"(connections: {connections})")

    if failures:
        print(text)
        print("FAILED: " + "; ".join(failures))
        print(f"the soak's board root is kept: {root}")
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
