"""The main window as a desktop user meets it: a hosted page that cannot be
reached and comes back, Reload, links and new windows to other sites, a sign-in
through another origin, downloads, and closing the window with and without a
tray that shows the icon."""

import os
import socket
import stat
import subprocess
import threading
import time
import unittest

from bus_peer import BusPeer, Gio, GLib
from harness import PageServer, Session, ShellTestCase, X11_CLOSE, wait_for
from test_notification import NotificationServer
from test_tray import Panel


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def report_script(server, kind):
    """A script that posts the current document's text and address to `server`,
    from any document: the stand-in page has no origin of its own."""
    return ("fetch(%r, {method: 'POST', mode: 'no-cors', body: JSON.stringify({kind: %r, "
            "text: document.body ? document.body.innerText : '', href: location.href, "
            "retry: (document.getElementById('retry') || {}).href || null, "
            "bridge: typeof window.__BRINDLEWICK__})})"
            % (server.url("/report"), kind))


def document_saying(s, kind, words, timeout):
    """Asks the current document for its report (as `kind`) until its text
    holds `words`; that report."""
    def shown():
        s.command("eval " + report_script(s.server, kind))
        time.sleep(0.3)
        for r in s.server.snapshot():
            if r.get("kind") == kind and words in r["text"]:
                return r
        return None
    return wait_for(shown, timeout, interval=0.2, what=f"a document saying {words!r}")


def loads(server):
    return [r for r in server.snapshot() if r.get("kind") == "load"]


class Recorder:
    """The desktop's handler for web and mail addresses (and the URL schemes
    given), or for the media types given, as a desktop entry in the test's own
    data folder: it writes each address it is given to a file."""

    def __init__(self, home, schemes=(), types=None):
        self.log = os.path.join(home, "opened.txt")
        script = os.path.join(home, "record.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % self.log)
        os.chmod(script, stat.S_IRWXU)
        applications = os.path.join(home, "data", "applications")
        os.makedirs(applications, exist_ok=True)
        if types is None:
            types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
            types += [f"x-scheme-handler/{scheme}" for scheme in schemes]
        with open(os.path.join(applications, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType={';'.join(types)};\n")
        config = os.path.join(home, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types:
                f.write(f"{t}=recorder.desktop\n")

    def opened(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.strip() for line in f if line.strip()]

    def wait(self, count):
        return wait_for(lambda: (lambda o: o if len(o) >= count else None)(self.opened()),
                        what=f"{count} addresses handed to the desktop's handler")


# The desktop portal's network monitor as xdg-desktop-portal 1.16 offers it
# (version 3 of the interface): GLib reads it through these methods, and asks
# again whenever "changed" is signalled. A program that takes the portal's
# network monitor takes its proxy resolver too.
PORTAL_XML = """<node>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" direction="in"/><arg type="as" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


class NetworkPortal(BusPeer):
    """Plays the desktop portal's network monitor on the test's bus: GLib's
    own portal monitor in the shell reads it, and reports each "changed" signal
    as the network changing."""

    def __init__(self, bus_address):
        self.available = False
        super().__init__(bus_address, "org.freedesktop.portal.Desktop", "the network portal")

    def export(self, bus):
        info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
        for interface in info.interfaces:
            bus.register_object("/org/freedesktop/portal/desktop", interface,
                                self._on_call, self._on_get, None)

    def _status(self):
        with self.lock:
            available = self.available
        # Connectivity: 4 is full, 1 is none.
        return {"available": GLib.Variant("b", available), "metered": GLib.Variant("b", False),
                "connectivity": GLib.Variant("u", 4 if available else 1)}

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        status = self._status()
        answers = {"GetAvailable": GLib.Variant("(b)", (status["available"].unpack(),)),
                   "GetMetered": GLib.Variant("(b)", (False,)),
                   "GetConnectivity": GLib.Variant("(u)", (status["connectivity"].unpack(),)),
                   "GetStatus": GLib.Variant("(a{sv})", (status,)),
                   "CanReach": GLib.Variant("(b)", (status["available"].unpack(),)),
                   # Every address is reached directly.
                   "Lookup": GLib.Variant("(as)", (["direct://"],))}
        invocation.return_value(answers[method])

    def _on_get(self, bus, sender, path, interface, name):
        if name != "version":
            return None
        return GLib.Variant("u", 3 if interface.endswith("NetworkMonitor") else 1)

    def set_available(self, available):
        with self.lock:
            self.available = available
        self.bus.emit_signal(None, "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.NetworkMonitor", "changed", None)


class OfflineTest(ShellTestCase):
    def stand_in(self, s, expected_retry):
        """Asks the current document for its text until it is the built-in page."""
        page = document_saying(s, "stand-in", "cannot be reached", 30)
        self.assertEqual(page["retry"], expected_retry)
        return page

    def test_offline_start_shows_the_built_in_page_and_recovers_when_the_server_comes_up(self):
        port = free_port()
        hosted = f"http://127.0.0.1:{port}/"
        s = self.open_session(hosted_url=hosted)
        s.start()
        page = self.stand_in(s, hosted)
        lines = page["text"].split("\n")
        self.assertIn("Brindlewick cannot be reached", lines)
        self.assertIn("Retry", lines)
        # The engine's reason, on one line of its own.
        reason = [line for line in lines if line not in ("Brindlewick cannot be reached", "Retry")
                  and line.strip()]
        self.assertEqual(len(reason), 1, lines)
        self.assertTrue(reason[0])
        # The built-in page has no bridge.
        self.assertEqual(page["bridge"], "undefined")
        # The window stands in for the hosted page; it did not go elsewhere.
        self.assertEqual(s.state()["url"], hosted)

        # The server comes up: the next attempt, at most a few seconds later,
        # brings the hosted page into the same window.
        server = PageServer(host="127.0.0.1", port=port)
        self.addCleanup(server.close)
        wait_for(lambda: loads(server), 30, what="the hosted page after the server came up")
        self.assertEqual(s.state()["url"], hosted)
        self.assertTrue(s.state()["visible"])

    def test_the_network_coming_back_brings_the_page_at_once(self):
        port = free_port()
        hosted = f"http://127.0.0.1:{port}/"
        # GLib's monitor that asks the desktop portal stands in for the system's
        # (GLib 2.74 takes GTK_USE_PORTAL, later ones GIO_USE_PORTALS).
        s = self.open_session(hosted_url=hosted,
                              env={"GIO_USE_PORTALS": "1", "GTK_USE_PORTAL": "1",
                                   "GIO_USE_NETWORK_MONITOR": "portal"})
        portal = NetworkPortal(s.bus_address)
        self.addCleanup(portal.close)
        # The engine asks the same monitor: it loads only while the network
        # reads as there, so the outage is the server's.
        portal.set_available(True)
        s.start()
        started = time.monotonic()
        self.stand_in(s, hosted)
        # Attempts follow at about 1, 3, 7, 15 and 31 s after the first
        # failure. Between the fifth and the sixth the server comes up, and
        # the network comes back: the page loads long before the sixth
        # attempt, however slow the machine.
        time.sleep(max(0.0, started + 16.5 - time.monotonic()))
        server = PageServer(host="127.0.0.1", port=port)
        self.addCleanup(server.close)
        back = time.monotonic()
        portal.set_available(False)
        portal.set_available(True)
        wait_for(lambda: loads(server), 20, what="the hosted page once the network is back")
        self.assertLess(time.monotonic() - back, 10.0,
                        "the page came with a scheduled attempt, not when the network came back")

    def test_retry_button_and_reload_keys_load_the_hosted_page(self):
        port = free_port()
        hosted = f"http://127.0.0.1:{port}/"
        s = self.open_session(hosted_url=hosted)
        s.start()
        self.stand_in(s, hosted)
        server = PageServer(host="127.0.0.1", port=port)
        self.addCleanup(server.close)
        # The page's own Retry button, as the user presses it.
        s.command("eval document.getElementById('retry').click()")
        wait_for(lambda: loads(server), 10, what="the hosted page after Retry")

        # Reload and its keys, and Force Reload: each loads the page again.
        wid = s.window_id()
        for count, key in enumerate(["ctrl+r", "F5", "ctrl+shift+r"], start=2):
            s.x("xdotool", "windowfocus", "--sync", wid)
            s.x("xdotool", "key", "--clearmodifiers", key)
            wait_for(lambda: len(loads(server)) >= count, 10, what=f"a reload by {key}")
        tokens = {r["token"] for r in loads(server)}
        self.assertEqual(len(tokens), 4, "each reload is a new document")

        # Reload from the View menu, opened from the keyboard.
        s.x("xdotool", "windowfocus", "--sync", wid)
        s.x("xdotool", "key", "--clearmodifiers", "F10")
        time.sleep(0.5)
        for key in ["Right", "Right", "Right", "Down", "Return"]:
            s.x("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.2)
        wait_for(lambda: len(loads(server)) >= 5, 10, what="a reload from the View menu")


class LinksTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.counter = 0
        self.lock = threading.Lock()
        routes = {
            "/signin": self.signin,
            "/files/report.txt": self.report_file,
            "/files/broken.bin": self.broken_file,
        }
        self.session.close()
        # One test has the page click links by itself as it loads.
        query = "?auto=1" if self._testMethodName.startswith("test_links") else ""
        self.session = Session(page="links.html", routes=routes, query=query)
        self.addCleanup(self.session.close)

    def signin(self, handler):
        port = self.session.server.port
        back = f"http://127.0.0.1:{port}/?signed=1"
        handler.send_response(302)
        handler.send_header("Location", f"http://localhost:{port}/idp.html?return={back}")
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    def report_file(self, handler):
        with self.lock:
            self.counter += 1
            body = f"new {self.counter}\n".encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Disposition", 'attachment; filename="report.txt"')
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def broken_file(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", "1000000")
        handler.end_headers()
        handler.wfile.write(b"x" * 1000)
        handler.wfile.flush()
        time.sleep(0.5)
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)

    def activate(self, s, element):
        """Focuses a link or button of the page and presses Return on it, as a user does."""
        wid = s.window_id()
        s.command(f"eval document.getElementById('{element}').focus()")
        time.sleep(0.3)
        s.x("xdotool", "windowfocus", "--sync", wid)
        s.x("xdotool", "key", "--clearmodifiers", "Return")

    def still_home(self, s, token):
        """The window still shows the first document of the hosted page."""
        before = len([r for r in s.server.snapshot() if r.get("kind") == "alive"])
        s.command("eval report('alive')")
        alive = wait_for(lambda: (lambda a: a if len(a) > before else None)(
            [r for r in s.server.snapshot() if r.get("kind") == "alive"]), what="the page to answer")
        self.assertEqual(alive[-1]["token"], token)

    def test_links_and_new_windows_to_other_sites_go_to_the_desktops_handler(self):
        s = self.session
        recorder = Recorder(s.tmp)
        s.start()
        token = wait_for(lambda: loads(s.server), what="the page to load")[0]["token"]
        # The page's own script clicked a new-tab link and a mail link as it
        # loaded: no user asked, so no window and no program.
        wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "clicked"],
                 what="the page's own clicks")
        time.sleep(1)
        self.assertEqual(recorder.opened(), [])

        self.activate(s, "outside")
        self.assertEqual(recorder.wait(1), ["https://other.example/path?q=1"])
        self.activate(s, "popup")
        recorder.wait(2)
        self.activate(s, "blank")
        recorder.wait(3)
        self.activate(s, "mail")
        opened = recorder.wait(4)
        self.assertEqual(opened, ["https://other.example/path?q=1", "https://other.example/popup",
                                  "https://other.example/blank",
                                  "mailto:someone@example.com?subject=Hi"])
        # A scheme no program takes is dropped without an error page.
        self.activate(s, "nohandler")
        # A deep link reaches the deep-link service as if the system had opened it.
        self.activate(s, "deep")
        s.wait_event("opened", urls=["brindlewick://from-page/1"])
        self.still_home(s, token)
        self.assertEqual(len(recorder.opened()), 4)
        self.assertEqual(len(loads(s.server)), 1)

    def test_a_sign_in_through_another_origin_stays_in_the_window(self):
        s = self.session
        recorder = Recorder(s.tmp)
        s.start()
        wait_for(lambda: loads(s.server), what="the page to load")
        self.activate(s, "signin")
        idp = wait_for(lambda: [r for r in s.server.snapshot() if r.get("kind") == "idp"],
                       what="the identity provider's page in the window")
        self.assertTrue(idp[0]["href"].startswith(f"http://localhost:{s.server.port}/idp.html"))
        back = wait_for(lambda: [r for r in loads(s.server) if "signed=1" in r["href"]],
                        what="the hosted page after the sign-in")
        self.assertEqual(back[0]["href"], f"http://127.0.0.1:{s.server.port}/?signed=1")
        self.assertEqual(recorder.opened(), [])

    def test_downloads_land_in_the_downloads_folder_under_names_that_never_clash(self):
        s = self.session
        downloads = os.path.join(s.tmp, "Saved files")
        os.makedirs(downloads)
        config = os.path.join(s.tmp, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Saved files"\n')
        with open(os.path.join(downloads, "report.txt"), "w") as f:
            f.write("mine\n")
        notifications = NotificationServer(s.bus_address)
        self.addCleanup(notifications.close)
        s.start()
        wait_for(lambda: loads(s.server), what="the page to load")

        # The user's own activations of the page's link: a click by the
        # page's script alone starts none.
        s.command("eval document.getElementById('download').click()")
        time.sleep(1)
        self.assertEqual(sorted(os.listdir(downloads)), ["report.txt"])
        for count in (1, 2):
            self.activate(s, "download")
            notifications.wait_calls(count)
        names = sorted(os.listdir(downloads))
        self.assertEqual(names, ["report (1).txt", "report (2).txt", "report.txt"])
        contents = {}
        for n in names:
            with open(os.path.join(downloads, n)) as f:
                contents[n] = f.read()
        self.assertEqual(contents["report.txt"], "mine\n")
        # The server answered the script's click too ("new 1"); that download
        # was refused before it had a file.
        self.assertEqual(sorted([contents["report (1).txt"], contents["report (2).txt"]]),
                         ["new 2\n", "new 3\n"])
        done = notifications.seen()
        self.assertEqual([c["summary"] for c in done], ["Download finished"] * 2)
        self.assertEqual(sorted(c["body"] for c in done), ["report (1).txt", "report (2).txt"])
        self.assertEqual(done[0]["app"], "Brindlewick")

        # A download whose connection breaks leaves no file behind.
        self.activate(s, "broken")
        failed = notifications.wait_calls(3)[2]
        self.assertEqual(failed["summary"], "Download failed")
        self.assertTrue(failed["body"].startswith("broken.bin: "), failed["body"])
        self.assertEqual(sorted(os.listdir(downloads)), names)


class CloseTest(ShellTestCase):
    def close(self, s):
        subprocess.run([X11_CLOSE, s.window_id()], env=s.env, check=True, timeout=10)

    def test_without_a_tray_host_close_minimises_and_with_one_it_hides(self):
        s = self.session
        s.start_window_manager()
        # A tray that speaks only XEmbed, and no StatusNotifierItem host on the
        # bus: the icon shows nowhere, so nothing would bring a hidden window back.
        trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right"], env=s.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.procs.append(trayer)
        wait_for(lambda: s.x("xdotool", "search", "--name", "^panel$").split(),
                 what="trayer's panel")
        s.start()
        wait_for(lambda: loads(s.server), what="the page to load")
        self.close(s)
        state = s.wait_state(lambda st: st["minimized"], "the window to be minimised")
        self.assertTrue(state["visible"])
        self.assertIsNone(s.shell.poll())

        s.command("show")
        s.wait_state(lambda st: st["visible"] and not st["minimized"], "the window back")
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        panel.wait_item()
        s.close_until("hidden", "the window to hide while the panel shows the icon")

        # The panel's host goes away: the watcher says so, and a close minimises again.
        s.command("show")
        s.wait_state(lambda st: st["visible"] and not st["minimized"], "the window back")
        panel.set_host(False)
        state = s.close_until("minimized", "the window to be minimised without a host")
        self.assertTrue(state["visible"])
        self.assertEqual(len(loads(s.server)), 1, "the page must never have been reloaded")


if __name__ == "__main__":
    unittest.main()
