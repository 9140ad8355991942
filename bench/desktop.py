"""What both benchmark drivers need: a private display and session bus, the
shell's process tree read from /proc, and an orderly stop."""

import os
import signal
import subprocess
import sys
import time

class BenchFailure(Exception):
    pass


class Desktop:
    """A private Xvfb display and D-Bus session bus for the whole bench."""

    def __init__(self):
        self._procs = []
        # A driver ended with SIGTERM still runs its clean-up, so no display
        # or bus outlives it.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.display = self._start_display()
            self.bus_address = self._start_bus()
        except BaseException:
            self.close()
            raise

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        try:
            proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write_fd)
        self._procs.append(proc)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise BenchFailure("Xvfb did not start")
        return f":{number}"

    def _start_bus(self):
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._procs.append(proc)
        address = proc.stdout.readline().strip()
        if not address:
            raise BenchFailure("dbus-daemon did not start")
        return address

    def close(self):
        for proc in reversed(self._procs):
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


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


def program_env(desktop, home):
    """The environment a measured program runs in: the private display and bus,
    and a fresh home of its own, the same for every program."""
    env = dict(os.environ)
    env.pop("BRINDLEWICK_PROBE_DIR", None)
    env.update({
        "DISPLAY": desktop.display,
        "DBUS_SESSION_BUS_ADDRESS": desktop.bus_address,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    })
    return env
