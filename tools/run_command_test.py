#!/usr/bin/env python3
"""The run command (tools/run.sh) end to end, without a terminal: on a board
root of its own, at a high clock rate, for a few seconds of this machine's
time. The engine must reach RUN with its counters moving, a typed line must
reach the console, and SIGINT must stop the daemon, the exporter and the
command itself, leaving no process behind. Every wait is bounded.

    run_command_test.py <repo> <build dir> <link> <rate>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REACH_RUN_S = 40     # host seconds at most for RESET -> INIT -> SYNC -> RUN
STOP_S = 20          # host seconds at most for the orderly stop


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is gone for this purpose.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def counters(text, name):
    """Every value the status texts gave for a counter, in order."""
    return [int(v) for v in re.findall(re.escape(name) + r":?\s+(\d+)", text)]


def main():
    repo, build, link, rate = sys.argv[1:5]
    root = tempfile.mkdtemp(prefix="ferrow-run-test-")
    env = dict(os.environ, FERROW_RUN_BUILD_DIR=build, FERROW_BOARD_ROOT=root)
    env.pop("FERROW_BOARD_RATE", None)
    output = []
    lock = threading.Lock()

    proc = subprocess.Popen(
        ["bash", os.path.join(repo, "tools", "run.sh"), "--rate", rate, "--link", link],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        env=env, start_new_session=True,
        # SIGINT as a terminal gives it, even when this test was started
        # with it ignored.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def reader():
        for raw in iter(proc.stdout.readline, b""):
            with lock:
                output.append(raw.decode("utf-8", "replace"))

    threading.Thread(target=reader, daemon=True).start()

    def text():
        with lock:
            return "".join(output)

    failures = []
    daemon_pid = exporter_pid = None
    try:
        deadline = time.monotonic() + REACH_RUN_S
        typed = False
        while time.monotonic() < deadline and proc.poll() is None:
            t = text()
            m = re.search(r"ferrowd runs as (\d+)", t)
            if m:
                daemon_pid = int(m.group(1))
            m = re.search(r"the exporter \((\d+)\)", t)
            if m:
                exporter_pid = int(m.group(1))
            if daemon_pid and not typed:
                proc.stdin.write(b"help\n")
                proc.stdin.flush()
                typed = True
            states = re.findall(r"Server FSM State\s+(\w+)", t)
            if "RUN" in states[-1:] and len(counters(t.split("Server FSM State")[-1], "commandSuccessCount")) >= 1:
                # One more round of status texts, to see the counters move.
                seen = len(re.findall(r"commandSuccessCount", t))
                round_deadline = time.monotonic() + 15
                while time.monotonic() < round_deadline and len(re.findall(r"commandSuccessCount", text())) <= seen:
                    time.sleep(0.2)
                break
            time.sleep(0.2)

        t = text()
        states = re.findall(r"Server FSM State\s+(\w+)", t)
        if "RUN" not in states:
            failures.append(f"the state never showed RUN (states shown: {states})")
        successes = counters(t, "commandSuccessCount")
        if len(successes) < 2 or successes[-1] <= successes[0]:
            failures.append(f"the DSP's command count did not move: {successes}")
        if "Available commands:" not in t:
            failures.append("the typed \"help\" got no answer from the console")
        if "/tmp/www" not in t:
            failures.append("the status pages' place was not shown")
        if daemon_pid is None or exporter_pid is None:
            failures.append("the daemon's or the exporter's pid was not shown")

        # Ctrl-C.
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGINT)
        try:
            rc = proc.wait(timeout=STOP_S)
            if rc != 0:
                failures.append(f"the run command ended with status {rc}")
        except subprocess.TimeoutExpired:
            failures.append(f"the run command did not end within {STOP_S} s of SIGINT")
        end = time.monotonic() + 5
        while time.monotonic() < end and any(p and alive(p) for p in (daemon_pid, exporter_pid)):
            time.sleep(0.1)
        for name, pid in (("ferrowd", daemon_pid), ("the exporter", exporter_pid)):
            if pid and alive(pid):
                failures.append(f"{name} ({pid}) still runs after SIGINT")
        if "Exiting server ..." not in text() or "run: stopped" not in text():
            failures.append("the daemon's orderly shutdown was not shown")
        if text().count("run: stopping ferrowd") != 1 or "ferrowd has ended" in text():
            failures.append("the stop did not run exactly once, from the SIGINT")
    finally:
        # Whatever is left is ended here, so a failure never leaves a process.
        for pid in (daemon_pid, exporter_pid):
            if pid and alive(pid):
                os.kill(pid, signal.SIGKILL)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=STOP_S)
        shutil.rmtree(root, ignore_errors=True)

    if failures:
        sys.stdout.write(text())
        for f in failures:
            print("FAILED:", f)
        return 1
    print(f"run command ({link}): RUN reached, counters moved, stopped cleanly by SIGINT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
