"""The page's client library (client/) in the real shell: a page that imports
it as plain ES modules drives the shell's commands, events and channels."""

import subprocess

from harness import ShellTestCase
from test_notification import NotificationServer

REFUSED_WINDOW_STATE = "Command plugin:window-state|save_window_state not allowed by ACL"
SHORTCUT = {"shortcut": "shift+super+KeyK", "id": ((512 + 8192) << 16) + 29}


def shell_error(text, command):
    return {"err": {"shell": text, "command": command}}


class ClientTest(ShellTestCase):
    page = "client.html"

    def test_the_library_reaches_every_service_and_brings_back_events(self):
        s = self.open_session(page=self.page, own_bus_services=True)
        server = NotificationServer(s.bus_address)
        self.addCleanup(server.close)
        s.start()
        (r,) = s.reports("ready")
        self.assertIs(r["inside"], True)
        self.assertEqual(r["version"], {"ok": "0.1.0"})
        self.assertEqual(r["name"], {"ok": "Brindlewick"})
        self.assertEqual(r["identifier"], {"ok": "com.brindlewick.desktop"})
        self.assertEqual(r["badge"], {"ok": None})
        self.assertEqual(r["badge_string"]["err"]["command"], "set_badge")
        self.assertTrue(r["badge_string"]["err"]["shell"].startswith(
            "invalid args `count` for command `set_badge`: "), r["badge_string"])
        self.assertEqual(r["granted"], {"ok": True})
        self.assertEqual(r["permission"], {"ok": "granted"})
        self.assertEqual(r["notify"], {"ok": None})
        self.assertEqual([c["summary"] for c in server.wait_calls(1)], ["Client"])
        self.assertTrue(r["notify_bad"]["err"]["shell"].startswith(
            "invalid args `options` for command `notify`: "), r["notify_bad"])
        self.assertEqual(r["current"], {"ok": None})
        self.assertEqual(r["window_state"],
                         shell_error(REFUSED_WINDOW_STATE, "plugin:window-state|save_window_state"))
        # The test shell runs outside a bundle folder.
        self.assertEqual(r["update"], shell_error(
            "Failed to determine updater package extract path.", "plugin:updater|check"))
        self.assertGreater(r["size"]["ok"]["width"], 0)
        self.assertGreater(r["size"]["ok"]["height"], 0)
        self.assertEqual(r["visible"], {"ok": True})
        self.assertCountEqual(r["echoes"], [
            ["listen", "client://echo", {"n": 1}], ["once", {"n": 1}],
            ["listen", "client://echo", {"n": 2}]])
        self.assertEqual(r["bad_event"], shell_error(
            "invalid args `event` for command `listen`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.",
            "plugin:event|listen"))
        self.assertEqual(r["shortcut"], {"ok": None})
        self.assertEqual(r["registered"], {"ok": True})
        self.assertEqual(r["bad_shortcut"], shell_error(
            "Found empty token while parsing hotkey: Shift+", "plugin:global-shortcut|register"))

        # A press and release reach the handler given to register.
        subprocess.run(["xdotool", "key", "super+shift+k"], env=s.env, check=True, timeout=10)
        self.assertEqual(s.reports("shortcut", 2),
                         [dict(SHORTCUT, state="Pressed"), dict(SHORTCUT, state="Released")])

        # A link from a second launch reaches onOpenUrl; getCurrent then answers it.
        second = s.launch("brindlewick://demo/hello")
        self.assertEqual(second.returncode, 0, second.stderr)
        (opened,) = s.reports("open_url")
        self.assertEqual(opened, {"urls": ["brindlewick://demo/hello"],
                                  "current": ["brindlewick://demo/hello"]})

        # Unregistering ends the shortcut's channel, and the page keeps no handler for it.
        s.command("emit client://unregister null")
        (unregistered,) = s.reports("unregistered")
        self.assertEqual(unregistered, {"unregistered": {"ok": None}, "released": 1,
                                        "registered": {"ok": False}})


if __name__ == "__main__":
    import unittest
    unittest.main()
