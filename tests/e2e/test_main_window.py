import subprocess
import time
import unittest

from harness import ShellTestCase, X11_CLOSE, wait_for
from test_tray import Panel


class MainWindowTest(ShellTestCase):
    def test_window_opens_titled_sized_centred_with_a_minimum_size(self):
        s = self.session.start()
        wid = s.window_id()  # found by its exact title
        geometry = wait_for(lambda: (lambda g: g if g.get("WIDTH") == 1200 else None)(
            s.geometry(wid)), what="the window at its size")
        self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (1200, 820))
        # Centred on the 1920 by 1080 screen.
        self.assertEqual((geometry["X"], geometry["Y"]), ((1920 - 1200) // 2, (1080 - 820) // 2))

        hints = s.x("xprop", "-id", wid, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 900 by 600", hints)
        self.assertNotIn("maximum size", hints)

        s.command("resize 500 400")
        state = s.wait_state(lambda st: st["inner"] != [1200, 820], "the resize to be applied")
        self.assertEqual(state["inner"], [900, 600])
        self.assertEqual(state["title"], "Brindlewick")

    def with_panel(self):
        """A panel whose host shows the tray icon: the user's way back to a hidden window."""
        panel = Panel(self.session.bus_address)
        self.addCleanup(panel.close)
        s = self.session.start()
        panel.wait_item()
        return s

    def test_close_request_hides_window_and_keeps_page(self):
        s = self.with_panel()
        wid = s.window_id()
        loads = wait_for(lambda: [r for r in s.server.snapshot() if r["kind"] == "load"],
                         what="the page to load")
        token = loads[0]["token"]

        subprocess.run([X11_CLOSE, wid], env=s.env, check=True, timeout=10)
        s.wait_state(lambda st: not st["visible"], "the window to hide")
        time.sleep(0.5)
        self.assertIsNone(s.shell.poll(), "the shell must keep running")
        self.assertTrue(s.state()["visible"] is False)

        s.command("show")
        s.wait_state(lambda st: st["visible"], "the window to show again")
        shown = wait_for(lambda: [r for r in s.server.snapshot()
                                  if r["kind"] == "visibility" and r["visibility"] == "visible"],
                         what="the page to see itself visible again")
        self.assertEqual(shown[-1]["token"], token, "the page must not have been reloaded")
        self.assertEqual(len([r for r in s.server.snapshot() if r["kind"] == "load"]), 1)

    def test_close_window_and_quit_from_the_menu(self):
        s = self.with_panel()
        wid = s.window_id()
        s.x("xdotool", "windowfocus", "--sync", wid)
        s.x("xdotool", "key", "--clearmodifiers", "ctrl+w")
        s.wait_state(lambda st: not st["visible"], "Close Window to hide the window")
        self.assertIsNone(s.shell.poll())

        s.command("show")
        s.wait_state(lambda st: st["visible"], "the window to show again")
        wid = s.window_id()
        s.x("xdotool", "windowfocus", "--sync", wid)
        s.x("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(s.wait_exit(), 0)
        names = [e.get("event") for e in s.events() if "event" in e]
        self.assertEqual(names[-1], "exit")
        self.assertEqual(s.events()[-1]["status"], 0)


if __name__ == "__main__":
    unittest.main()
