"""Calls and site permissions in the real shell: the engine's mock camera and
microphone (the test variant's switch), the prompt a click brings, Allow,
Deny and "Remember this decision", the reset in Site Permissions, frames of
other sites, the location from a test position, sharing the screen through a
stand-in of the desktop portal, and the window title while a device is in use."""

import json
import os
import subprocess
import time
import unittest

from bus_peer import BusPeer, Gio, GLib
from harness import Session, ShellTestCase, wait_for

PERMISSIONS_FILE = os.path.join("config", "com.brindlewick.desktop", "site-permissions.json")


class CallsTestCase(ShellTestCase):
    def open(self, query, **kwargs):
        s = self.open_session(page="calls.html", query=query, **kwargs)
        s.start_window_manager()
        s.start()
        s.reports("load")
        self.main = s.window_id()
        return s

    def restart(self, s):
        s.command("quit")
        s.wait_exit()
        s.server.reports.clear()
        s.start()
        s.reports("load")
        self.main = s.window_id()

    def xdotool(self, s, *args):
        return subprocess.run(["xdotool", *args], env=s.env, capture_output=True, text=True,
                              timeout=10).stdout

    def click(self, s):
        self.xdotool(s, "windowactivate", "--sync", self.main)
        self.xdotool(s, "mousemove", "--window", self.main, "400", "300", "click", "1")

    def prompt(self, s, title):
        """The prompt's window, found by its whole title."""
        def found():
            ids = self.xdotool(s, "search", "--onlyvisible", "--name", "^Allow ").split()
            for window in ids:
                if self.xdotool(s, "getwindowname", window).strip() == title:
                    return window
            return None
        return wait_for(found, 20, what=f"the prompt {title!r}")

    def no_prompt(self, s, seconds=1.5):
        time.sleep(seconds)
        self.assertEqual(self.xdotool(s, "search", "--onlyvisible", "--name", "^Allow ").split(),
                         [])

    def keys(self, s, window, *keys):
        self.xdotool(s, "windowactivate", "--sync", window)
        self.xdotool(s, "key", "--clearmodifiers", *keys)

    def answer(self, s, count):
        return s.reports("answer", count)[count - 1]

    def title(self, s):
        return self.xdotool(s, "getwindowname", self.main).strip()

    def remembered(self, s):
        path = os.path.join(s.tmp, PERMISSIONS_FILE)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def states(self, s, count):
        s.command("eval states()")
        return s.reports("states", count)[count - 1]

    def site(self, s):
        return f"http://127.0.0.1:{s.server.port}"


class SitePermissionsTest(CallsTestCase):
    def test_allow_gives_live_tracks_shows_them_in_the_title_and_is_remembered_across_a_restart(self):
        s = self.open("?ask=media")
        self.assertEqual(self.states(s, 1), {"camera": "prompt", "microphone": "prompt",
                                             "geolocation": "prompt"})
        self.click(s)
        prompt = self.prompt(s, f"Allow {self.site(s)} to use your camera and microphone?")
        self.keys(s, prompt, "alt+r", "alt+a")
        answer = self.answer(s, 1)
        self.assertEqual(sorted((t["kind"], t["state"]) for t in answer["tracks"]),
                         [("audio", "live"), ("video", "live")], answer)
        wait_for(lambda: self.title(s) == "\u25cf Brindlewick \u2014 camera and microphone in use",
                 10, what="the in-use title")
        self.assertEqual(self.remembered(s),
                         {self.site(s): {"camera": "allow", "microphone": "allow"}})
        self.assertEqual(self.states(s, 2)["camera"], "granted")

        s.command("eval stop()")
        s.reports("stopped")
        wait_for(lambda: self.title(s) == "Brindlewick", 10, what="the plain title back")

        self.restart(s)
        self.click(s)
        answer = self.answer(s, 1)
        self.assertEqual(len(answer.get("tracks", [])), 2, answer)
        self.no_prompt(s, 0)
        self.assertEqual(self.states(s, 1)["microphone"], "granted")

    def test_deny_rejects_and_a_reset_in_site_permissions_brings_the_prompt_back(self):
        s = self.open("?ask=media")
        self.click(s)
        prompt = self.prompt(s, f"Allow {self.site(s)} to use your camera and microphone?")
        self.keys(s, prompt, "alt+r", "alt+d")
        self.assertEqual(self.answer(s, 1)["error"], "NotAllowedError")
        self.assertEqual(self.remembered(s),
                         {self.site(s): {"camera": "deny", "microphone": "deny"}})
        self.assertEqual(self.states(s, 1)["camera"], "denied")
        # Refused again without a question.
        self.click(s)
        self.assertEqual(self.answer(s, 2)["error"], "NotAllowedError")
        self.no_prompt(s, 0)

        # Site Permissions…, from the menu bar by keyboard (the item after
        # About), lists both, each with a Reset button.
        self.keys(s, self.main, "F10")
        time.sleep(0.5)
        self.xdotool(s, "key", "Down", "Down", "Return")
        listing = wait_for(lambda: self.xdotool(s, "search", "--onlyvisible", "--name",
                                                "^Site Permissions$").split(),
                           10, what="the Site Permissions dialog")[0]
        self.keys(s, listing, "alt+r", "space")
        wait_for(lambda: len(self.remembered(s)[self.site(s)]) == 1, 10,
                 what="one decision reset")
        self.keys(s, listing, "alt+r", "space")
        wait_for(lambda: self.remembered(s) == {}, 10, what="both decisions reset")
        self.keys(s, listing, "Escape")

        self.click(s)
        prompt = self.prompt(s, f"Allow {self.site(s)} to use your camera and microphone?")
        self.keys(s, prompt, "Escape")
        self.assertEqual(self.answer(s, 3)["error"], "NotAllowedError")
        self.assertEqual(self.remembered(s), {})

    def test_location_is_asked_and_a_frame_of_another_site_is_refused_unasked(self):
        s = self.open_session(page="calls.html", env={"BRINDLEWICK_TEST_POSITION": "52.5,13.4"})
        # The frame is the same server under another name: another origin.
        s.env["BRINDLEWICK_TEST_HOSTED_URL"] = s.server.url(
            f"/?ask=location&frame=http://localhost:{s.server.port}/device_frame.html")
        s.start_window_manager()
        s.start()
        s.reports("load")
        self.main = s.window_id()
        frame = s.reports("frame")[0]
        self.assertEqual(frame["origin"], f"http://localhost:{s.server.port}")
        self.assertEqual(frame["media"], "NotAllowedError")
        self.assertEqual(frame["location"], "error 1")  # PERMISSION_DENIED
        self.no_prompt(s, 0)

        self.click(s)
        prompt = self.prompt(s, f"Allow {self.site(s)} to use your location?")
        self.keys(s, prompt, "alt+a")
        self.assertEqual(self.answer(s, 1), {"latitude": 52.5, "longitude": 13.4})
        # Not remembered: the document keeps what it was given, and the next
        # document is asked again.
        self.assertIsNone(self.remembered(s))
        self.assertEqual(self.states(s, 1)["geolocation"], "granted")
        s.command("eval location.reload()")
        s.reports("load", 2)
        self.assertEqual(self.states(s, 2)["geolocation"], "prompt")
        self.click(s)
        self.prompt(s, f"Allow {self.site(s)} to use your location?")

    def test_a_frame_the_page_delegates_to_is_asked_under_the_hosted_sites_name(self):
        s = self.open_session(page="calls.html")
        s.env["BRINDLEWICK_TEST_HOSTED_URL"] = s.server.url(
            f"/?ask=media&allow=camera%20*;%20microphone%20*"
            f"&frame=http://localhost:{s.server.port}/device_frame.html")
        s.start_window_manager()
        s.start()
        s.reports("load")
        # The engine does not say which frame asks: the hosted site is named,
        # and the prompt says it may pass the devices on.
        prompt = self.prompt(s, f"Allow {self.site(s)} to use your camera and microphone?")
        self.keys(s, prompt, "alt+d")
        frame = s.reports("frame")[0]
        self.assertEqual(frame["media"], "NotAllowedError")
        # Not delegated: refused by the engine, unasked.
        self.assertEqual(frame["location"], "error 1")
        self.no_prompt(s, 0)


SCREENCAST_XML = """<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>"""


class ScreenCastPortal(BusPeer):
    """The desktop portal's ScreenCast interface (version 4) on the test's bus:
    it records each call with its options and answers each request as a
    portal whose user picked the one monitor, PipeWire node 42, behind a
    PipeWire connection that carries nothing."""

    def __init__(self, bus_address):
        self.calls = []
        super().__init__(bus_address, "org.freedesktop.portal.Desktop", "the ScreenCast portal")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(SCREENCAST_XML)
        bus.register_object("/org/freedesktop/portal/desktop", info.interfaces[0],
                            self._on_call, self._on_get, None)

    def _on_get(self, bus, sender, path, interface, name):
        return GLib.Variant("u", {"AvailableSourceTypes": 3, "AvailableCursorModes": 7,
                                  "version": 4}[name])

    def _respond(self, sender, token, results):
        path = ("/org/freedesktop/portal/desktop/request/"
                + sender[1:].replace(".", "_") + "/" + token)

        def send():
            self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                 GLib.Variant("(ua{sv})", (0, results)))
            return False
        # Well after the reply, as a portal answers once the user has chosen:
        # the engine listens for the answer only once the reply is in.
        source = GLib.timeout_source_new(700)
        source.set_callback(lambda *_: send())
        source.attach(self.context)
        return path

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        options = args[-1] if args and isinstance(args[-1], dict) else {}
        with self.lock:
            self.calls.append((method, options))
        token = options.get("handle_token", "t%d" % len(self.calls))
        if method == "CreateSession":
            session = ("/org/freedesktop/portal/desktop/session/" + sender[1:].replace(".", "_")
                       + "/" + options.get("session_handle_token", "s"))
            handle = self._respond(sender, token,
                                   {"session_handle": GLib.Variant("s", session)})
            invocation.return_value(GLib.Variant("(o)", (handle,)))
        elif method in ("SelectSources",):
            invocation.return_value(GLib.Variant("(o)", (self._respond(sender, token, {}),)))
        elif method == "Start":
            stream = (42, {"source_type": GLib.Variant("u", 1),
                           "size": GLib.Variant("(ii)", (1920, 1080)),
                           "position": GLib.Variant("(ii)", (0, 0))})
            results = {"streams": GLib.Variant("a(ua{sv})", [stream])}
            invocation.return_value(GLib.Variant("(o)", (self._respond(sender, token, results),)))
        elif method == "OpenPipeWireRemote":
            # No PipeWire behind it: the stream cannot flow.
            r, w = os.pipe()
            fds = Gio.UnixFDList.new()
            fds.append(r)
            os.close(r)
            os.close(w)
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
        else:
            invocation.return_value(None)

    def seen(self):
        with self.lock:
            return list(self.calls)


class ScreenSharingTest(CallsTestCase):
    def test_screen_sharing_goes_to_the_desktop_portal_and_is_asked(self):
        s = self.open_session(page="calls.html", query="?ask=screen", own_bus_services=True,
                              env={"BRINDLEWICK_TEST_REAL_DEVICES": "1"})
        portal = ScreenCastPortal(s.bus_address)
        self.addCleanup(portal.close)
        s.start_window_manager()
        s.start()
        s.reports("load")
        self.main = s.window_id()
        self.click(s)
        # The engine lets the desktop's picker choose first, then asks the shell.
        try:
            prompt = self.prompt(s, f"Allow {self.site(s)} to use your screen?")
        except AssertionError as e:
            raise AssertionError(f"{e}; the portal saw {portal.seen()}")
        calls = portal.seen()
        self.assertEqual([m for m, _ in calls],
                         ["CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"], calls)
        select = calls[1][1]
        self.assertEqual(select["types"] & 1, 1, select)  # monitors may be chosen
        self.assertFalse(select["multiple"], select)
        # The stand-in has no PipeWire stream to give, so the share is refused
        # here: the page hears of the shell's answer.
        self.keys(s, prompt, "alt+d")
        self.assertEqual(self.answer(s, 1)["error"], "NotAllowedError")
        self.assertEqual(self.title(s), "Brindlewick")
