#!/usr/bin/env python3
"""The run command (tools/run.sh) end to end, without a terminal: on a board
root of its own that an earlier run left its files in, at a high clock rate.
The engine must reach RUN with its counters moving and synchronise as a
site does; what is shown must be this run's only, each line with the time;
typed lines, an empty line and a second "stdout on" must be answered; and
SIGINT must stop the daemon, the exporter and the command, leaving no
process. Every wait is bounded, in seconds of this machine's time, and
generous where it waits for the board, which a loaded machine slows.

    run_command_test.py <build dir> <link> <rate>
"""
import os
import re
import sys
import tempfile
import time

from run_command_harness import START_S, RunCommand, describe

REACH_RUN_S = 150  # RESET -> INIT -> SYNC -> RUN, start-up synchronisation included
ANSWER_S = 30      # a typed line's answer

STAMP = r"^\d\d:\d\d:\d\d "
OLD = "left by an earlier run"


def leave_an_earlier_runs_files(root):
    """What an earlier run leaves on the board: its syslog, its console
    output and its status pages, each with a line that must not be shown."""
    os.makedirs(os.path.join(root, "tmp", "www"), exist_ok=True)
    with open(os.path.join(root, "syslog"), "w") as f:
        f.write(f"    7.909465 info: ERROR in fpga_if::setClockPulse(): \n    7.909590 info: {OLD}\n")
    with open(os.path.join(root, "tmp", "stdout"), "w") as f:
        f.write(f"console output {OLD}\n" * 200)
    page = "<HTML><TITLE>Ferrow {}</TITLE><BODY><PRE>{}</PRE></BODY>\n"
    with open(os.path.join(root, "tmp", "www", "status.html"), "w") as f:
        f.write(page.format("Status", "  Server FSM State             RUN\n"
                            "  Current buffer depth:        9.99 \tpackets\n"
                            f"  Last DAC value:              1 {OLD}\n"))
    with open(os.path.join(root, "tmp", "www", "statistics.html"), "w") as f:
        f.write(page.format("Statistics", "    Handled Packets:        999999 pkts\n"))
    with open(os.path.join(root, "tmp", "www", "alarms.html"), "w") as f:
        f.write(page.format("Alarms", "Current Active Alarms\n  FIFO UNDERFLOW\n"))


def counters(text, name):
    return [int(v) for v in re.findall(re.escape(name) + r":?\s+(-?\d+)", text)]


class Stuck(Exception):
    """A step the next ones build on did not come: straight to the stop."""


def use_the_engine(run, expect):
    def need(found, what):
        if not expect(found, what):
            raise Stuck()
        return found

    need(run.wait_for(r"type console commands", START_S), f"the command did not start within {START_S} s")
    m = re.search(r"status pages: (\S+)/status\.html, statistics\.html and alarms\.html", run.text())
    expect(m, "the three status pages were not named")

    # A typed line, then an empty line, which repeats the typed one.
    run.type("help")
    need(run.wait_for(r"Available commands:", ANSWER_S), "the typed \"help\" got no answer")
    run.type("")
    expect(run.wait_for(r"Available commands:", ANSWER_S, count=2), "an empty line did not repeat the last typed line")

    need(run.wait_for(STAMP + r"RUN: ", REACH_RUN_S), f"the state did not reach RUN within {REACH_RUN_S} s")
    if m:
        missing = [p for p in ("status.html", "statistics.html", "alarms.html")
                   if not os.path.exists(os.path.join(m.group(1), p))]
        expect(not missing, f"pages named but not there: {missing}")

    # The DSP's command count moves: "stats", then empty lines, which repeat
    # it, until it has moved.
    run.type("stats")
    need(run.wait_for(r"commandSuccessCount", ANSWER_S), "\"stats\" got no answer")
    deadline = time.monotonic() + REACH_RUN_S
    successes = counters(run.text(), "commandSuccessCount")
    while time.monotonic() < deadline and not (len(successes) >= 2 and successes[-1] > successes[0]):
        time.sleep(1)
        run.type("")
        run.wait_for(r"commandSuccessCount", ANSWER_S, count=len(successes) + 1)
        successes = counters(run.text(), "commandSuccessCount")
    expect(len(successes) >= 2 and successes[-1] > successes[0], f"the DSP's command count did not move: {successes}")

    # A second "stdout on" writes from the start of the file again.
    run.type("stdout on")
    run.type("help")
    expect(run.wait_for(r"Available commands:", ANSWER_S, count=3), "after a second \"stdout on\" no answer was shown")

    # Synchronised as a site does.
    run.type("status")
    sync = run.wait_for(r"Sync status:\s+(\w+)", ANSWER_S)
    expect(sync and sync.group(1) == "success",
           f"start-up synchronisation did not complete: {sync.group(0) if sync else 'no status'}")
    expect("Sync complete" in run.text(), "\"Sync complete\" was not shown")
    expect(len(re.findall(r"Server FSM State", run.text())) == 1, "the status was shown without being typed")
    summary = re.search(STAMP + r"RUN: ([\d.]+) packets/s, (\d+) errors, buffer depth ([\d.]+) packets, DAC (\d+) "
                        r".*, board (on time|[\d.]+ s behind)$", run.text(), re.M)
    expect(summary and float(summary.group(1)) > 0, "no summary of a running engine with the board's time")


def stop_with_ctrl_c(run, expect):
    status = run.end(0.1)
    expect(status is None, f"the command ended by itself with status {status}")
    run.signal_group()
    status = run.end()
    expect(status == 0, f"the command ended with status {status} after SIGINT")
    left = run.leftovers()
    expect(not left, f"processes left after SIGINT: {describe(left)}")
    text = run.text()
    expect("Exiting server ..." in text and "run: stopped" in text, "the daemon's orderly shutdown was not shown")
    expect(text.count("run: stopping ferrowd") == 1 and "ferrowd has ended" not in text,
           "the stop did not run exactly once, from the SIGINT")


def check_what_was_shown(text, expect):
    expect(OLD not in text, "an earlier run's lines were shown as new")
    expect("ERROR" not in text, "an ordinary run reported an error")
    launched = text[text.rfind("\n", 0, text.find("run: starting ferrowd")) + 1:]
    unstamped = [line for line in launched.splitlines() if not re.match(STAMP, line)]
    expect(not unstamped, f"lines without the time: {unstamped[:5]}")


def main():
    build, link, rate = sys.argv[1:4]
    root = tempfile.mkdtemp(prefix="ferrow-run-test-")
    leave_an_earlier_runs_files(root)
    run = RunCommand(["--rate", rate, "--link", link], build_dir=build, root=root)
    failures = []

    def expect(found, what):
        if not found:
            failures.append(what)
        return found

    try:
        try:
            use_the_engine(run, expect)
        except Stuck:
            pass
        stop_with_ctrl_c(run, expect)
        check_what_was_shown(run.text(), expect)
    finally:
        run.cleanup()

    if failures:
        sys.stdout.write(run.text())
        for f in failures:
            print("FAILED:", f)
        return 1
    print(f"run command ({link}, rate {rate}): RUN reached and synchronised, answers shown, stopped cleanly by SIGINT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
