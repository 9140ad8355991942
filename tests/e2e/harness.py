"""Runs the test variant of the shell for real: under its own Xvfb, on a private
D-Bus session, with a loopback HTTP server standing in for the hosted page.

Each test gets a fresh Session; every wait is bounded.
"""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

TEST_SHELL = os.environ.get("BRINDLEWICK_TEST_SHELL", "")
X11_CLOSE = os.environ.get("BRINDLEWICK_X11_CLOSE", "")
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
# Every copy of the shell on a machine meets the others at one socket in /tmp,
# so each shell started here sees a /tmp of its own test (see `isolated`). The
# tests' own files stay outside /tmp, where that private /tmp cannot hide them.
RUN_BASE = "/var/tmp"


class PageServer:
    """Serves tests/e2e/pages on 127.0.0.1 and collects what pages POST to /report."""

    def __init__(self, root_page="basic.html", host="127.0.0.1"):
        self.reports = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=PAGES, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                # The hosted page's address has the path "/": serve the test's page there.
                if urllib.parse.urlparse(self.path).path == "/":
                    self.path = "/" + root_page
                super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if urllib.parse.urlparse(self.path).path == "/report":
                    with server.lock:
                        server.reports.append(json.loads(body or b"null"))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.host = host
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://{self.host}:{self.port}/{path.lstrip('/')}"

    def snapshot(self):
        with self.lock:
            return list(self.reports)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# The desktop half the test shell loads from beside itself.
DESKTOP_HALF = "libbrindlewick-desktop.so"


def copy_shell(folder):
    """Puts the test shell and its desktop half into `folder` (hard links where
    the file system allows) and returns the executable's path there."""
    executable = os.path.join(folder, "brindlewick")
    for source, target in ((TEST_SHELL, executable),
                           (os.path.join(os.path.dirname(TEST_SHELL), DESKTOP_HALF),
                            os.path.join(folder, DESKTOP_HALF))):
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    return executable


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


# A private desktop: the benchmarks start theirs with these too.

def start_display(procs):
    """Starts Xvfb on a free display, adds it to `procs` and returns ":N"."""
    read_fd, write_fd = os.pipe()
    try:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_fd)
    procs.append(proc)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return f":{number}"


def start_bus(procs, directory=RUN_BASE):
    """Starts a private session bus listening in `directory` (outside /tmp, so
    that an isolated shell reaches it), adds it to `procs` and returns its address."""
    proc = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1",
         f"--address=unix:dir={directory}"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(proc)
    # The address is all it writes there.
    with proc.stdout:
        address = proc.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return address


def end_process(proc):
    """Asks `proc` to end, and kills it when it has not within 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def private_tmp(base):
    """Makes `base`/tmp, the /tmp that the shells given it share, and returns it."""
    path = os.path.join(base, "tmp")
    os.mkdir(path)
    os.chmod(path, 0o1777)
    return path


# Runs as root in a mount namespace of the shell's own: the X server's sockets
# and the folders named before "--" (the project's, when it lies in /tmp) stay
# reachable, everything else in /tmp is the test's.
_ISOLATE = ('if [ -d /tmp/.X11-unix ]; then mkdir -p "$1/.X11-unix" && '
            'mount --bind /tmp/.X11-unix "$1/.X11-unix" || exit 125; fi; '
            'tmp=$1; shift; '
            'while [ "$1" != -- ]; do mkdir -p "$tmp/${1#/tmp/}" && '
            'mount --bind "$1" "$tmp/${1#/tmp/}" || exit 125; shift; done; shift; '
            'mount --rbind "$tmp" /tmp || exit 125; exec "$@"')


def _kept_in_tmp():
    """The folders right below /tmp that hold this project's sources or the
    shell under test, so that a checkout in /tmp still runs its own build."""
    kept = set()
    for path in (os.path.abspath(__file__), TEST_SHELL):
        parts = os.path.realpath(path).split(os.sep) if path else []
        if len(parts) > 3 and parts[1] == "tmp":
            kept.add(os.sep.join(parts[:3]))
    return sorted(kept)


def isolated(argv, tmp):
    """`argv` run with `tmp` (from private_tmp) as its /tmp, in a private mount
    namespace; the process keeps the pid of the returned command."""
    return ["unshare", "--mount", "--propagation", "private", "--",
            "sh", "-c", _ISOLATE, "sh", tmp, *_kept_in_tmp(), "--", *argv]


def desktop_env(display, bus_address, home):
    """The environment of a shell on that display and bus, with a fresh home."""
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "DBUS_SESSION_BUS_ADDRESS": bus_address,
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


class Session:
    """One shell process with its own display, bus and page server."""

    def __init__(self, page="basic.html", hosted_url=None, env=None, query="", executable=None):
        self.executable = executable or TEST_SHELL
        self.tmp = tempfile.mkdtemp(prefix="bw-e2e-", dir=RUN_BASE)
        self.private_tmp = private_tmp(self.tmp)
        self.procs = []
        self.server = PageServer(page)
        self.display = start_display(self.procs)
        self.bus_address = start_bus(self.procs, self.tmp)
        self.probe = os.path.join(self.tmp, "probe")
        os.mkdir(self.probe)
        self.env = desktop_env(self.display, self.bus_address, self.tmp)
        self.env.update({
            "BRINDLEWICK_PROBE_DIR": self.probe,
            "BRINDLEWICK_TEST_HOSTED_URL": hosted_url or self.server.url("/" + query),
        })
        if env:
            self.env.update(env)
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        self.shell = None

    # The shell.
    def start(self, *args, wait_ready=True):
        self.stderr = open(self.stderr_path, "w")
        self.shell = subprocess.Popen(isolated([self.executable, *args], self.private_tmp),
                                      env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=self.stderr)
        if wait_ready:
            self.wait_event("ready")
        return self

    def launch(self, *args, env=None, cwd=None, timeout=20):
        """Another launch of the shell beside the first, sharing its /tmp;
        returns the finished process (with its output) once it has ended."""
        return subprocess.run(isolated([self.executable, *args], self.private_tmp),
                              env=env if env is not None else self.env, cwd=cwd,
                              capture_output=True, timeout=timeout)

    def wait_exit(self, timeout=20):
        try:
            return self.shell.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the shell did not exit")

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path) as f:
            return f.read()

    # The probe.
    def events(self):
        path = os.path.join(self.probe, "events.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_event(self, name, timeout=30, **fields):
        def seen():
            if self.shell and self.shell.poll() is not None:
                raise AssertionError(
                    f"the shell ended with {self.shell.returncode}: {self.stderr_text()}")
            for e in self.events():
                if e.get("event") == name and all(e.get(k) == v for k, v in fields.items()):
                    return e
            return None
        return wait_for(seen, timeout, what=f"event {name}")

    def command(self, text):
        before = len(self.events())
        with open(os.path.join(self.probe, "commands"), "w") as f:
            f.write(text + "\n")
        return before

    def state(self, label="main"):
        before = self.command("state")

        def answered():
            for e in self.events()[before:]:
                if "state" in e:
                    return e["state"]
            return None
        states = wait_for(answered, 10, what="window state")
        return next((s for s in states if s["label"] == label), None)

    def wait_state(self, predicate, what, timeout=10):
        return wait_for(lambda: (lambda s: s if s and predicate(s) else None)(self.state()),
                        timeout, interval=0.1, what=what)

    # X11 views of the window.
    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=10).stdout

    def window_id(self):
        def found():
            ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^Brindlewick$").split()
            return ids[-1] if ids else None
        return wait_for(found, 20, what="a visible window titled Brindlewick")

    def geometry(self, window_id):
        out = self.x("xdotool", "getwindowgeometry", "--shell", window_id)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def screenshot(self, path):
        self.x("import", "-window", "root", path)

    def reports(self, kind, count=1, timeout=30):
        """Waits until the page has reported `kind` at least `count` times."""
        def seen():
            if self.shell and self.shell.poll() is not None:
                raise AssertionError(
                    f"the shell ended with {self.shell.returncode}: {self.stderr_text()}")
            found = [r["data"] for r in self.server.snapshot() if r.get("kind") == kind]
            errors = [r["data"] for r in self.server.snapshot() if r.get("kind") == "error"]
            if errors:
                raise AssertionError(f"the page failed: {errors[0]}")
            return found if len(found) >= count else None
        return wait_for(seen, timeout, what=f"the page's report {kind}")

    def close(self):
        if self.shell:
            end_process(self.shell)
        for proc in reversed(self.procs):
            end_process(proc)
        self.server.close()
        if self.shell:
            self.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class ShellTestCase(unittest.TestCase):
    page = "basic.html"

    def setUp(self):
        if not TEST_SHELL:
            self.fail("BRINDLEWICK_TEST_SHELL is not set")
        self.session = Session(page=self.page)
        self.addCleanup(self.session.close)

    def open_session(self, **kwargs):
        """A session of its own, for tests that need another page or query."""
        self.session.close()
        self.session = Session(**kwargs)
        self.addCleanup(self.session.close)
        return self.session
