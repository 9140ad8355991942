"""What the page keeps on the machine, as a signed-in user sees it: cookies
with an expiry outlast a Quit and a crash of the shell, cookies of the session
do not, and "Clear Data and Restart…" removes cookies and storage but not the
window's state."""

import json
import os
import stat
import threading
import time

from harness import PAGES, ShellTestCase, wait_for

DATA = "com.brindlewick.desktop"


class CookieServer:
    """Serves pages/storage.html at "/" and remembers the Cookie header of each
    load; load N sets the cookies "kept<N>" (ten days) and "session<N>" (no expiry)."""

    def __init__(self):
        with open(os.path.join(PAGES, "storage.html"), "rb") as f:
            self.page = f.read()
        self.cookies = []
        self.lock = threading.Lock()

    def serve(self, handler):
        with self.lock:
            self.cookies.append(handler.headers.get("Cookie"))
            n = len(self.cookies)
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Cache-Control", "no-store")
        handler.send_header("Set-Cookie", f"kept{n}=1; Max-Age=864000; Path=/; HttpOnly")
        handler.send_header("Set-Cookie", f"session{n}=1; Path=/; HttpOnly")
        handler.send_header("Content-Length", str(len(self.page)))
        handler.end_headers()
        handler.wfile.write(self.page)

    def seen(self, load):
        """The cookie names load `load` (from 1) carried, sorted."""
        with self.lock:
            header = self.cookies[load - 1]
        if not header:
            return []
        return sorted(part.split("=", 1)[0].strip() for part in header.split(";"))


class WebDataTest(ShellTestCase):
    def open_cookie_session(self):
        self.cookies = CookieServer()
        return self.open_session(routes={"/": self.cookies.serve})

    def restart(self, s):
        """A new launch of the shell in the same home."""
        os.remove(os.path.join(s.probe, "events.log"))
        s.stderr.close()
        s.start()

    def loads(self, s, count):
        return s.reports("load", count, timeout=30)

    def test_cookies_with_an_expiry_outlast_a_quit_and_a_crash_and_session_cookies_do_not(self):
        s = self.open_cookie_session().start()
        self.loads(s, 1)
        self.assertEqual(self.cookies.seen(1), [])
        # Within the run both cookies go with the next load.
        s.command("eval location.reload()")
        self.loads(s, 2)
        self.assertEqual(self.cookies.seen(2), ["kept1", "session1"])

        s.command("quit")
        self.assertEqual(s.wait_exit(), 0)
        self.restart(s)
        self.loads(s, 3)
        self.assertEqual(self.cookies.seen(3), ["kept1", "kept2"])

        # A crash of the shell right after a load keeps that load's cookies.
        s.shell.kill()
        s.shell.wait()
        self.restart(s)
        self.loads(s, 4)
        self.assertEqual(self.cookies.seen(4), ["kept1", "kept2", "kept3"])

        folder = os.path.join(s.env["XDG_DATA_HOME"], DATA)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "cookies.sqlite")).st_mode),
                         0o600)
        self.assertNotIn("cookies are kept for this run only", s.stderr_text())

    def test_clear_data_removes_cookies_and_storage_and_keeps_the_window_state(self):
        self.start_window_manager()
        s = self.open_cookie_session()
        state_file = os.path.join(s.env["XDG_CONFIG_HOME"], DATA, ".window-state.json")
        os.makedirs(os.path.dirname(state_file))
        saved = {"main": {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 0,
                          "prev_y": 0, "maximized": False, "visible": True, "decorated": True,
                          "fullscreen": False}}
        with open(state_file, "w") as f:
            json.dump(saved, f)
        s.start()
        self.loads(s, 1)
        s.command("eval location.reload()")
        second = self.loads(s, 2)[1]
        self.assertEqual(second["stored"], "yes")
        self.assertEqual(self.cookies.seen(2), ["kept1", "session1"])

        # The menu bar from the keyboard: F10 opens the application menu, the
        # item is the third (after About and Site Permissions…); then the
        # dialog's "Clear Data and Restart" by its mnemonic.
        wid = s.window_id()
        s.x("xdotool", "windowactivate", "--sync", wid)
        def asked():
            s.x("xdotool", "key", "--clearmodifiers", "F10")
            time.sleep(1)
            s.x("xdotool", "key", "--clearmodifiers", "Down", "Down", "Down", "Return")
            return wait_for(lambda: [i for i in s.x("xdotool", "search", "--onlyvisible",
                                                    "--name", "^Brindlewick$").split()
                                     if i != wid], 3, what="the confirmation")
        dialog = asked()[-1]
        # The window manager takes a moment to give a new dialog the focus.
        time.sleep(1)
        s.x("xdotool", "windowactivate", "--sync", dialog)
        s.x("xdotool", "windowfocus", "--sync", dialog)
        time.sleep(0.5)
        s.x("xdotool", "key", "--clearmodifiers", "alt+c")

        third = self.loads(s, 3)[2]
        self.assertEqual(self.cookies.seen(3), [])
        self.assertEqual(third, {"stored": None, "cookie": ""})
        self.assertIn("cleared the page's cookies, storage and cache", s.stderr_text())
        with open(state_file) as f:
            self.assertEqual(json.load(f), saved)
