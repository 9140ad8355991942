import json
import os
import subprocess
import unittest

from harness import ShellTestCase, wait_for


class WindowKeysTest(ShellTestCase):
    """The window as a Linux desktop app: keys reach the page before the menu,
    zoom, print, find in page and fullscreen, driven by real key presses."""
    page = "keys.html"

    def started(self):
        s = self.session.start()
        wid = s.window_id()
        s.reports("load")
        s.x("xdotool", "windowfocus", "--sync", wid)
        return s, wid

    def key(self, *keys):
        self.session.x("xdotool", "key", "--clearmodifiers", *keys)

    def page_value(self, kind, expression):
        s = self.session
        count = len([r for r in s.server.snapshot() if r.get("kind") == kind]) + 1
        s.command(f"eval report({json.dumps(kind)}, {expression})")
        return s.reports(kind, count)[-1]

    def clipboard(self):
        return self.session.x("xclip", "-selection", "clipboard", "-o")

    def test_page_gets_its_keys_before_the_menu_and_editing_keys_still_work(self):
        s, wid = self.started()
        # The page takes Control with A, Z and H: the menu's Select All must not run.
        self.key("ctrl+a", "ctrl+z", "ctrl+h")
        keys = s.reports("key", 3)
        self.assertEqual(keys, [{"key": k, "inField": False}
                                for k in ("ctrl+a", "ctrl+z", "ctrl+h")])
        self.assertEqual(self.page_value("selected", "selected()"), "")
        # Control+H is not Hide on Linux.
        self.assertTrue(s.state()["visible"])
        self.assertIn(wid, s.x("xdotool", "search", "--onlyvisible", "--name", "^Brindlewick$"))

        # In a text field the engine edits: select all, copy, paste, undo.
        s.command("eval field.focus()")
        wait_for(lambda: self.page_value("focused", "document.activeElement === field"),
                 what="the field to take the focus")
        s.x("xdotool", "type", "--clearmodifiers", "hello")
        self.key("ctrl+a", "ctrl+c")
        wait_for(lambda: self.clipboard() == "hello", what="the copy to reach the clipboard")
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"world", env=s.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        wait_for(lambda: self.clipboard() == "world", what="xclip to own the clipboard")
        self.key("ctrl+a", "ctrl+v")
        wait_for(lambda: self.page_value("value", "field.value") == "world", what="the paste")
        self.key("ctrl+z")
        wait_for(lambda: self.page_value("value", "field.value") == "hello", what="the undo")
        # The page saw each of them and left them to the engine.
        self.assertIn({"key": "ctrl+z", "inField": True}, s.reports("key", 6))

    def test_zoom_keys_and_wheel_scale_the_page_and_the_level_survives_a_restart(self):
        s, wid = self.started()
        # The page sees the zoom as a viewport narrower (or wider) in CSS pixels.
        width = s.reports("load")[0]["width"]
        scale = lambda: width / self.page_value("width", "window.innerWidth")
        steps = [("ctrl+plus", 1.1), ("ctrl+minus", 1.0), ("ctrl+minus", 0.9),
                 ("ctrl+0", 1.0), ("ctrl+equal", 1.1)]
        for keys, level in steps:
            self.key(keys)
            s.wait_state(lambda st: abs(st["zoom"] - level) < 1e-6, f"{keys} to zoom to {level}")
        self.assertAlmostEqual(scale(), 1.1, delta=0.01)

        s.x("xdotool", "mousemove", "--window", wid, "400", "400")
        s.x("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        s.wait_state(lambda st: abs(st["zoom"] - 1.25) < 1e-6, "Control with the wheel to zoom in")

        self.key("ctrl+q")
        self.assertEqual(s.wait_exit(), 0)
        path = os.path.join(s.env["XDG_CONFIG_HOME"], "com.brindlewick.desktop",
                            ".page-zoom.json")
        with open(path) as f:
            self.assertEqual(json.load(f), {"level": 1.25})

        s.start()
        created = wait_for(lambda: (lambda c: c if len(c) == 2 else None)(
            [e for e in s.events() if e.get("event") == "window_created"]),
            what="the window of the second run")
        self.assertAlmostEqual(created[-1]["state"]["zoom"], 1.25)
        loads = s.reports("load", 2)
        self.assertAlmostEqual(width / loads[-1]["width"], 1.25, delta=0.01)

    def print_dialog(self):
        return self.session.x("xdotool", "search", "--onlyvisible", "--name", "^Print$").split()

    def test_window_print_and_control_p_open_the_print_dialog(self):
        self.start_window_manager()
        s, wid = self.started()
        for how in ("window.print", "ctrl+p"):
            if how == "ctrl+p":
                s.x("xdotool", "windowfocus", "--sync", wid)
                self.key("ctrl+p")
            else:
                s.command("eval setTimeout(() => window.print(), 0)")
            dialog = wait_for(self.print_dialog, what=f"the print dialog from {how}")[-1]
            s.x("xdotool", "windowfocus", "--sync", dialog)
            self.key("Escape")
            wait_for(lambda: not self.print_dialog(), what="the cancelled dialog to close")
        self.assertIsNone(s.shell.poll())

    def test_find_bar_counts_matches_and_escape_gives_the_page_its_keys_back(self):
        s, wid = self.started()
        # The page that handles Control+F itself keeps it.
        s.command("eval window.ownFind = true")
        self.page_value("own", "window.ownFind")
        self.key("ctrl+f")
        self.assertEqual(s.reports("key", 1), [{"key": "ctrl+f", "inField": False}])
        self.assertIsNone(s.state()["find_bar"])

        s.command("eval window.ownFind = false")
        self.page_value("own", "window.ownFind")
        self.key("ctrl+f")
        s.wait_state(lambda st: st["find_bar"] is not None, "the find bar to open")
        s.x("xdotool", "type", "--clearmodifiers", "brindle")
        s.wait_state(lambda st: st["find_bar"] == ["brindle", "2 matches"], "two matches")
        self.key("Return", "shift+F3", "F3")
        self.assertEqual(self.page_value("found", "selected()").lower(), "brindle")
        self.key("Escape")
        s.wait_state(lambda st: st["find_bar"] is None, "Escape to close the find bar")
        # The typed word went to the bar, not to the page; the next key goes to the page.
        self.key("x")
        self.assertEqual(s.reports("key", 3)[-1], {"key": "x"})

    def test_page_fullscreen_hides_the_menu_bar_until_escape(self):
        self.start_window_manager()
        s, wid = self.started()
        top = s.state()["view"][1]
        self.assertGreater(top, 0, "the menu bar is above the page")
        for leave in ("Escape", "F11"):
            s.x("xdotool", "windowfocus", "--sync", wid)
            self.key("g")
            s.wait_state(lambda st: st["fullscreen"] and st["view"][1] == 0,
                         "the page fullscreen without the menu bar")
            self.key(leave)
            s.wait_state(lambda st: not st["fullscreen"] and st["view"][1] == top,
                         f"{leave} to leave fullscreen and bring the menu bar back")


if __name__ == "__main__":
    unittest.main()
