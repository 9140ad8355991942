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

    def __init__(self, root_page="basic.html", host="127.0.0.1", port=0, routes=None):
        """`routes` maps a path to a function that answers a GET of it, given the
        request handler."""
        self.reports = []
        routes = routes or {}
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=PAGES, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                route = routes.get(urllib.parse.urlparse(self.path).path)
                if route:
                    return route(self)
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

        self.httpd = http.server.ThreadingHTTPServer((host, port), Handler)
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

def start_display(procs, screen="1920x1080x24"):
    """Starts Xvfb on a free display, adds it to `procs` and returns ":N"."""
    read_fd, write_fd = os.pipe()
    try:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen,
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


_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={directory}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(procs, directory=RUN_BASE, services=None):
    """Starts a private session bus listening in `directory` (outside /tmp, so
    that an isolated shell reaches it), adds it to `procs` and returns its address.
    With `services`, a folder, the bus starts on demand only the services
    described there and none of those the machine has installed."""
    argv = ["dbus-daemon", "--nofork", "--print-address=1"]
    if services is None:
        argv += ["--session", f"--address=unix:dir={directory}"]
    else:
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(directory=directory, services=services))
        argv.append(f"--config-file={config}")
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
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


def _kept_in_tmp(program=""):
    """The folders right below /tmp that hold this project's sources, the
    shell under test or the program to run, so that a checkout or a build in
    /tmp still runs its own build."""
    kept = set()
    for path in (os.path.abspath(__file__), TEST_SHELL, program):
        parts = os.path.realpath(path).split(os.sep) if path else []
        if len(parts) > 3 and parts[1] == "tmp":
            kept.add(os.sep.join(parts[:3]))
    return sorted(kept)


def isolated(argv, tmp):
    """`argv` run with `tmp` (from private_tmp) as its /tmp, in a private mount
    namespace; the process keeps the pid of the returned command."""
    return ["unshare", "--mount", "--propagation", "private", "--",
            "sh", "-c", _ISOLATE, "sh", tmp,
            *_kept_in_tmp(argv[0] if os.path.isabs(argv[0]) else ""), "--", *argv]


def desktop_env(display, bus_address, home):
    """The environment of a shell on that display and bus, with a fresh home."""
    env = dict(os.environ)
    # Shells of different tests must not meet in one runtime folder: without
    # one, each uses the per-user folder in its own private /tmp.
    env.pop("XDG_RUNTIME_DIR", None)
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


# A Wayland desktop: KWin without a screen, and the desktop portal with KDE's
# backend, as Debian's Plasma session runs them.
KWIN = "/usr/bin/kwin_wayland"
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
WAYLAND_SOCKET = "wayland-bw"


def wayland_env(bus_address, home):
    """The environment of a shell, and of the desktop's own programs, on the
    Wayland desktop that start_wayland starts in `home`."""
    env = desktop_env(None, bus_address, home)
    del env["DISPLAY"]
    env.update({
        "GDK_BACKEND": "wayland",
        "WAYLAND_DISPLAY": WAYLAND_SOCKET,
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "XDG_CURRENT_DESKTOP": "KDE",
        "XDG_SESSION_TYPE": "wayland",
    })
    return env


def start_wayland(procs, env, portal=True):
    """Starts KWin on the socket WAYLAND_SOCKET, and the desktop portal unless
    `portal` is false, for the environment `env` (from wayland_env); adds them
    to `procs`."""
    home = env["HOME"]
    runtime = env["XDG_RUNTIME_DIR"]
    os.makedirs(runtime, mode=0o700)
    # Debian's binary carries a file capability that a process without
    # CAP_SYS_RESOURCE may not exec; a plain copy runs the same.
    kwin = os.path.join(home, "kwin_wayland")
    shutil.copyfile(KWIN, kwin)
    os.chmod(kwin, 0o755)
    desktop = dict(env)
    # Lets the tests' key injector use KWin's fake input.
    desktop["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1"
    desktop.pop("GDK_BACKEND")
    desktop.pop("WAYLAND_DISPLAY")
    log = open(os.path.join(home, "desktop.log"), "w")
    with log:
        procs.append(subprocess.Popen(
            [kwin, "--virtual", "--socket", WAYLAND_SOCKET, "--no-lockscreen", "--no-kactivities",
             "--width", "1920", "--height", "1080"],
            env=desktop, stdout=log, stderr=log))
        wait_for(lambda: os.path.exists(os.path.join(runtime, WAYLAND_SOCKET)), 30,
                 what="KWin's Wayland socket")
        if not portal:
            return
        desktop["WAYLAND_DISPLAY"] = WAYLAND_SOCKET
        desktop["QT_QPA_PLATFORM"] = "wayland"
        procs.append(subprocess.Popen([PORTAL_KDE], env=desktop, stdout=log, stderr=log))
        procs.append(subprocess.Popen([PORTAL], env=desktop, stdout=log, stderr=log))
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "30",
                    "org.freedesktop.portal.Desktop"], env=desktop, check=True, timeout=40)


class Session:
    """One shell process with its own display, bus and page server. With
    `wayland` the display is KWin's, with the desktop portal unless `portal`
    is false, and no X server runs."""

    def __init__(self, page="basic.html", hosted_url=None, env=None, query="", executable=None,
                 own_bus_services=False, wayland=False, portal=True, routes=None,
                 screen="1920x1080x24"):
        """With `own_bus_services` the bus starts no service the machine has
        installed, only those the test describes in `bus_services`."""
        self.executable = executable or TEST_SHELL
        self.tmp = tempfile.mkdtemp(prefix="bw-e2e-", dir=RUN_BASE)
        self.private_tmp = private_tmp(self.tmp)
        self.procs = []
        self.server = PageServer(page, routes=routes)
        self.bus_services = None
        if own_bus_services:
            self.bus_services = os.path.join(self.tmp, "bus-services")
            os.mkdir(self.bus_services)
        self.wayland = wayland
        if wayland:
            self.display = None
            self.bus_address = start_bus(self.procs, self.tmp, self.bus_services)
            self.env = wayland_env(self.bus_address, self.tmp)
            start_wayland(self.procs, self.env, portal)
        else:
            self.display = start_display(self.procs, screen)
            self.bus_address = start_bus(self.procs, self.tmp, self.bus_services)
            self.env = desktop_env(self.display, self.bus_address, self.tmp)
        self.probe = os.path.join(self.tmp, "probe")
        os.mkdir(self.probe)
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

    def start_window_manager(self):
        """Openbox on the session's display, stopped with the session. On a busy
        machine it has been seen to end before it took the display: it is
        started again then, and what it wrote is shown if it never comes up."""
        log_path = os.path.join(self.tmp, "openbox.log")
        log = open(log_path, "a")
        wm = []

        def start():
            wm.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=log, stderr=log))
            self.procs.append(wm[-1])

        def running():
            if wm[-1].poll() is not None and len(wm) < 3:
                start()
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")

        start()
        try:
            wait_for(running, 30, what="the window manager")
        except AssertionError:
            log.flush()
            with open(log_path) as f:
                raise AssertionError(f"the window manager did not start: {f.read()}")
        finally:
            log.close()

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

    def close_until(self, put_away, what, attempts=5):
        """Closes the main window until it is put away as `put_away` ("hidden" or
        "minimized") says. The shell learns of a tray host coming or going over
        the bus, a moment after the test's own peer has acted; a close in that
        moment is put away the old way, and the window is brought back to try again."""
        for _ in range(attempts):
            self.command("close")
            state = self.wait_state(lambda st: not st["visible"] or st["minimized"], what)
            if (put_away == "hidden") == (not state["visible"]):
                return state
            self.command("show")
            self.wait_state(lambda st: st["visible"] and not st["minimized"], "the window back")
            time.sleep(0.5)
        raise AssertionError(f"the window was never {put_away}: {what}")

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

    def start_window_manager(self):
        """Openbox on the session's display (see Session.start_window_manager)."""
        self.session.start_window_manager()

    def open_session(self, **kwargs):
        """A session of its own, for tests that need another page or query."""
        self.session.close()
        self.session = Session(**kwargs)
        self.addCleanup(self.session.close)
        return self.session
