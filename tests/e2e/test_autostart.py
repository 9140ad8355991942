"""Start at Login in the real shell's tray menu, and the hidden start its entry makes."""

import os
import subprocess
import time
import unittest

from harness import TEST_SHELL, ShellTestCase, wait_for
from test_tray import MENU, Panel

ENTRY = "com.brindlewick.desktop.desktop"


def check_marks(panel, item):
    """The tray menu as {label: toggle-state} for its check items."""
    path = panel.item_property(item, "Menu")
    _, (_, _, children) = panel.call(item, path, MENU, "GetLayout", (0, -1, []), "(iias)")
    return {props.get("label"): props.get("toggle-state") for _, props, _ in children
            if props.get("toggle-type") == "checkmark"}


class AutostartTest(ShellTestCase):
    def test_start_at_login_writes_a_valid_entry_whose_start_is_hidden_and_unchecking_removes_it(self):
        s = self.session
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        s.start()
        item = panel.wait_item()
        entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", ENTRY)
        self.assertEqual(check_marks(panel, item), {"Start at Login": 0})
        self.assertFalse(os.path.exists(entry))

        panel.click(item, "Start at Login")
        wait_for(lambda: os.path.exists(entry), what="the autostart entry")
        valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((valid.returncode, valid.stdout), (0, ""), valid.stdout)
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec={os.path.realpath(TEST_SHELL)} --hidden", lines)
        wait_for(lambda: check_marks(panel, item) == {"Start at Login": 1}, what="the mark")

        panel.click(item, "Start at Login")
        wait_for(lambda: not os.path.exists(entry), what="the entry removed")
        self.assertEqual(os.listdir(os.path.dirname(entry)), [])
        wait_for(lambda: check_marks(panel, item) == {"Start at Login": 0}, what="no mark")

    def test_a_hidden_start_shows_only_the_tray_item_or_a_minimised_window_without_a_host(self):
        s = self.session
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        s.start("--hidden")
        panel.wait_item()
        time.sleep(3)  # past the wait for a tray host
        self.assertFalse(s.state()["visible"])
        self.assertEqual(s.x("xdotool", "search", "--onlyvisible", "--name", "^Brindlewick$"), "")

        # Without a tray host the window waits minimised in the task list.
        alone = self.open_session()
        alone.start_window_manager()
        alone.start("--hidden")
        state = alone.wait_state(lambda st: st["visible"] and st["minimized"],
                                 "the window shown minimised", timeout=15)
        self.assertFalse(state["focused"])


if __name__ == "__main__":
    unittest.main()
