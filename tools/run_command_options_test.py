#!/usr/bin/env python3
"""The run command's (tools/run.sh) options and a start that fails: --help
says what each option does; a rate that is not a number above 0 (at most
the board's 1000000) and an unknown link or option are refused before
anything is built or started; a daemon that cannot start is said so, with
its own words and nothing of an earlier run, and the command ends non-zero
leaving no process. A second run on a board that a live run holds is
refused and changes nothing; a daemon that a vanished run left is stopped,
and a run that has ended holds its board no more, collected or not.

    run_command_options_test.py <build dir>
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from run_command_harness import START_S, RunCommand, alive, describe, lock_pid

REFUSED_RATES = ["0", "0.0", "00", "-1", "abc", "1e3", "", ".", "1.2.3", "3x", "1000001", "inf", "nan"]
TAKEN_RATES = ["1", "0.5", ".5", "3.", "1000000"]


def ended(args, **kw):
    run = RunCommand(args, **kw)
    try:
        status = run.end()
        return status, run.text()
    finally:
        run.cleanup()


def check_help(failures):
    status, text = ended(["--help"], build_dir="/nonexistent")
    if status != 0:
        failures.append(f"--help: status {status}")
    for said in ("--rate N", "above 0", "--link L", "e2x", "hdp-udp", "hdp-tcp", "--help", "Ctrl-C"):
        if said not in text:
            failures.append(f"--help does not say {said!r}")


def check_rates(failures):
    # A build directory without the programs: a rate that passes the check
    # stops at the missing programs instead.
    empty = tempfile.mkdtemp(prefix="ferrow-run-empty-build-")
    for rate in REFUSED_RATES:
        status, text = ended(["--rate", rate], build_dir=empty)
        if status != 2 or "--rate needs a decimal number above 0" not in text:
            failures.append(f"--rate {rate!r}: status {status}, {text.strip()!r}")
    for rate in TAKEN_RATES:
        status, text = ended([f"--rate={rate}"], build_dir=empty)
        if status != 1 or "is missing; build it first" not in text:
            failures.append(f"--rate {rate!r} was not taken: status {status}, {text.strip()!r}")
    for args in (["--link", "udp"], ["--bogus"], ["--rate"]):
        status, text = ended(args, build_dir=empty)
        if status != 2:
            failures.append(f"{args}: status {status}, {text.strip()!r}")
    os.rmdir(empty)


def check_failed_start(build, failures):
    """A daemon that fails at once, in a build of the real board and
    exporter; the board root holds an earlier run's console output."""
    fake = tempfile.mkdtemp(prefix="ferrow-run-fake-build-")
    for part in ("platform/board/engine/ferrow_board", "tools/ferrow_exporter"):
        os.makedirs(os.path.join(fake, os.path.dirname(part)), exist_ok=True)
        os.symlink(os.path.join(build, part), os.path.join(fake, part))
    os.makedirs(os.path.join(fake, "server"))
    daemon = os.path.join(fake, "server", "ferrowd")
    with open(daemon, "w") as f:
        f.write("#!/bin/sh\necho 'ferrowd stand-in: no engine here' >&2\nexit 3\n")
    os.chmod(daemon, os.stat(daemon).st_mode | stat.S_IXUSR)
    root = tempfile.mkdtemp(prefix="ferrow-run-test-")
    os.makedirs(os.path.join(root, "tmp"))
    with open(os.path.join(root, "tmp", "stdout"), "w") as f:
        f.write("an earlier run's console output\n")

    run = RunCommand(["--rate", "3"], build_dir=fake, root=root)
    try:
        status = run.end()
        left = run.leftovers()
        text = run.text()
    finally:
        run.cleanup()
        shutil.rmtree(fake, ignore_errors=True)
    if status != 1:
        failures.append(f"a failed start: status {status}")
    for said in ("ferrowd stand-in: no engine here", "ferrowd did not start: it ended with status 3"):
        if said not in text:
            failures.append(f"a failed start did not say {said!r}")
    if "earlier run" in text:
        failures.append("a failed start showed an earlier run's output")
    if left:
        failures.append(f"a failed start left processes: {describe(left)}")
    if failures:
        sys.stdout.write(text)


def check_one_run_a_board(build, failures):
    """A second run on the board of a live run is refused, naming that run
    and the way to a board of its own, and leaves the first run and its
    daemon as they were; once the first run is gone (killed, its daemon
    and exporter left behind), a new run stops the daemon it left."""
    root = tempfile.mkdtemp(prefix="ferrow-run-test-")
    first = RunCommand(["--rate", "3"], build_dir=build, root=root)
    second = third = None
    try:
        if first.wait_for(r"type console commands", START_S) is None:
            failures.append("the first run did not start")
            sys.stdout.write(first.text())
            return
        daemon = lock_pid(root)

        second = RunCommand(["--rate", "3"], build_dir=build, root=root)
        status = second.end()
        text = second.text()
        if status != 1:
            failures.append(f"a second run on a held board: status {status}")
        for said in (f"held by another run of this command (process {first.proc.pid})", "FERROW_BOARD_ROOT="):
            if said not in text:
                failures.append(f"a second run on a held board did not say {said!r}: {text.strip()!r}")
        if "stopping" in text or "starting" in text:
            failures.append(f"a second run on a held board touched it: {text.strip()!r}")
        if first.proc.poll() is not None or not alive(daemon) or lock_pid(root) != daemon:
            failures.append("a second run on a held board disturbed the first or its daemon")
        if "ferrowd has ended" in first.text():
            failures.append("the first run's daemon ended")

        # The first run vanishes without a word; what it started stays.
        try:
            os.kill(first.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        first.end()
        third = RunCommand(["--rate", "3"], build_dir=build, root=root)
        if third.wait_for(r"type console commands", START_S) is None:
            failures.append("a run after a vanished one did not start")
        elif f"stopping the ferrowd of an earlier run ({daemon})" not in third.text():
            failures.append("a run after a vanished one did not stop the daemon it left")
        third.signal_group()
        if third.end() != 0:
            failures.append("the run after a vanished one did not stop cleanly")
        if failures:
            sys.stdout.write(third.text())
    finally:
        for run in (third, second, first):
            if run:
                run.cleanup()


def start_time(pid):
    """A process's start time, as /proc/<pid>/stat gives it (field 22)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[-1].split()[19]


def check_ended_holder(failures):
    """A run that has ended but that its parent has not collected yet (a
    zombie) no longer holds its board, while a live one does: the board's
    holder named in its file, with its start time, is one or the other. A
    build directory without the programs shows that the command got past
    the check."""
    empty = tempfile.mkdtemp(prefix="ferrow-run-empty-build-")
    ended_run = subprocess.Popen(["true"])
    live_run = subprocess.Popen(["sleep", "600"])
    try:
        deadline = time.monotonic() + START_S
        while alive(ended_run.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if alive(ended_run.pid):
            failures.append("the stand-in for an ended run did not end")
            return
        for holder, held in ((ended_run.pid, False), (live_run.pid, True)):
            root = tempfile.mkdtemp(prefix="ferrow-run-test-")
            with open(os.path.join(root, "run.owner"), "w") as f:
                f.write(f"{holder} {start_time(holder)}\n")
            status, text = ended([], build_dir=empty, root=root)
            refused = f"held by another run of this command (process {holder})" in text
            if status != 1 or refused != held or ("is missing; build it first" in text) == held:
                what = "a live holder" if held else "a holder that has ended but is not collected"
                failures.append(f"{what}: status {status}, {text.strip()!r}")
    finally:
        live_run.kill()
        for run in (ended_run, live_run):
            run.wait()
        os.rmdir(empty)


def main():
    build = sys.argv[1]
    failures = []
    check_help(failures)
    check_rates(failures)
    check_failed_start(build, failures)
    check_one_run_a_board(build, failures)
    check_ended_holder(failures)
    for f in failures:
        print("FAILED:", f)
    if not failures:
        print("run command options: help, rates, links, a failed start and one run a board as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
