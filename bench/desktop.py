"""What both benchmark drivers need: a private display and session bus, the
shell's process tree read from /proc, and an orderly stop."""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "e2e"))
from harness import (RUN_BASE, desktop_env, end_process, isolated, private_tmp, start_bus,  # noqa: E402
                     start_display)


class BenchFailure(Exception):
    pass


class Desktop:
    """A private Xvfb display and D-Bus session bus for the whole bench."""

    def __init__(self):
        self._procs = []
        self._directory = tempfile.mkdtemp(prefix="bw-bench-desktop-", dir=RUN_BASE)
        # A driver ended with SIGTERM still runs its clean-up, so no display
        # or bus outlives it.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.display = start_display(self._procs)
            self.bus_address = start_bus(self._procs, self._directory)
        except RuntimeError as failure:
            self.close()
            raise BenchFailure(str(failure)) from None
        except BaseException:
            self.close()
            raise

    def close(self):
        for proc in reversed(self._procs):
            end_process(proc)
        shutil.rmtree(self._directory, ignore_errors=True)


# /proc readers. A process is named by (pid, start time) so that a reused pid is
# never mistaken for one of ours.

def stat_fields(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # The command name sits in parentheses and may itself hold spaces or ")".
    return text[text.rindex(")") + 2:].split()


def cpu_seconds(pid):
    """CPU time (user and system) a process has used so far, in seconds."""
    fields = stat_fields(pid)
    if not fields:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = stat_fields(int(entry))
        if fields:
            table[int(entry)] = (int(fields[1]), fields[19])
    return table


def descendants(root):
    table = _process_table()
    children = {}
    for pid, (ppid, started) in table.items():
        children.setdefault(ppid, []).append((pid, started))
    found = []
    pending = [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child[0])
    return found


def _alive(process):
    fields = stat_fields(process[0])
    return fields is not None and fields[19] == process[1] and fields[0] != "Z"


def process_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        pass
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return ""


def stop(proc):
    family = descendants(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # WebKit's helpers end when their UI process is gone; wait for them so the
    # next run starts on a quiet machine.
    deadline = time.monotonic() + 5
    while any(_alive(p) for p in family) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid, started in family:
        if _alive((pid, started)):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def webkit_version():
    try:
        out = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                             capture_output=True, text=True, timeout=10)
        return out.stdout.strip() or "unknown"
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


def program_argv(argv, home):
    """`argv` run with a /tmp of its own under `home`, so that a measured shell
    never hands over to another copy of the shell on this machine. Every
    measured program runs this way, so all pay the same for it."""
    tmp = os.path.join(home, "tmp")
    if not os.path.isdir(tmp):
        private_tmp(home)
    return isolated(argv, tmp)


@contextlib.contextmanager
def program_run(prefix, name):
    """A fresh home for one run of a program, and the open file its standard
    error goes to. A BenchFailure inside comes out naming `name`, with the end
    of that standard error; the home is removed afterwards."""
    home = tempfile.mkdtemp(prefix=prefix, dir=RUN_BASE)
    stderr_path = os.path.join(home, "stderr.txt")
    try:
        with open(stderr_path, "w") as stderr:
            yield home, stderr
    except BenchFailure as failure:
        with open(stderr_path, errors="replace") as f:
            tail = f.read()[-3000:]
        raise BenchFailure(f"{name}: {failure}\nits standard error:\n{tail}") from None
    finally:
        shutil.rmtree(home, ignore_errors=True)


def program_env(desktop, home):
    """The environment a measured program runs in: the private display and bus,
    and a fresh home of its own, the same for every program."""
    env = desktop_env(desktop.display, desktop.bus_address, home)
    env.pop("BRINDLEWICK_PROBE_DIR", None)
    return env
