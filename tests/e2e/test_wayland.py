"""The real shell on a Wayland session with no X server: KWin without a screen, the
desktop portal with KDE's backend, keys pressed through KWin's fake input."""

import json
import os
import subprocess
import sys
import textwrap
import threading
import time
import unittest
import urllib.parse

from bus_peer import BusPeer, Gio, GLib
from harness import Session, TEST_SHELL, wait_for
from test_notification import NotificationServer
from test_tray import Panel

WAYLAND_KEYS = os.environ.get("BRINDLEWICK_WAYLAND_KEYS") or os.path.join(
    os.path.dirname(TEST_SHELL), "wayland_keys")

# Linux input event codes.
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_K = 29, 42, 37

SHORTCUT = "Control+Shift+K"
CANONICAL = "shift+control+KeyK"
SHORTCUT_ID = ((8 + 512) << 16) + 29

FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y",
          "maximized", "visible", "decorated", "fullscreen"]


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False):
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, True, True,
                             False]))


PORTAL_XML = """<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>"""


# A program of the desktop with a window of its own, which takes the keyboard
# when it is shown. For each line on its input it asks the compositor, through
# GTK's launch context, for an activation token for a launch, as a desktop's
# launcher does for a link clicked in it, and prints it.
FOCUSED_PROGRAM = textwrap.dedent("""
    import sys
    sys.path.append("/usr/lib/python3/dist-packages")
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gio, GLib, Gtk
    window = Gtk.Window(title="Other program")
    window.set_default_size(400, 300)
    window.connect("notify::is-active", lambda *_: print(
        "active" if window.is_active() else "inactive", flush=True))
    program = Gio.AppInfo.create_from_commandline(
        "brindlewick", None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)

    def on_input(*_):
        if not sys.stdin.readline():
            Gtk.main_quit()
            return False
        context = window.get_display().get_app_launch_context()
        print("token", context.get_startup_notify_id(program, []), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    window.show_all()
    Gtk.main()
""")


class FocusedProgram:
    """FOCUSED_PROGRAM running on the session's display."""

    def __init__(self, env):
        self.lines = []
        self.process = subprocess.Popen([sys.executable, "-c", FOCUSED_PROGRAM], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def wait_active(self):
        wait_for(lambda: self.lines and self.lines[-1] == "active", 20,
                 what="the other program's window to take the keyboard")

    def token(self):
        count = len(self.lines)
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        line = wait_for(lambda: next((l for l in self.lines[count:] if l.startswith("token ")),
                                     None), 10, what="an activation token")
        return line.removeprefix("token ")

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class DecliningPortal(BusPeer):
    """A desktop portal whose user declines every new session: it answers
    CreateSession's request with the response code 1."""

    def __init__(self, bus_address):
        super().__init__(bus_address, "org.freedesktop.portal.Desktop", "the portal")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
        bus.register_object("/org/freedesktop/portal/desktop", info.interfaces[0],
                            self._on_call, None, None)

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        (options,) = parameters.unpack()
        request = ("/org/freedesktop/portal/desktop/request/"
                   + sender[1:].replace(".", "_") + "/" + options["handle_token"])
        invocation.return_value(GLib.Variant("(o)", (request,)))
        bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (1, {})))


class WaylandTest(unittest.TestCase):
    def open_session(self, **kwargs):
        s = Session(wayland=True, **kwargs)
        self.addCleanup(s.close)
        self.session = s
        return s

    # Pages and commands.
    def run_command(self, command, args):
        """Has the shortcut page run `command` and returns its outcome."""
        s = self.session
        before = len(s.server.snapshot())
        s.command("emit do " + json.dumps({"command": command, "args": args}))
        found = wait_for(lambda: [r["data"] for r in s.server.snapshot()[before:]
                                  if r.get("kind") == "done"], 70, what=f"{command} to answer")
        return found[0]

    def shortcut_events(self):
        return [r["data"]["event"] for r in self.session.server.snapshot()
                if r.get("kind") == "shortcut"]

    def press_shortcut(self):
        subprocess.run([WAYLAND_KEYS, f"down:{KEY_LEFTCTRL}", f"down:{KEY_LEFTSHIFT}",
                        f"down:{KEY_K}", "wait:50", f"up:{KEY_K}", f"up:{KEY_LEFTSHIFT}",
                        f"up:{KEY_LEFTCTRL}"], env=self.session.env, check=True, timeout=10)

    # The state file.
    def state_path(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], "com.brindlewick.desktop",
                            ".window-state.json")

    def write_state(self, table):
        os.makedirs(os.path.dirname(self.state_path()), exist_ok=True)
        with open(self.state_path(), "w") as f:
            json.dump(table, f)

    def read_state(self):
        with open(self.state_path()) as f:
            return json.load(f)

    def test_the_shell_shows_its_page_answers_the_bridge_and_reaches_panel_and_notifications(self):
        calls = [["set_badge", {"count": 3}],
                 ["plugin:notification|notify", {"options": {"title": "A", "body": "B"}}]]
        s = self.open_session(page="invoke.html",
                              query="?calls=" + urllib.parse.quote(json.dumps(calls)))
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        server = NotificationServer(s.bus_address)
        self.addCleanup(server.close)
        s.start()
        self.assertEqual(s.reports("invoked")[0], [{"ok": None}, {"ok": None}])
        state = s.wait_state(lambda st: st["visible"], "the window to show")
        self.assertEqual(state["inner"], [1200, 820])
        self.assertEqual(state["title"], "Brindlewick")

        item = panel.wait_item()
        wait_for(lambda: panel.item_property(item, "ToolTip")[2] == "Brindlewick \u2014 3 unread",
                 what="the badge in the tooltip")
        call = server.wait_calls(1)[0]
        self.assertEqual((call["summary"], call["body"]), ("A", "B"))
        self.assertNotIn("DISPLAY", s.env)

    def test_window_state_restores_the_size_and_keeps_the_saved_position(self):
        s = self.open_session()
        self.write_state({"main": record(1000, 700, 123, 77, 11, 22)})
        s.start()
        state = s.wait_state(lambda st: st["visible"] and st["inner"] == [1000, 700],
                             "the saved size")
        self.assertFalse(state["maximized"])
        s.command("resize 1100 750")
        s.wait_state(lambda st: st["inner"] == [1100, 750], "the new size")
        s.command("quit")
        self.assertEqual(s.wait_exit(), 0)
        # The size is the session's; the place is the one an X11 session saved.
        # The shell writes its records in logical pixels and says so.
        self.assertEqual(self.read_state(),
                         {"main": dict(record(1100, 750, 123, 77, 11, 22), unit="logical")})

        # Saved maximized: maximized again.
        self.write_state({"main": record(1000, 700, 123, 77, 11, 22, maximized=True)})
        s.stderr.close()
        os.remove(os.path.join(s.probe, "events.log"))
        s.start()
        s.wait_state(lambda st: st["maximized"], "the window to be maximized")

    def test_a_second_launch_hands_over_and_its_activation_token_brings_the_window_forward(self):
        s = self.open_session(page="deep_link.html")
        s.start()
        s.reports("listening")
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window to take the keyboard")

        def other_program_in_front():
            program = FocusedProgram(s.env)
            self.addCleanup(program.close)
            program.wait_active()
            s.wait_state(lambda st: not st["focused"], "the shell's window to lose the keyboard")
            return program

        def launch(link, **tokens):
            env = {k: v for k, v in s.env.items()
                   if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
            second = s.launch(link, env=dict(env, **tokens))
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stderr, b"")
            wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "new_url"
                              and r["data"]["payload"] == [link]], 20, what=f"{link} delivered")

        # Without a token the compositor keeps the keyboard where the user
        # has it: the link arrives and the window stays behind.
        program = other_program_in_front()
        launch("brindlewick://no-token")
        time.sleep(1.0)
        self.assertFalse(s.state()["focused"])
        program.close()

        # With the token of the program the link was clicked in, the window
        # comes forward. Desktops hand it over as XDG_ACTIVATION_TOKEN; GLib
        # before 2.76 (Debian 12's) gives a Wayland launch only DESKTOP_STARTUP_ID.
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable):
                program = other_program_in_front()
                token = program.token()
                self.assertNotEqual(token, "")
                launch(f"brindlewick://with-{variable.lower()}", **{variable: token})
                s.wait_state(lambda st: st["visible"] and st["focused"],
                             "the window brought forward")
                program.close()
        self.assertIsNone(s.shell.poll())

    def test_a_shortcut_fires_on_real_key_presses_through_the_portal_and_stops_after_unregister(self):
        s = self.open_session(page="shortcut.html",
                              query="?shortcuts=" + urllib.parse.quote(json.dumps([SHORTCUT])))
        s.start()
        self.assertEqual(s.reports("registered")[0], {"ok": None})
        pressed = {"shortcut": CANONICAL, "id": SHORTCUT_ID, "state": "Pressed"}
        released = dict(pressed, state="Released")

        self.press_shortcut()
        events = wait_for(lambda: (lambda e: e if len(e) >= 2 else None)(self.shortcut_events()),
                          10, what="the press and the release")
        self.assertEqual(events, [pressed, released])
        # KDE's portal keeps the binding where the user may change it.
        stored = os.path.join(s.env["XDG_CONFIG_HOME"], "kglobalshortcutsrc")

        def stored_binding():
            if os.path.exists(stored):
                with open(stored) as f:
                    return "control+shift+KeyK=Ctrl+Shift+K" in f.read()
            return False
        wait_for(stored_binding, what="the binding in KDE's settings")

        self.assertEqual(self.run_command("plugin:global-shortcut|register",
                                          {"shortcuts": ["Shift+Control+K"],
                                           "handler": "channel"}),
                         {"err": "HotKey already registered: " + CANONICAL})

        self.assertEqual(self.run_command("plugin:global-shortcut|unregister",
                                          {"shortcuts": [SHORTCUT]}), {"ok": None})
        self.press_shortcut()
        time.sleep(1.0)
        self.assertEqual(len(self.shortcut_events()), 2)
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": SHORTCUT}), {"ok": False})

        self.assertEqual(self.run_command("plugin:global-shortcut|register",
                                          {"shortcuts": [SHORTCUT], "handler": "new channel"}),
                         {"ok": None})
        self.press_shortcut()
        events = wait_for(lambda: (lambda e: e if len(e) >= 4 else None)(self.shortcut_events()),
                          10, what="the press and the release after registering again")
        self.assertEqual(events[2:], [pressed, released])

    def test_a_declined_request_fails_with_the_reason(self):
        s = self.open_session(page="shortcut.html", portal=False,
                              query="?shortcuts=" + urllib.parse.quote(json.dumps([SHORTCUT])))
        portal = DecliningPortal(s.bus_address)
        self.addCleanup(portal.close)
        s.start()
        self.assertEqual(s.reports("registered")[0],
                         {"err": "Unable to register hotkey: the user declined the shortcuts"})
        self.assertEqual(self.run_command("plugin:global-shortcut|is_registered",
                                          {"shortcut": SHORTCUT}), {"ok": False})


if __name__ == "__main__":
    unittest.main()
