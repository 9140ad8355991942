"""The hosted page's web process as it dies or hangs in real use: a kill of
the process brings the page back with its bridge, a process that keeps dying
gives way to a built-in page, and a page stuck in a loop lets the user reload."""

import os
import signal
import subprocess
import time

from harness import PAGES, ShellTestCase, wait_for
from test_page_keeping import document_saying


def descendants(pid):
    """The pids below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(pid):
    """The engine's web content processes of the shell `pid`."""
    found = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(program) == b"WebKitWebProcess":
            found.append(child)
    return found


def page_route(spinning_loads):
    """Serves pages/process.html at "/", its loads numbered from 1; the loads
    whose numbers are in `spinning_loads` hang in a loop once they have reported."""
    with open(os.path.join(PAGES, "process.html")) as f:
        page = f.read()
    count = [0]

    def serve(handler):
        count[0] += 1
        spin = count[0] in spinning_loads
        body = page.replace("const SPIN = false;", f"const SPIN = {str(spin).lower()};").encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Cache-Control", "no-store")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
    return serve


class PageProcessTest(ShellTestCase):
    def open_page(self, spinning_loads=()):
        s = self.open_session(routes={"/": page_route(set(spinning_loads))})
        s.start()
        self.assertIn("ok", s.reports("load")[0]["bridge"])
        return s

    def kill_web_process(self, s):
        pids = wait_for(lambda: web_processes(s.shell.pid), 10, what="the web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def stopped_page(self, s):
        return document_saying(s, "stopped", "stopped unexpectedly", 20)

    def test_a_killed_page_process_comes_back_with_its_bridge(self):
        s = self.open_page()
        killed = time.monotonic()
        self.kill_web_process(s)
        loads = s.reports("load", 2, timeout=10)
        self.assertLess(time.monotonic() - killed, 10.0)
        self.assertEqual(loads[1]["bridge"], loads[0]["bridge"])
        self.assertNotEqual(loads[1]["token"], loads[0]["token"])
        self.assertEqual(s.stderr_text().count("the page's process ended"), 1, s.stderr_text())

    def test_three_ends_within_a_minute_show_the_built_in_page_whose_reload_works(self):
        s = self.open_page()
        for count in (2, 3):
            self.kill_web_process(s)
            s.reports("load", count, timeout=10)
        self.kill_web_process(s)
        page = self.stopped_page(s)
        lines = [line for line in page["text"].split("\n") if line.strip()]
        self.assertEqual(lines, ["Brindlewick stopped unexpectedly",
                                 "The page's process crashed.", "Reload"])
        self.assertEqual(page["bridge"], "undefined")
        self.assertEqual(s.state()["url"], s.server.url("/"))
        self.assertEqual(len(s.reports("load", 3)), 3, "the page was loaded again")
        self.assertIn("3 times within a minute", s.stderr_text())

        s.command("eval document.getElementById('reload').click()")
        loads = s.reports("load", 4, timeout=10)
        self.assertIn("ok", loads[3]["bridge"])
        # The count started afresh: one more end reloads.
        self.kill_web_process(s)
        s.reports("load", 5, timeout=10)

    def test_a_page_stuck_in_a_loop_can_be_reloaded_from_the_question(self):
        self.start_window_manager()
        s = self.open_page(spinning_loads={1})
        main = s.window_id()

        s.x("xdotool", "windowactivate", "--sync", main)

        def asked():
            # The engine notices a stuck process when it waits on it, as for input.
            s.x("xdotool", "mousemove", "--window", main, "300", "300", "click", "1")
            s.x("xdotool", "key", "a")
            return "asking whether to wait or reload" in s.stderr_text()
        wait_for(asked, 40, interval=1.0, what="the question about the stuck page")
        ids = wait_for(lambda: [i for i in s.x("xdotool", "search", "--onlyvisible", "--name",
                                                "^Brindlewick$").split() if i != main],
                       10, what="the dialog")
        # Reload is the dialog's default button. The window manager takes a
        # moment to give a new dialog the focus.
        time.sleep(1)
        s.x("xdotool", "windowactivate", "--sync", ids[-1])
        s.x("xdotool", "windowfocus", "--sync", ids[-1])
        time.sleep(0.5)
        s.x("xdotool", "key", "Return")
        try:
            loads = s.reports("load", 2, timeout=20)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; windows {ids}, main {main}; the shell wrote: "
                                 f"{s.stderr_text()}") from None
        self.assertIn("ok", loads[1]["bridge"])
        text = s.stderr_text()
        self.assertIn("the page stopped answering", text)
        self.assertIn("ending the stuck page's process", text)
