"""System-wide shortcuts of the real shell under Xvfb, pressed with xdotool."""

import json
import os
import subprocess
import time
import unittest
import urllib.parse

from harness import TEST_SHELL, ShellTestCase, wait_for

X11_GRAB = os.environ.get("BRINDLEWICK_X11_GRAB") or os.path.join(
    os.path.dirname(TEST_SHELL), "x11_grab")

SHORTCUT = "CommandOrControl+Shift+K"
CANONICAL = "shift+super+KeyK"
SHORTCUT_ID = ((512 + 8192) << 16) + 29


def pressed_and_released():
    return [{"shortcut": CANONICAL, "id": SHORTCUT_ID, "state": "Pressed"},
            {"shortcut": CANONICAL, "id": SHORTCUT_ID, "state": "Released"}]


class GlobalShortcutTest(ShellTestCase):
    def start_page(self, shortcuts=(SHORTCUT,)):
        """The shell with the page that registered `shortcuts`, and the outcome."""
        query = "?shortcuts=" + urllib.parse.quote(json.dumps(list(shortcuts)))
        s = self.open_session(page="shortcut.html", query=query).start()
        return s, s.reports("registered")[0]

    def events(self):
        return [r["data"]["event"] for r in self.session.server.snapshot()
                if r.get("kind") == "shortcut"]

    def wait_events(self, count):
        return wait_for(lambda: (lambda e: e if len(e) >= count else None)(self.events()),
                        10, what=f"{count} shortcut events")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.session.env, check=True, timeout=10)

    def run_command(self, command, args):
        """Has the page run `command` and returns its outcome."""
        before = len(self.session.server.snapshot())
        self.session.command("emit do " + json.dumps({"command": command, "args": args}))
        found = wait_for(lambda: [r["data"] for r in self.session.server.snapshot()[before:]
                                  if r.get("kind") == "done"], 10, what=f"{command} to answer")
        return found[0]

    def grab_elsewhere(self, keysym="k", modifiers="shift+super"):
        """Another X client that tries to hold the combination until the test ends;
        "grabbed" or "refused"."""
        proc = subprocess.Popen([X11_GRAB, keysym, modifiers], env=self.session.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (proc.stdin.close(), proc.wait(5), proc.stdout.close()))
        return proc.stdout.readline().strip()

    def test_press_and_release_reach_the_page_whatever_lock_is_on(self):
        s, registered = self.start_page()
        self.assertEqual(registered, {"ok": None})
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": "shift + cmd + k"}), {"ok": True})
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": "Shift+K"}), {"ok": False})

        self.xdotool("key", "super+shift+k")
        self.assertEqual(self.wait_events(2), pressed_and_released())
        self.xdotool("key", "Num_Lock")
        self.xdotool("key", "super+shift+k")
        self.xdotool("key", "Caps_Lock")
        self.xdotool("key", "super+shift+k")
        self.xdotool("key", "Num_Lock", "Caps_Lock")
        self.assertEqual(self.wait_events(6), pressed_and_released() * 3)
        # Other combinations of the same key do not count.
        self.xdotool("key", "shift+k", "super+k", "ctrl+super+shift+k")
        time.sleep(0.5)
        self.assertEqual(len(self.events()), 6)

    def test_a_held_key_gives_one_press_and_one_release(self):
        s, registered = self.start_page()
        self.assertEqual(registered, {"ok": None})
        self.xdotool("keydown", "super+shift+k")
        time.sleep(1.0)
        self.xdotool("keyup", "k")
        self.xdotool("keyup", "super+shift")
        self.assertEqual(self.wait_events(2), pressed_and_released())
        # The modifiers may come up before the key: the release still counts.
        self.xdotool("keydown", "super+shift+k")
        self.xdotool("keyup", "super")
        self.xdotool("keyup", "shift")
        self.xdotool("keyup", "k")
        self.assertEqual(self.wait_events(4), pressed_and_released() * 2)
        time.sleep(0.5)
        self.assertEqual(len(self.events()), 4)

    def test_a_combination_another_program_holds_is_refused(self):
        query = "?shortcuts=" + urllib.parse.quote(json.dumps(["F7", SHORTCUT]))
        s = self.open_session(page="shortcut.html", query=query)
        self.assertEqual(self.grab_elsewhere(), "grabbed")
        s.start()
        self.assertEqual(s.reports("registered")[0],
                         {"err": "HotKey already registered: " + CANONICAL})
        # Nothing of the failed call stays claimed, F7 included.
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": "F7"}), {"ok": False})
        self.assertEqual(self.grab_elsewhere("F7", "none"), "grabbed")

    def test_unregister_releases_the_grab(self):
        s, registered = self.start_page()
        self.assertEqual(registered, {"ok": None})
        self.assertEqual(self.grab_elsewhere(), "refused")
        self.assertEqual(self.run_command("plugin:global-shortcut|unregister",
                                          {"shortcuts": ["Super+Shift+K"]}), {"ok": None})
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": SHORTCUT}), {"ok": False})
        self.xdotool("key", "super+shift+k")
        self.assertEqual(self.grab_elsewhere(), "grabbed")
        time.sleep(0.3)
        self.assertEqual(self.events(), [])
        failed = self.run_command("plugin:global-shortcut|unregister", {"shortcuts": [SHORTCUT]})
        self.assertEqual(failed, {"err": "Failed to unregister hotkey: " + CANONICAL})
        self.assertEqual(self.run_command("plugin:global-shortcut|register",
                                          {"shortcuts": ["Shift+"], "handler": "channel"}),
                         {"err": "Found empty token while parsing hotkey: Shift+"})


if __name__ == "__main__":
    unittest.main()
