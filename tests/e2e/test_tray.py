"""The tray icon of the real shell, seen by a panel on the test's private session bus."""

import json
import os
import unittest
import urllib.parse

from bus_peer import CALL_TIMEOUT_MS, BusPeer, Gio, GLib
from harness import ShellTestCase, wait_for

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""


def unread(count):
    return f"Brindlewick \u2014 {count} unread"


class Panel(BusPeer):
    """Plays the desktop's panel: owns the watcher name, collects the items that
    register with it and every tooltip an item announces, and calls items as a
    panel does. Its bus is served by a GLib main loop on a thread of its own."""

    def __init__(self, bus_address, host=True):
        self.items = []
        self.tooltips = []
        self.host = host
        super().__init__(bus_address, WATCHER, "the panel")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", info.interfaces[0],
                            self._on_call, self._on_get, None)
        bus.signal_subscribe(None, PROPERTIES, "PropertiesChanged", ITEM_PATH, None,
                             Gio.DBusSignalFlags.NONE, self._on_changed)

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            with self.lock:
                self.items.append((sender, parameters.unpack()[0]))
        invocation.return_value(None)

    def _on_get(self, bus, sender, path, interface, name):
        with self.lock:
            items = [service for _, service in self.items]
            host = self.host
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", host),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    def _on_changed(self, bus, sender, path, interface, signal, parameters):
        changed_interface, changed, _ = parameters.unpack()
        if changed_interface == ITEM and "ToolTip" in changed:
            with self.lock:
                self.tooltips.append(changed["ToolTip"][2])


    def set_host(self, present):
        """A host that shows items comes or goes, as the watcher announces it."""
        with self.lock:
            self.host = present
        signal = "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered"
        self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, signal, None)

    # What the panel has seen.
    def wait_item(self, timeout=20):
        """The bus name of the first item that registered."""
        def registered():
            with self.lock:
                return self.items[0][1] if self.items else None
        return wait_for(registered, timeout, what="an item to register with the watcher")

    def seen_tooltips(self):
        with self.lock:
            return list(self.tooltips)

    # Calls into an item.
    def call(self, service, path, interface, method, args=None, signature=None):
        reply = self.bus.call_sync(service, path, interface, method,
                                   GLib.Variant(signature, args) if signature else None, None,
                                   Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return reply.unpack() if reply else None

    def item_property(self, service, name):
        return self.call(service, ITEM_PATH, PROPERTIES, "Get", (ITEM, name), "(ss)")[0]

    def activate(self, service):
        self.call(service, ITEM_PATH, ITEM, "Activate", (0, 0), "(ii)")

    def menu(self, service):
        """The item's menu as (dbusmenu id, label, enabled) per entry."""
        path = self.item_property(service, "Menu")
        _, (_, _, children) = self.call(service, path, MENU, "GetLayout", (0, -1, []), "(iias)")
        return [(child_id, props.get("label"), props.get("enabled", True))
                for child_id, props, _ in children]

    def click(self, service, label):
        path = self.item_property(service, "Menu")
        entry = next(e for e in self.menu(service) if e[1] == label)
        self.call(service, path, MENU, "Event",
                  (entry[0], "clicked", GLib.Variant("i", 0), 0), "(isvu)")


def bus_names(bus_address):
    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        (names,) = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "ListNames", None, None,
                                 Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()
        return names
    finally:
        bus.close_sync(None)


class TrayTest(ShellTestCase):
    def open_panel(self):
        panel = Panel(self.session.bus_address)
        self.addCleanup(panel.close)
        return panel

    def page_reports(self, kind):
        return [r for r in self.session.server.snapshot() if r.get("kind") == kind]

    def test_panel_sees_tooltip_icon_and_menu_and_activate_brings_the_window_back(self):
        panel = self.open_panel()
        s = self.session.start()
        item = panel.wait_item()
        self.assertEqual(panel.item_property(item, "Id"), "main")
        self.assertEqual(panel.item_property(item, "ToolTip")[2], "Brindlewick")
        pixmaps = panel.item_property(item, "IconPixmap")
        self.assertEqual([(w, h, len(data)) for w, h, data in pixmaps], [(32, 32, 32 * 32 * 4)])
        self.assertEqual([(label, enabled) for _, label, enabled in panel.menu(item)],
                         [("Open Brindlewick", True), ("Start at Login", True), ("Quit", True)])

        s.command("close")
        s.wait_state(lambda st: not st["visible"], "the window to hide")
        panel.activate(item)
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")

    def test_show_item_brings_back_the_hidden_window_with_its_page(self):
        panel = self.open_panel()
        s = self.session.start()
        item = panel.wait_item()
        token = wait_for(lambda: self.page_reports("load"), what="the page to load")[0]["token"]

        s.command("close")
        s.wait_state(lambda st: not st["visible"], "the window to hide")
        panel.click(item, "Open Brindlewick")
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")
        shown = wait_for(lambda: [r for r in self.page_reports("visibility")
                                  if r["visibility"] == "visible"],
                         what="the page to see itself visible again")
        self.assertEqual(shown[-1]["token"], token, "the page must not have been reloaded")
        self.assertEqual(len(self.page_reports("load")), 1)
        self.assertIsNone(s.shell.poll())

    def test_quit_item_ends_the_shell_with_status_zero_after_the_exit_event(self):
        panel = self.open_panel()
        s = self.session.start()
        item = panel.wait_item()
        try:
            panel.click(item, "Quit")
        except GLib.Error:
            pass  # the shell may be gone before its answer arrives
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.events()[-1], {"event": "exit", "status": 0})

    def test_a_panel_that_appears_after_the_shell_still_gets_the_item(self):
        s = self.session.start()
        # The tray is on the bus once the item's own name is.
        name = wait_for(lambda: next((n for n in bus_names(s.bus_address)
                                      if n.startswith(ITEM + "-")), None),
                        what="the tray's name on the bus")
        panel = self.open_panel()
        self.assertEqual(panel.wait_item(), name)
        self.assertEqual(panel.item_property(name, "ToolTip")[2], "Brindlewick")

    def test_without_a_session_bus_the_shell_stops_with_the_setup_error(self):
        s = self.session
        s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.tmp, "no-bus")
        s.start(wait_ready=False)
        self.assertNotEqual(s.wait_exit(), 0)
        lines = s.stderr_text().splitlines()
        fatal = [line for line in lines if line.startswith("Failed to setup app: ")]
        self.assertEqual(len(fatal), 1, lines)
        self.assertTrue(fatal[0].startswith(
            "Failed to setup app: cannot connect to the session D-Bus: "), fatal[0])
        self.assertNotIn("exit", [e.get("event") for e in s.events()])

    def test_set_badge_from_the_page_sets_the_tooltip(self):
        calls = [
            ["set_badge", {"count": 3}],
            ["set_badge", {"count": 0}],
            ["set_badge", {"count": 1000}],
            ["set_badge", {"count": 1}],
            ["set_badge", {"count": -5}],
            ["set_badge", {"count": 1}],
            ["set_badge", {"count": "3"}],
            ["set_badge", {"count": None}],
            ["set_badge", {}],
            ["set_badge", {"count": 2 ** 63}],
        ]
        query = "?calls=" + urllib.parse.quote(json.dumps(calls))
        s = self.open_session(page="invoke.html", query=query)
        panel = self.open_panel()
        s.start()
        item = panel.wait_item()
        results = s.reports("invoked")[0]
        self.assertEqual(results[:6], [{"ok": None}] * 6)
        for result in results[6:]:
            self.assertTrue(result.get("err", "").startswith(
                "invalid args `count` for command `set_badge`: "), result)
        expected = [unread(3), "Brindlewick", unread(1000), unread(1), "Brindlewick", unread(1)]
        wait_for(lambda: len(panel.seen_tooltips()) >= len(expected),
                 what="the tooltip announcements")
        self.assertEqual(panel.seen_tooltips(), expected)
        self.assertEqual(panel.item_property(item, "ToolTip")[2], unread(1))


if __name__ == "__main__":
    unittest.main()
