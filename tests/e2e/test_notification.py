"""Notifications of the real shell, received by a notification server of the test's own
on the private session bus."""

import json
import os
import shutil
import subprocess
import unittest
import time
import urllib.parse

from bus_peer import BusPeer, Gio, GLib
from harness import ShellTestCase, wait_for

ICONS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "icons")

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

SERVER_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>"""


class NotificationServer(BusPeer):
    """Owns the notification service's name and records every Notify call as a dict.
    With `answer=False` it takes calls and never answers them."""

    def __init__(self, bus_address, answer=True, capabilities=("body", "sound")):
        self.capabilities = list(capabilities)
        self.calls = []
        self.answer = answer
        self.held = []
        super().__init__(bus_address, NAME, "the notification server")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
        bus.register_object(PATH, info.interfaces[0], self._on_call, None, None)

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            with self.lock:
                self.calls.append({"app": app, "replaces": replaces, "icon": icon,
                                   "summary": summary, "body": body, "actions": actions,
                                   "hints": hints, "timeout": timeout})
                number = len(self.calls)
            if self.answer:
                invocation.return_value(GLib.Variant("(u)", (number,)))
            else:
                self.held.append(invocation)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        else:
            invocation.return_value(None)


    def seen(self):
        with self.lock:
            return list(self.calls)

    def emit(self, signal, signature, args):
        """One of the server's signals, as the owner of its name sends it."""
        self.bus.emit_signal(None, PATH, NAME, signal, GLib.Variant(signature, args))

    def wait_calls(self, count, timeout=20):
        return wait_for(lambda: (lambda c: c if len(c) >= count else None)(self.seen()),
                        timeout, what=f"{count} notifications")


IDENTITY = {"desktop-entry": "com.brindlewick.desktop"}


class NotificationTest(ShellTestCase):
    def start_server(self, **kwargs):
        server = NotificationServer(self.session.bus_address, **kwargs)
        self.addCleanup(server.close)
        return server

    def invoke_page(self, calls):
        query = "?calls=" + urllib.parse.quote(json.dumps(calls))
        # No notification service the machine has installed may answer here.
        return self.open_session(page="invoke.html", query=query, own_bus_services=True)

    def probe_invoke(self, command, args=None):
        """Calls a command as the main window's page and answers its value."""
        s = self.session
        before = s.command(f"invoke {command} {json.dumps(args or {})}")

        def answered():
            for e in s.events()[before:]:
                if e.get("invoked") == command:
                    return e
            return None
        answer = wait_for(answered, 20, what=f"the answer to {command}")
        self.assertIn("value", answer, answer)
        return answer["value"]

    def offer_dunst(self):
        """Debian's dunst as the session's notification service, started by
        the bus on demand, with the product's icon installed in the user's
        icon theme as the package installs it system-wide."""
        s = self.session
        data = s.env["XDG_DATA_HOME"]
        theme = os.path.join(data, "icons", "hicolor")
        os.makedirs(os.path.join(theme, "32x32", "apps"))
        shutil.copy(os.path.join(ICONS, "32x32.png"),
                    os.path.join(theme, "32x32", "apps", "com.brindlewick.desktop.png"))
        shutil.copy("/usr/share/icons/hicolor/index.theme", theme)
        config = os.path.join(s.env["XDG_CONFIG_HOME"], "dunst")
        os.makedirs(config)
        with open(os.path.join(config, "dunstrc"), "w") as f:
            f.write("[global]\nenable_recursive_icon_lookup = true\nicon_theme = hicolor\n")
        pid_file = os.path.join(s.tmp, "dunst.pid")
        program = os.path.join(s.tmp, "start-dunst")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n"
                    f"echo $$ > {pid_file}\n"
                    f"exec env DISPLAY={s.display} HOME={s.tmp} XDG_DATA_HOME={data} "
                    f"XDG_CONFIG_HOME={s.env['XDG_CONFIG_HOME']} /usr/bin/dunst\n")
        os.chmod(program, 0o755)
        with open(os.path.join(s.bus_services, "dunst.service"), "w") as f:
            f.write(f"[D-BUS Service]\nName={NAME}\nExec={program}\n")

        def stop():
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    pid = int(f.read())
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
        self.addCleanup(stop)

    def dunst(self, *args):
        return subprocess.run(["dunstctl", *args], env=self.session.env, capture_output=True,
                              text=True, timeout=10).stdout

    def test_notify_delivers_title_body_and_sound_and_refuses_a_wrong_type(self):
        N = "plugin:notification|"
        s = self.invoke_page([
            [N + "notify", {"options": {}}],
            [N + "notify", {"options": {"title": "A", "body": "B",
                                        "sound": "NSUserNotificationDefaultSoundName"}}],
            [N + "notify", {"options": {"title": "Later", "sound": "bell", "schedule": {
                "at": {"date": "2030-01-01T09:00:00Z"}}}}],
            [N + "notify", {"options": {"title": "G", "groupSummary": "yes"}}],
            [N + "notify", {"options": {"title": "E", "schedule": {
                "every": {"interval": "fortnight", "count": 1}}}}],
            [N + "notify", {}],
            [N + "notify", {"options": "text"}],
            [N + "request_permission", {}],
            [N + "is_permission_granted", {}],
            [N + "get_pending", {}],
            [N + "register_listener", {}],
        ])
        server = self.start_server()
        s.start()
        results = s.reports("invoked")[0]
        self.assertEqual(results[:3], [{"ok": None}] * 3)
        self.assertEqual(results[3], {"err": "invalid args `options` for command `notify`: "
                                      "invalid type for `groupSummary`: expected a boolean, "
                                      "found a string"})
        self.assertEqual(results[4], {"err": "invalid args `options` for command `notify`: "
                                      "unknown every kind 'fortnight'"})
        self.assertEqual(results[5], {"err": "invalid args `options` for command `notify`: "
                                      "command notify missing required key options"})
        self.assertTrue(results[6]["err"].startswith("invalid args `options` for command `notify`"),
                        results[6])
        self.assertEqual(results[7:], [{"ok": "granted"}, {"ok": True},
                                       {"err": "Command get_pending not found"},
                                       {"err": "Command register_listener not found"}])

        calls = server.wait_calls(3)
        time.sleep(0.5)  # a refused call would have been delivered by now
        calls = sorted(server.seen(), key=lambda c: c["summary"])
        common = {"app": "Brindlewick", "replaces": 0, "icon": "com.brindlewick.desktop",
                  "actions": [], "timeout": -1}
        self.assertEqual(calls, [
            dict(common, summary="A", body="B",
                 hints=dict(IDENTITY, **{"sound-name": "message-new-instant"})),
            dict(common, summary="Brindlewick", body="",
                 hints=dict(IDENTITY, **{"suppress-sound": True})),
            dict(common, summary="Later", body="", hints=dict(IDENTITY, **{"sound-name": "bell"})),
        ])

    def test_page_shim_posts_through_notify_and_freezes_the_options(self):
        s = self.open_session(page="notification.html", own_bus_services=True)
        server = self.start_server()
        s.start()
        shim = s.reports("shim")[0]
        self.assertEqual(shim, {
            "permission_at_start": "default",
            "permission_after_load": "granted",
            "enumerable": True,
            "readonly": "Readonly property",
            "permission_after_write": "granted",
            "request": "granted",
            "returned": "object",
            "title": "Hi",
            "frozen": True,
            "title_after_reuse": "Hi",
        })
        calls = server.wait_calls(3)
        time.sleep(0.3)
        self.assertEqual([(c["summary"], c["body"]) for c in server.seen()],
                         [("Hi", "x"), ("Again", "x"), ("Bare", "")])

    def test_a_server_that_reads_markup_gets_the_body_escaped(self):
        text = "a < b & <b>c</b>"
        for capabilities, body in [(["body"], text),
                                   (["body", "body-markup"], "a &lt; b &amp; &lt;b&gt;c&lt;/b&gt;")]:
            with self.subTest(capabilities=capabilities):
                s = self.invoke_page([["plugin:notification|notify",
                                       {"options": {"title": "<i>T</i>", "body": text}}]])
                server = self.start_server(capabilities=capabilities)
                s.start()
                self.assertEqual(s.reports("invoked")[0], [{"ok": None}])
                (call,) = server.wait_calls(1)
                self.assertEqual((call["summary"], call["body"]), ("<i>T</i>", body))

    def server_blocking_case(self, server_kind):
        N = "plugin:notification|"
        calls = [[N + "notify", {"options": {"title": str(i)}}] for i in range(12)]
        calls.append(["plugin:app|version", {}])
        s = self.invoke_page(calls)
        server = None
        if server_kind == "silent":
            server = self.start_server(answer=False)
        s.start()
        results = s.reports("invoked")[0]
        self.assertEqual(results[:12], [{"ok": None}] * 12)
        self.assertIn("ok", results[12])
        return server

    def test_a_missing_server_holds_up_nothing(self):
        self.server_blocking_case("missing")

    def test_permission_follows_the_desktops_server_which_shows_the_products_icon(self):
        N = "plugin:notification|"
        s = self.invoke_page([[N + "is_permission_granted", {}], [N + "request_permission", {}],
                              [N + "notify", {"options": {"title": "Lost"}}]])
        s.start()
        self.assertEqual(s.reports("invoked")[0], [{"ok": False}, {"ok": "denied"}, {"ok": None}])
        failures = wait_for(
            lambda: [line for line in s.stderr_text().splitlines()
                     if line.startswith("notification: ")],
            what="the failed delivery on standard error")
        self.assertEqual(failures, [
            "notification: a notification was not delivered: "
            "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
            "The name org.freedesktop.Notifications was not provided by any .service files"])

        self.offer_dunst()
        self.assertIs(self.probe_invoke(N + "is_permission_granted"), True)
        self.assertEqual(self.probe_invoke(N + "request_permission"), "granted")
        self.assertIsNone(self.probe_invoke(N + "notify", {"options": {"title": "Found",
                                                                        "body": "x"}}))
        wait_for(lambda: "displayed: 1" in self.dunst("count"), what="dunst to show it")
        self.dunst("close-all")
        history = wait_for(lambda: json.loads(self.dunst("history") or "null")["data"][0],
                           what="dunst's history")
        (shown,) = [{key: value["data"] for key, value in entry.items()} for entry in history]
        self.assertEqual((shown["appname"], shown["summary"], shown["body"]),
                         ("Brindlewick", "Found", "x"))
        self.assertTrue(shown["icon_path"].endswith("/hicolor/32x32/apps/com.brindlewick.desktop.png"),
                        shown["icon_path"])
        self.assertEqual(s.stderr_text().count("notification: "), 1, "dunst took it")

    def test_a_server_that_never_answers_holds_up_nothing(self):
        server = self.server_blocking_case("silent")
        # Twelve unanswered deliveries are all under way at once: none waits
        # for the answer to another.
        self.assertEqual(sorted(int(c["summary"]) for c in server.wait_calls(12, timeout=4)),
                         list(range(12)))


if __name__ == "__main__":
    unittest.main()
