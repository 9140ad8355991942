"""The unread count of the real shell on the launchers' entry (the LauncherEntry signal) and
drawn on the tray icon's pixmaps."""

import os
import shutil
import subprocess
import time
import unittest

from bus_peer import BusPeer, Gio
from harness import ShellTestCase, wait_for
from test_tray import Panel

ENTRY = "com.canonical.Unity.LauncherEntry"
# The page's own call of set_badge, as the probe evaluates it in the page.
SET_BADGE = "window.__BRINDLEWICK__.invoke('set_badge', {count: %d})"
URI = "application://com.brindlewick.desktop.desktop"


def visible(argb):
    """The pixels of an ARGB pixmap as they show: colour counts only where alpha is not 0."""
    data = bytes(argb)
    return b"".join(data[i:i + 4] if data[i] else b"\0\0\0\0" for i in range(0, len(data), 4))


class Launcher(BusPeer):
    """A dock on the bus: owns `name` and records every LauncherEntry Update."""

    def __init__(self, bus_address, name="com.canonical.Unity"):
        self.updates = []
        super().__init__(bus_address, name, "the launcher")

    def export(self, bus):
        bus.signal_subscribe(None, ENTRY, "Update", None, None, Gio.DBusSignalFlags.NONE,
                             self._on_update)

    def _on_update(self, bus, sender, path, interface, signal, parameters):
        uri, properties = parameters.unpack()
        with self.lock:
            self.updates.append((uri, properties.get("count"), properties.get("count-visible")))

    def seen(self):
        with self.lock:
            return list(self.updates)

    def wait_last(self, update):
        """Waits until the last update is `update`; a launcher may hear one twice."""
        return wait_for(lambda: self.seen() and self.seen()[-1] == update,
                        what=f"the launcher update {update}")


class BadgeTest(ShellTestCase):
    def test_the_count_reaches_launchers_and_the_tray_pixmaps_and_asks_for_attention(self):
        s = self.open_session(page="basic.html")
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        launcher = Launcher(s.bus_address)
        self.addCleanup(launcher.close)
        s.start()
        item = panel.wait_item()
        plain = panel.item_property(item, "IconPixmap")
        wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "load"],
                 what="the page to load")

        def badge(count):
            wanted = f"Brindlewick \u2014 {count} unread" if count > 0 else "Brindlewick"
            s.command(f"eval {SET_BADGE % count}")
            wait_for(lambda: panel.item_property(item, "ToolTip")[2] == wanted,
                     what=f"set_badge {count}")

        s.close_until("hidden", "the window hidden in the tray")
        badge(3)
        launcher.wait_last((URI, 3, True))
        three = panel.item_property(item, "IconPixmap")
        self.assertEqual(sorted(w for w, h, _ in three), [16, 22, 24, 32, 48, 64])
        self.assertNotEqual([bytes(p) for w, _, p in three if w == 32],
                            [bytes(p) for _, _, p in plain])
        self.assertEqual(panel.item_property(item, "Status"), "NeedsAttention")
        self.assertEqual(panel.item_property(item, "ToolTip")[2], "Brindlewick \u2014 3 unread")

        badge(150)
        over = panel.item_property(item, "IconPixmap")
        self.assertNotEqual([bytes(p) for *_, p in over], [bytes(p) for *_, p in three])
        # Past 99 the mark reads "99+" whatever the count.
        badge(1000)
        self.assertEqual([bytes(p) for *_, p in panel.item_property(item, "IconPixmap")],
                         [bytes(p) for *_, p in over])

        s.command("show")
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown")
        wait_for(lambda: panel.item_property(item, "Status") == "Active",
                 what="the item back to Active")
        badge(0)
        launcher.wait_last((URI, 0, False))
        self.assertEqual(sorted({u[1] for u in launcher.seen()}), [0, 3, 150, 1000])
        cleared = panel.item_property(item, "IconPixmap")
        self.assertEqual([visible(p) for w, _, p in cleared if w == 32],
                         [visible(p) for _, _, p in plain])

        # A launcher that comes later hears the count at once.
        badge(5)
        late = Launcher(s.bus_address, "net.launchpad.plank")
        self.addCleanup(late.close)
        late.wait_last((URI, 5, True))


def red_pixels(session, path):
    """How many strongly red pixels the bottom strip of the screen (the dock) holds."""
    out = subprocess.run(["convert", path, "-gravity", "south", "-crop", "100%x12%+0+0",
                          "+repage", "-fx", "(r>0.7 && g<0.35 && b<0.35) ? 1 : 0",
                          "-format", "%[fx:mean*w*h]", "info:"],
                         env=session.env, capture_output=True, text=True, timeout=30)
    return float(out.stdout or 0)


class PlankTest(ShellTestCase):
    def test_plank_shows_the_count_on_the_shells_item(self):
        s = self.session
        data = s.env["XDG_DATA_HOME"]
        entry = os.path.join(data, "applications", "com.brindlewick.desktop.desktop")
        os.makedirs(os.path.dirname(entry), exist_ok=True)
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Brindlewick\nExec=brindlewick\n"
                    "Icon=utilities-terminal\n")
        launchers = os.path.join(s.env["XDG_CONFIG_HOME"], "plank", "dock1", "launchers")
        os.makedirs(launchers)
        with open(os.path.join(launchers, "brindlewick.dockitem"), "w") as f:
            f.write(f"[PlankDockItemPreferences]\nLauncher=file://{entry}\n")
        s.start_window_manager()
        plank = subprocess.Popen(["plank"], env=s.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        s.procs.append(plank)
        s.start()
        wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "load"],
                 what="the page to load")
        wait_for(lambda: "net.launchpad.plank" in s.x(
            "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"), what="plank on the bus")
        before = os.path.join(s.tmp, "before.png")
        after = os.path.join(s.tmp, "after.png")
        # The window goes to the task list, so that it covers nothing of the dock.
        s.command("close")
        s.wait_state(lambda st: st["minimized"], "the window minimised")
        time.sleep(1)
        s.screenshot(before)
        s.command("eval " + SET_BADGE % 7)
        wait_for(lambda: (s.screenshot(after), red_pixels(s, after))[1] > red_pixels(s, before) + 20,
                 timeout=30, interval=0.5, what="plank to draw the count")
        kept = os.environ.get("BRINDLEWICK_SCREENSHOT_DIR")
        if kept:
            shutil.copy(after, os.path.join(kept, "plank-count.png"))
        s.command("eval " + SET_BADGE % 0)
        wait_for(lambda: (s.screenshot(after), red_pixels(s, after))[1] <= red_pixels(s, before) + 5,
                 timeout=15, interval=0.5, what="plank to clear the count")


if __name__ == "__main__":
    unittest.main()
