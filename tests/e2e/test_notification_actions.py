"""Clicks, buttons and closes of the shell's notifications reaching the page that sent them,
with Debian's dunst as the notification server and a bus monitor watching the calls."""

import json
import os
import stat
import subprocess
import time
import unittest

from bus_peer import Gio, GLib
from bus_peer import BusPeer
from harness import ShellTestCase, wait_for
from test_notification import NotificationServer, NotificationTest
from test_page_keeping import Recorder
from test_tray import Panel


class BusMonitor:
    """dbus-monitor on the session's bus, for the notification server's traffic."""

    def __init__(self, session):
        self.path = os.path.join(session.tmp, "monitor.txt")
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", session.bus_address,
             "interface='org.freedesktop.Notifications'"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        session.procs.append(self.proc)

    def text(self):
        self.out.flush()
        with open(self.path) as f:
            return f.read()


class NotificationActionTest(NotificationTest):
    def click_page(self, query=""):
        s = self.open_session(page="notification_click.html", query=query, own_bus_services=True)
        return s

    def with_dunst(self, choose=None):
        """The page's session with dunst, a tray host (so that closing hides
        the window) and a bus monitor. `choose` is the action label that
        dunst's context menu picks, through a dmenu of the test's own."""
        s = self.click_page()
        self.offer_dunst()
        if choose:
            menu = os.path.join(s.tmp, "pick")
            with open(menu, "w") as f:
                f.write(f"#!/bin/sh\ngrep -m1 '{choose}'\n")
            os.chmod(menu, stat.S_IRWXU)
            with open(os.path.join(s.env["XDG_CONFIG_HOME"], "dunst", "dunstrc"), "a") as f:
                f.write(f"dmenu = {menu}\n")
        monitor = BusMonitor(s)
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        s.start()
        panel.wait_item()
        self.assertEqual(s.reports("permission")[0],
                         {"shim": "granted", "query": "granted", "bridge": True})
        self.assertEqual(s.reports("show")[0], {"tag": "conversation-7"})
        wait_for(lambda: "displayed: 1" in self.dunst("count"), what="dunst to show it")
        s.close_until("hidden", "the window hidden in the tray")
        return s, monitor

    def test_a_click_in_dunst_brings_the_hidden_window_forward_and_the_page_gets_it(self):
        s, monitor = self.with_dunst()
        self.dunst("action", "0")
        s.wait_state(lambda st: st["visible"] and st["focused"] and not st["minimized"],
                     "the window shown and focused")
        self.assertEqual(s.reports("click")[0], {"action": "", "tag": "conversation-7",
                                                 "data": {"conversation": 7}, "reply": None})
        s.reports("listener")
        # dunst closes a notification it has acted on; the page hears its reason.
        self.assertIn(s.reports("close")[0]["reason"], (1, 2))
        seen = monitor.text()
        monitor.out.close()
        self.assertIn('string "default"', seen)
        self.assertIn("member=ActionInvoked", seen)

    def test_an_action_button_chosen_in_dunst_reaches_the_page_with_its_id(self):
        s, _ = self.with_dunst(choose="Archive")
        self.dunst("context")
        self.assertEqual(s.reports("click")[0], {"action": "archive", "tag": "conversation-7",
                                                 "data": {"conversation": 7}, "reply": None})
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")

    def test_a_server_without_actions_gets_none_and_no_other_peer_can_click(self):
        s = self.click_page()
        server = self.start_server(capabilities=("body",))
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        s.start()
        panel.wait_item()
        (call,) = server.wait_calls(1)
        self.assertEqual(call["actions"], [])
        s.reports("show")
        s.close_until("hidden", "the window hidden in the tray")

        # Another peer of the bus sends the server's signals for the same id.
        stranger = Gio.DBusConnection.new_for_address_sync(
            s.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.addCleanup(stranger.close_sync, None)
        stranger.emit_signal(None, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (1, "default")))
        stranger.flush_sync(None)
        # The real server's close comes after it and is the page's next event.
        server.emit("NotificationClosed", "(uu)", (1, 3))
        self.assertEqual(s.reports("close")[0], {"reason": 3})
        self.assertEqual([r for r in s.server.snapshot() if r.get("kind") == "click"], [])
        self.assertFalse(s.state()["visible"])

    def test_without_a_server_every_permission_answer_is_denied(self):
        s = self.click_page(query="?send=no")
        s.start()
        # The engine reports a refusal to page queries as "prompt", never "denied",
        # whatever the shell answers it; the shell answers it with a refusal.
        self.assertEqual(s.reports("permission")[0],
                         {"shim": "denied", "query": "prompt", "bridge": False})


FILE_MANAGER_XML = """<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>"""


class FileManager(BusPeer):
    """A stand-in file manager that records the items it is asked to show."""

    def __init__(self, bus_address):
        self.shown = []
        super().__init__(bus_address, "org.freedesktop.FileManager1", "the file manager")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML)
        bus.register_object("/org/freedesktop/FileManager1", info.interfaces[0], self._on_call,
                            None, None)

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        with self.lock:
            self.shown.append(parameters.unpack()[0])
        invocation.return_value(None)


def report_file(handler):
    body = b"report\n"
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Disposition", 'attachment; filename="report.txt"')
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class DownloadActionTest(ShellTestCase):
    def test_a_finished_download_opens_or_shows_the_file_in_its_folder(self):
        s = self.open_session(page="links.html", routes={"/files/report.txt": report_file})
        recorder = Recorder(s.tmp, types=["text/plain", "inode/directory"])
        server = NotificationServer(s.bus_address, capabilities=("body", "actions"))
        self.addCleanup(server.close)
        files = FileManager(s.bus_address)
        self.addCleanup(files.close)
        s.start()
        wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "load"],
                 what="the page to load")
        # Downloads start only on the user's own activation of the link.
        s.command("eval document.getElementById('download').focus()")
        time.sleep(0.3)
        s.x("xdotool", "windowfocus", "--sync", s.window_id())
        s.x("xdotool", "key", "--clearmodifiers", "Return")
        (call,) = server.wait_calls(1)
        self.assertEqual(call["summary"], "Download finished")
        self.assertEqual(call["actions"], ["open", "Open", "show-in-folder", "Show in Folder"])
        folder = os.path.join(s.tmp, "Downloads")
        self.assertEqual(os.listdir(folder), ["report.txt"])
        uri = "file://" + os.path.join(folder, "report.txt")

        server.emit("ActionInvoked", "(us)", (1, "open"))
        # The handler takes local files by path.
        path = os.path.join(folder, "report.txt")
        self.assertEqual(recorder.wait(1), [path])
        server.emit("ActionInvoked", "(us)", (1, "show-in-folder"))
        wait_for(lambda: files.shown, what="the file manager to be asked")
        self.assertEqual(files.shown, [[uri]])
        # Without a file manager the folder goes to the folder's handler.
        files.close()
        server.emit("ActionInvoked", "(us)", (1, "show-in-folder"))
        self.assertEqual(recorder.wait(2), [path, folder])


if __name__ == "__main__":
    unittest.main()
