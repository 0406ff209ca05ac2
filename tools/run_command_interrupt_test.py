#!/usr/bin/env python3
"""Ctrl-C reaching the run command (tools/run.sh) at each kind of moment:
the signal goes to the command's process group, as a terminal sends it. At
every moment the command must end within a bounded time with the status of
the row, and leave no process: not the daemon (by the board's lock file),
not the exporter, nothing else of its board.

    run_command_interrupt_test.py <build dir> <rate>
"""
import os
import shutil
import signal
import stat
import sys
import tempfile
import time

from run_command_harness import START_S, RunCommand, describe, processes_of_board, program_of

MOMENT_S = 30  # time to bring about a row's moment
# A stop takes well under a second: the daemon acts on SIGINT in its next
# turn, a launcher still starting ends at once. Ten times that is no wait
# on something that never comes (a lock no daemon will take).
STOPPED_S = 5


def fake_build_tools():
    """A cmake that builds for a long time (a build stands in for it: the
    command's handling of Ctrl-C is what is tested, not cmake's), and an
    apt-get that refuses, so that the set-up never installs anything from a
    test. The build says it runs from the very process that then waits: a
    shell that printed it and then started a sleep could take the Ctrl-C
    between its fork and the sleep's start, and the sleep would never see
    it."""
    bin_dir = tempfile.mkdtemp(prefix="ferrow-run-fake-")
    build = 'import signal, time; signal.signal(signal.SIGINT, signal.SIG_DFL); print("fake build runs", flush=True); time.sleep(120)'
    tools = {
        "cmake": '#!/bin/sh\ncase "$*" in *--build*) exec "%s" -c \'%s\' ;; esac\n' % (sys.executable, build),
        "apt-get": '#!/bin/sh\necho "apt-get is not run by a test" >&2\nexit 1\n',
    }
    for name, text in tools.items():
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return bin_dir


def during_build(run):
    return run.wait_for(r"fake build runs", MOMENT_S) is not None


def as_the_exporter_starts(run):
    deadline = time.monotonic() + START_S
    while time.monotonic() < deadline:
        if any(program_of(pid) == "ferrow_exporter" for pid in processes_of_board(run.root)):
            return True
        time.sleep(0.005)
    return False


def during_start_up(run):
    return run.wait_for(r"run: starting ferrowd", START_S) is not None


def started(run):
    """Started, with the console's answers shown (so its shutdown shows)."""
    if run.wait_for(r"type console commands", START_S) is None:
        return False
    run.type("help")
    return run.wait_for(r"Available commands:", START_S) is not None


def asleep_in(run, in_read_of_stdin):
    """Waits until the command's shell sleeps in the select of its read of
    typed lines (one descriptor: standard input) or, with standard input
    ended, in its pause."""
    deadline = time.monotonic() + MOMENT_S
    while time.monotonic() < deadline:
        nfds = run.waiting_in_syscall()
        if nfds is not None and (nfds == "0x1") == in_read_of_stdin:
            return True
        time.sleep(0.01)
    return False


def during_read(run):
    return started(run) and asleep_in(run, True)


def during_pause(run):
    if not started(run):
        return False
    run.close_stdin()
    return asleep_in(run, False)


def while_answers_are_shown(run):
    if not started(run):
        return False
    for line in ("status", "stats", "help", "cfg"):
        run.type(line)
    return run.wait_for(r"Server FSM State", MOMENT_S) is not None


def with_the_board_far_behind(run):
    """Started at a rate no machine keeps, and run until the board is ten
    seconds of its time behind its clock: the daemon must still act on
    SIGINT at once, not after catching up."""
    if not started(run):
        return False
    deadline = time.monotonic() + MOMENT_S
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(run.root, "board_record")) as f:
                fields = dict(item.split("=") for item in f.read().split())
            if int(fields.get("lag_ns", "0")) >= 10 * 10**9:
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return False


def twice(run):
    if not started(run):
        return False
    run.signal_group()
    return run.wait_for(r"run: stopping ferrowd", MOMENT_S) is not None


# The rate of the row that wants the board behind its clock.
FAR_BEHIND_RATE = "5000"

# moment, how it is brought about, the signal (to the command's process
# group, as a terminal sends it, or to the command alone, as kill does), the
# status expected, whether the daemon's orderly shutdown must show.
GROUP, COMMAND = "group", "command"
ROWS = [
    ("during the build", during_build, (GROUP, signal.SIGINT), 130, False),
    ("as the exporter starts", as_the_exporter_starts, (GROUP, signal.SIGINT), 0, False),
    ("as ferrowd starts", during_start_up, (GROUP, signal.SIGINT), 0, False),
    ("SIGTERM to the command alone as ferrowd starts", during_start_up, (COMMAND, signal.SIGTERM), 0, False),
    ("during the read of typed lines", during_read, (GROUP, signal.SIGINT), 0, True),
    ("during the pause after standard input ended", during_pause, (GROUP, signal.SIGINT), 0, True),
    ("while answers are shown", while_answers_are_shown, (GROUP, signal.SIGINT), 0, True),
    ("again during the stop", twice, (GROUP, signal.SIGINT), 0, True),
    ("terminal hung up", started, (GROUP, signal.SIGHUP), 0, True),
    ("with the board far behind its clock", with_the_board_far_behind, (GROUP, signal.SIGINT), 0, True),
]


def run_row(build, rate, name, bring_about, sig, expected, orderly):
    failures = []
    fake = None
    took, status = float("nan"), None
    if bring_about is during_build:
        fake = fake_build_tools()
        run = RunCommand(["--rate", rate], extra_env={"PATH": fake + os.pathsep + os.environ["PATH"]})
    else:
        if bring_about is with_the_board_far_behind:
            rate = FAR_BEHIND_RATE
        run = RunCommand(["--rate", rate], build_dir=build)
    try:
        if not bring_about(run):
            failures.append("the moment did not come")
        signalled = time.monotonic()
        whom, signo = sig
        if whom == GROUP:
            run.signal_group(signo)
        else:
            run.signal_command(signo)
        status = run.end()
        took = time.monotonic() - signalled
        if status != expected:
            failures.append(f"status {status}, not {expected}")
        if took > STOPPED_S:
            failures.append(f"the command took {took:.1f} s to stop")
        left = run.leftovers()
        if left:
            failures.append(f"processes left: {describe(left)}")
        text = run.text()
        if orderly and "Exiting server ..." not in text:
            failures.append("the daemon's orderly shutdown was not shown")
        if "killing it" in text:
            failures.append("the daemon did not act on SIGINT in time")
        if text.count("run: stopping ferrowd") > 1:
            failures.append("the stop ran more than once")
        if "ferrowd has ended" in text or "exporter has ended" in text:
            failures.append("the stop was taken for an end of its own")
    finally:
        run.cleanup()
        if fake:
            shutil.rmtree(fake, ignore_errors=True)
    print(f"{name}: {'; '.join(failures) if failures else 'stopped, nothing left'}"
          f" (ended {took:.2f} s after the signal, status {status})")
    if failures:
        sys.stdout.write(run.text())
    return not failures


def main():
    build, rate = sys.argv[1:3]
    results = [run_row(build, rate, *row) for row in ROWS]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
