"""What the tests of the run command (tools/run.sh) share: the command
started on a board root of its own with its output collected, the signals
a terminal gives, and the check that nothing of a run is left. Every wait
is bounded, in seconds of this machine's time."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STOP_S = 30  # host seconds at most for the command to end after a signal
START_S = 60  # host seconds at most for its start-up, up to the daemon's first look at its console


def alive(pid):
    """Running: a zombie is gone for this purpose."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[-1].split()[0] != "Z"
    except OSError:
        return False


def processes_of_board(root):
    """Every process whose environment names this board root: the command,
    whatever it started (the daemon and the exporter take the variable
    along) and anything they left."""
    found = []
    wanted = f"FERROW_BOARD_ROOT={root}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0") and alive(int(entry)):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def lock_pid(root):
    try:
        with open(os.path.join(root, "tmp", "ferrowd.lock")) as f:
            text = f.read().strip()
        return int(text) if text.isdigit() else None
    except OSError:
        return None


class RunCommand:
    """tools/run.sh in a session of its own (its process group is the one a
    terminal would signal), stdin a pipe, stdout and stderr collected."""

    def __init__(self, args, build_dir=None, root=None, extra_env=None):
        self.root = root or tempfile.mkdtemp(prefix="ferrow-run-test-")
        env = dict(os.environ, FERROW_BOARD_ROOT=self.root)
        env.pop("FERROW_BOARD_RATE", None)
        env.pop("FERROW_RUN_BUILD_DIR", None)
        if build_dir:
            env["FERROW_RUN_BUILD_DIR"] = build_dir
        env.update(extra_env or {})
        self._lines = []
        self._lock = threading.Lock()
        self.pids_seen = set()
        self.proc = subprocess.Popen(
            ["bash", os.path.join(REPO, "tools", "run.sh")] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=env, start_new_session=True,
            # Signals as a terminal gives them, even when this test was
            # started with them ignored.
            preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (signal.SIGINT, signal.SIGHUP)])
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self._lock:
                self._lines.append(raw.decode("utf-8", "replace"))

    def text(self):
        with self._lock:
            return "".join(self._lines)

    def wait_for(self, pattern, seconds, count=1):
        """The match of the count-th occurrence of pattern in the output,
        or None once the time is up or the command has ended."""
        deadline = time.monotonic() + seconds
        while True:
            matches = list(re.finditer(pattern, self.text(), re.M))
            self._note_pids()
            if len(matches) >= count:
                return matches[count - 1]
            if time.monotonic() > deadline or (self.proc.poll() is not None and not self._reader.is_alive()):
                return None
            time.sleep(0.1)

    def _note_pids(self):
        m = re.search(r"ferrowd runs as (\d+); the exporter \((\d+)\)", self.text())
        if m:
            self.pids_seen.update(int(p) for p in m.groups())
        pid = lock_pid(self.root)
        if pid:
            self.pids_seen.add(pid)

    def type(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def close_stdin(self):
        self.proc.stdin.close()

    def signal_group(self, sig=signal.SIGINT):
        """What a terminal does on Ctrl-C (or on hang-up)."""
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def signal_command(self, sig=signal.SIGTERM):
        """What kill does: the command alone, not what it started."""
        try:
            os.kill(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def waiting_in_syscall(self):
        """The command's shell is asleep in a system call: (sleeping,
        first argument), e.g. the descriptor count of the select it waits
        in; None when it is not asleep or that cannot be read."""
        try:
            with open(f"/proc/{self.proc.pid}/syscall") as f:
                fields = f.read().split()
            with open(f"/proc/{self.proc.pid}/stat") as f:
                state = f.read().rsplit(")", 1)[-1].split()[0]
        except OSError:
            return None
        if state != "S" or len(fields) < 2 or fields[0] == "running":
            return None
        return fields[1]

    def end(self, seconds=STOP_S):
        """The command's exit status, or None when it did not end in time;
        once it has ended, its output read to the end."""
        try:
            status = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        self._reader.join(timeout=STOP_S)
        return status

    def leftovers(self, seconds=5):
        """Processes of this run still there a few seconds after the
        command ended: the daemon (by the lock file), the exporter, and
        anything else of this board."""
        self._note_pids()
        deadline = time.monotonic() + seconds
        while True:
            left = sorted(set(p for p in self.pids_seen if alive(p)) | set(processes_of_board(self.root)))
            if not left or time.monotonic() > deadline:
                return left
            time.sleep(0.1)

    def cleanup(self):
        """Ends whatever is left, so a failing test never leaves a process."""
        self._note_pids()
        for pid in set(self.pids_seen) | set(processes_of_board(self.root)):
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.end()
        shutil.rmtree(self.root, ignore_errors=True)


def program_of(pid):
    """The name of the program a process runs (its executable's), or None
    when it is gone; whatever the path it was started from."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def describe(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            out.append(f"{pid} {command[:100]}")
        except OSError:
            out.append(str(pid))
    return "; ".join(out)
