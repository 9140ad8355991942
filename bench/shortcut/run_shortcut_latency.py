#!/usr/bin/env python3
"""Shortcut latency: from a key press on the X server to the page's channel
listener, against the time for the shell to evaluate a script in the page.

Runs the test variant of the shell under its own Xvfb and private D-Bus session
with tests/e2e/pages/shortcut.html, which registers CommandOrControl+Shift+K.
Each round presses the combination through XTEST (the extension xdotool uses,
called in-process so that no program start-up is timed) and reads the time at
which the page's listener ran; then it has the shell emit an event to the page
(a script evaluated in the page) and reads when the page's listener ran.

With --wayland the shell runs on KWin with the desktop portal instead (no X
server), registers Control+Shift+K through the portal's GlobalShortcuts, and
the keys go to KWin through its fake input protocol (the tests' wayland_keys,
started once and driven line by line, so that again no start-up is timed).

Two views of each path. "Arrival" is the time from the trigger to the page's
report reaching this driver's HTTP server, the same fetch for both paths.
"Page clock" reads the listener's time in the page; the web process's clock
and this driver's are both the wall clock, but the page's origin time is
rounded, so only the difference between the two paths is read from it. Prints
medians and the ratio; exits 0 whatever they are, 1 only when the run fails.
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "e2e"))
import harness  # noqa: E402


class XTest:
    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open the display")

    def code(self, name):
        return self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))

    def key(self, code, down):
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class WaylandKeys:
    """KWin's fake input through one running wayland_keys; keys by Linux input
    event code. Each call returns once the compositor has the key."""

    CODES = {"Control_L": 29, "Shift_L": 42, "k": 37}

    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def code(self, name):
        return self.CODES[name]

    def key(self, code, down):
        self.proc.stdin.write(f"{'down' if down else 'up'}:{code}\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "done":
            raise RuntimeError("the key injector failed")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)
        self.proc.stdout.close()


class StampedList(list):
    """The page server's report list, noting when each report arrived."""

    def __init__(self):
        super().__init__()
        self.arrivals = []

    def append(self, item):
        self.arrivals.append((time.time(), item))
        super().append(item)


def arrival(reports, kind, count):
    return [at for at, r in reports.arrivals if r.get("kind") == kind][count - 1]


def wait_report(session, kind, count):
    return harness.wait_for(
        lambda: (lambda found: found if len(found) >= count else None)(
            [r["data"] for r in session.server.snapshot() if r.get("kind") == kind]),
        10, interval=0.002, what=kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--wayland", action="store_true",
                        help="on KWin and the desktop portal, with no X server")
    parser.add_argument("--wayland-keys", help="the tests' wayland_keys program")
    options = parser.parse_args()
    harness.TEST_SHELL = options.shell

    # KWin keeps Meta combinations for itself.
    shortcut = "Control+Shift+K" if options.wayland else "CommandOrControl+Shift+K"
    query = "?shortcuts=" + urllib.parse.quote(json.dumps([shortcut]))
    session = harness.Session(page="shortcut.html", query=query, wayland=options.wayland)
    reports = session.server.reports = StampedList()
    try:
        session.start()
        registered = wait_report(session, "registered", 1)[0]
        if registered != {"ok": None}:
            raise RuntimeError(f"the page could not register: {registered}")
        if options.wayland:
            keys = options.wayland_keys or os.path.join(os.path.dirname(options.shell),
                                                        "wayland_keys")
            xtest = WaylandKeys(keys, session.env)
            modifier = xtest.code("Control_L")
        else:
            xtest = XTest(session.display)
            modifier = xtest.code("Super_L")
        modifier_key, shift_l, k = modifier, xtest.code("Shift_L"), xtest.code("k")
        key_ms, eval_ms, difference_ms = [], [], []
        for round_number in range(options.rounds):
            xtest.key(modifier_key, True)
            xtest.key(shift_l, True)
            time.sleep(0.02)
            key_start = time.time()
            xtest.key(k, True)
            pressed = wait_report(session, "shortcut", 2 * round_number + 1)[-1]
            key_ms.append((arrival(reports, "shortcut", 2 * round_number + 1) - key_start) * 1000)
            xtest.key(k, False)
            xtest.key(shift_l, False)
            xtest.key(modifier_key, False)
            wait_report(session, "shortcut", 2 * round_number + 2)

            eval_start = time.time()
            session.command("emit ping null")
            ping = wait_report(session, "ping", round_number + 1)[-1]
            eval_ms.append((arrival(reports, "ping", round_number + 1) - eval_start) * 1000)
            difference_ms.append((pressed["at"] - ping["at"]) - (key_start - eval_start) * 1000)
            time.sleep(0.02)
        xtest.close()
    finally:
        session.close()

    def summary(values):
        return (f"median {statistics.median(values):.2f} ms, "
                f"p90 {statistics.quantiles(values, n=10)[-1]:.2f} ms")

    key = statistics.median(key_ms)
    evaluation = statistics.median(eval_ms)
    print(f"rounds: {options.rounds}" + (" (Wayland, desktop portal)" if options.wayland else ""))
    print(f"arrival, key press to page listener:      {summary(key_ms)}")
    print(f"arrival, shell emit to page listener:     {summary(eval_ms)}")
    print(f"arrival ratio key/emit: {key / evaluation:.2f}")
    print(f"page clock, key path minus emit path:     {summary(difference_ms)}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, AssertionError) as failure:
        print(f"shortcut latency: {failure}", file=sys.stderr)
        sys.exit(1)
