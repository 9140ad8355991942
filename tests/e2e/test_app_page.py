"""The page as an app's, not a browser's: a page's own pop-out window beside
the main window, the context menu on a link and on a misspelled word, and
reading the clipboard on a click. Real clicks and keys (xdotool); the
desktop's handler is a recorder."""

import os
import subprocess
import time

from harness import ShellTestCase, X11_CLOSE, wait_for
from test_page_keeping import Recorder



class AppPageTest(ShellTestCase):
    page = "app_page.html"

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

    def choose_first(self):
        """Picks the first item of the menu on screen, from the keyboard."""
        time.sleep(1)
        self.session.x("xdotool", "key", "Down")
        time.sleep(0.3)
        self.session.x("xdotool", "key", "Return")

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

    def test_open_link_of_the_context_menu_hands_another_site_to_the_browser(self):
        s = self.session
        recorder = Recorder(s.tmp)
        token = self.start()
        # The menu on a link of another site: its first item is "Open Link",
        # which goes to the desktop's handler while the window stays.
        self.click(0.75, 0.25, button=3)
        self.choose_first()
        self.assertEqual(recorder.wait(1), ["https://other.example/linked"])
        s.command("eval report('alive', {token, href: location.href})")
        self.assertEqual(s.reports("alive")[0]["token"], token)

    def test_a_misspelled_word_gets_suggestions(self):
        s = self.session
        # The first language has no dictionary: left out with one line.
        s.env.update({"LANGUAGE": "xx_YY:en_US", "LANG": "en_US.UTF-8", "LC_ALL": "",
                      "LC_MESSAGES": ""})
        self.start()
        self.click(0.25, 0.75)
        s.x("xdotool", "type", "--delay", "50", "recieve ")
        time.sleep(1)
        # The word, right-clicked where it stands at the field's start; the
        # menu's first item is the first suggestion.
        s.x("xdotool", "mousemove", "--window", self.wid, "30",
            str(int(self.size["HEIGHT"] * 0.5) + 30))
        time.sleep(0.2)
        s.x("xdotool", "click", "3")
        self.choose_first()
        time.sleep(0.5)
        s.command("eval report('text', {value: document.getElementById('text').value})")
        self.assertEqual(s.reports("text")[0]["value"], "receive ")
        lines = [line for line in s.stderr_text().splitlines() if "spelling" in line]
        self.assertEqual(lines, ["brindlewick: no spelling dictionary for xx_YY is installed; "
                                 "its spelling is not checked"])

    def test_the_page_reads_the_clipboard_on_a_click_and_only_then(self):
        s = self.session
        self.start()
        # GTK programs offer text under this type among others; the engine's
        # readText() asks for it, and xclip offers one type.
        xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t",
                                  "text/plain;charset=utf-8"], env=s.env,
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
