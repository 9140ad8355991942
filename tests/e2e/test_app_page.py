"""The page as an app's, not a browser's: a page's own pop-out window beside
the main window, the context menu on a link, on the page and on a misspelled
word, and reading the clipboard on a click. Real clicks (xdotool), the menu
read through the accessibility tree, the desktop's handler a recorder."""

import json
import os
import subprocess
import time

from harness import ShellTestCase, X11_CLOSE, wait_for
from test_page_keeping import Recorder

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's interpreter, which has the Atspi typelib.
SYSTEM_PYTHON = "/usr/bin/python3"


class AppPageTest(ShellTestCase):
    page = "app_page.html"

    def setUp(self):
        super().setUp()
        # The menu is read through the accessibility bus.
        self.session.env.pop("NO_AT_BRIDGE", None)

    def start(self):
        s = self.session
        s.start()
        token = s.reports("load")[0]["token"]
        self.wid = s.window_id()
        self.size = s.geometry(self.wid)
        return token

    def click(self, fx, fy, button=1):
        """A real click at a fraction of the main window's size."""
        s = self.session
        x, y = int(self.size["WIDTH"] * fx), int(self.size["HEIGHT"] * fy)
        s.x("xdotool", "mousemove", "--window", self.wid, str(x), str(y))
        time.sleep(0.2)
        s.x("xdotool", "click", str(button))

    def menu(self, wanted=None, timeout=15):
        """The items of the menu on screen, once one shows (with `wanted` among them)."""
        def shown():
            out = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_menu.py")],
                                 env=self.session.env, capture_output=True, text=True,
                                 timeout=30).stdout
            items = json.loads(out or "[]")
            names = [i["name"] for i in items]
            if items and (wanted is None or wanted in names):
                return items
            return None
        return wait_for(shown, timeout, interval=0.5, what=f"a context menu with {wanted}")

    def names(self, items):
        return [i["name"] for i in items]

    def pick(self, items, name):
        item = next(i for i in items if i["name"] == name)
        self.session.x("xdotool", "mousemove", str(item["x"]), str(item["y"]))
        time.sleep(0.2)
        self.session.x("xdotool", "click", "1")

    def labels(self):
        before = self.session.command("state")
        states = wait_for(lambda: next((e["state"] for e in self.session.events()[before:]
                                        if "state" in e), None), 10, what="window states")
        return sorted(st["label"] for st in states)

    def test_a_same_origin_pop_out_opens_beside_the_app_and_closes_alone(self):
        s = self.session
        token = self.start()
        self.click(0.25, 0.25)
        popped = s.reports("popped")[0]
        self.assertEqual(popped, {"opened": True, "token": token})
        popout = s.reports("popout")[0]
        # The pop-out's page reaches its opener, and gets no bridge: the access
        # tables grant nothing to its window.
        self.assertEqual((popout["opener"], popout["bridge"]), (True, "undefined"))
        self.assertEqual(s.reports("message")[0],
                         {"data": "hello from the pop-out", "token": token})
        self.assertEqual(self.labels(), ["main", "popup-1"])
        pid = wait_for(lambda: s.x("xdotool", "search", "--onlyvisible", "--name",
                                   "^Compose$").split(), what="the pop-out titled by its page")[0]
        # Its close button closes it alone; the app stays, visible, on its page.
        subprocess.run([X11_CLOSE, pid], env=s.env, check=True)
        wait_for(lambda: self.labels() == ["main"] or None, what="the pop-out to close")
        self.assertTrue(s.state()["visible"])
        s.command("eval report('alive', {token})")
        self.assertEqual(s.reports("alive")[0]["token"], token)
        # The page's own window.close() closes the next one.
        self.click(0.25, 0.25)
        s.reports("popout", 2)
        self.assertEqual(self.labels(), ["main", "popup-1"])
        s.command("eval window.popped.postMessage('close', location.origin)")
        wait_for(lambda: self.labels() == ["main"] or None, what="window.close() to close it")
        self.assertTrue(s.state()["visible"])
        self.assertIsNone(s.shell.poll())

    def test_context_menus_keep_an_apps_items_and_open_links_in_the_browser(self):
        s = self.session
        recorder = Recorder(s.tmp)
        token = self.start()
        # On the page: Back, Forward, Stop and Reload are all it had; no menu shows.
        self.click(0.25, 0.25, button=3)
        time.sleep(1.5)
        self.assertEqual(self.names(json.loads(subprocess.run(
            [SYSTEM_PYTHON, os.path.join(HERE, "atspi_menu.py")], env=s.env,
            capture_output=True, text=True, timeout=30).stdout or "[]")), [])
        s.x("xdotool", "key", "Escape")
        # On a link of another site.
        self.click(0.75, 0.25, button=3)
        items = self.menu("Open Link")
        names = self.names(items)
        for kept in ("Open Link", "Download Linked File", "Copy Link Location"):
            self.assertIn(kept, names)
        for dropped in ("Open Link in New Window", "Back", "Forward", "Stop", "Reload",
                        "Inspect Element"):
            self.assertNotIn(dropped, names)
        self.pick(items, "Open Link")
        self.assertEqual(recorder.wait(1), ["https://other.example/linked"])
        s.command("eval report('alive', {token, href: location.href})")
        alive = s.reports("alive")[0]
        self.assertEqual(alive["token"], token)

    def test_a_misspelled_word_gets_suggestions(self):
        s = self.session
        self.start()
        self.click(0.25, 0.75)
        s.x("xdotool", "type", "--delay", "50", "recieve ")
        time.sleep(1)
        # The word, right-clicked where it stands at the field's start.
        s.x("xdotool", "mousemove", "--window", self.wid, "30",
            str(int(self.size["HEIGHT"] * 0.5) + 30))
        time.sleep(0.2)
        s.x("xdotool", "click", "3")
        names = self.names(self.menu("receive"))
        self.assertIn("Ignore Spelling", names)
        self.assertIn("Learn Spelling", names)
        self.assertIn("Paste", names)

    def test_the_page_reads_the_clipboard_on_a_click_and_only_then(self):
        s = self.session
        self.start()
        xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], env=s.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        s.procs.append(xclip)
        xclip.stdin.write(b"put there by xclip")
        xclip.stdin.close()
        time.sleep(0.5)
        # The page's own read as it loaded, without the user's click: refused.
        self.assertEqual(s.reports("unasked")[0], {"error": "NotAllowedError"})
        # The user's click in the hosted page.
        self.click(0.75, 0.6)
        self.assertEqual(s.reports("read")[0], {"text": "put there by xclip"})
        # The user's click in a frame of another origin: refused.
        self.click(0.75, 0.92)
        self.assertEqual(s.reports("frame-read")[0], {"error": "NotAllowedError"})
