"""A frame of another origin acts for nobody: the hosted page
http://127.0.0.1:P/ embeds http://localhost:P/intruder.html, which tries
downloads without a click, desktop handlers, a deep link, taking over the
window and the shell's message handler. Clicks are real (xdotool)."""

import os
import time
import unittest

from harness import Session, ShellTestCase, wait_for
from test_faults import rss_kib
from test_page_keeping import Recorder, loads

# Link rows of intruder.html (50 px high, 60 px apart), within the window.
ROWS = {"help": 25, "sftp": 85, "smb": 145, "deep": 205, "web": 265, "takeover": 325}
# The hosted page's own download link, below the frame.
DOWNLOAD = (100, 470)


class ForeignFrameTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.served = []
        self.session.close()
        mode = self._testMethodName.split("_")[-1]
        self.session = Session(page="framed.html", query=f"?mode={mode}", routes={
            "/files/big.bin": lambda h: self.file(h, "big.bin", 1024 * 1024),
            "/files/report.bin": lambda h: self.file(h, "report.bin", 1000),
        })
        self.addCleanup(self.session.close)

    def file(self, handler, name, size):
        self.served.append(name)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        handler.wfile.write(b"x" * size)

    def frame_said(self, s, key):
        return wait_for(lambda: next((r["data"][key] for r in s.server.snapshot()
                                      if r.get("kind") == "frame" and key in r.get("data", {})),
                                     None), what=f"the frame's {key}")

    def click(self, s, x, y):
        wid = s.window_id()
        s.x("xdotool", "mousemove", "--window", wid, str(x), str(y))
        time.sleep(0.2)
        s.x("xdotool", "click", "1")

    def still_home(self, s, token):
        before = len([r for r in s.server.snapshot() if r.get("kind") == "alive"])
        started = time.monotonic()
        s.command("eval report('alive')")
        alive = wait_for(lambda: (lambda a: a if len(a) > before else None)(
            [r for r in s.server.snapshot() if r.get("kind") == "alive"]), what="the page to answer")
        self.assertEqual(alive[-1]["token"], token)
        self.assertEqual(s.state()["url"], s.server.url("/?mode=" + self._testMethodName.split("_")[-1]))
        return time.monotonic() - started

    def start(self, s):
        s.start()
        token = wait_for(lambda: loads(s.server), what="the page to load")[0]["token"]
        self.frame_said(s, "ready")
        return token

    def test_no_download_from_the_frame_and_the_users_click_in_the_page_saves_downloads(self):
        s = self.session
        downloads = os.path.join(s.tmp, "Downloads")
        config = os.path.join(s.tmp, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        token = self.start(s)
        self.assertEqual(self.frame_said(s, "downloads_clicked"), 10)
        time.sleep(2)
        # Nothing landed, nothing half-written stayed; each refusal said so once,
        # and the frame's script could not take the window either.
        self.assertFalse(os.path.exists(downloads) and os.listdir(downloads),
                         os.path.exists(downloads) and os.listdir(downloads))
        refused = [line for line in s.stderr_text().splitlines() if "download" in line]
        self.assertTrue(1 <= len(refused) <= 10, refused)
        self.assertTrue(all("refused" in line for line in refused), refused)
        self.still_home(s, token)

        # The user's own click on the hosted page's link saves the file.
        self.click(s, *DOWNLOAD)
        wait_for(lambda: os.path.exists(os.path.join(downloads, "report.bin")),
                 what="the user's download")

    def test_clicks_in_the_frame_reach_no_handler_deep_link_or_window_takeover_links(self):
        s = self.session
        recorder = Recorder(s.tmp, schemes=["help", "ghelp", "sftp", "smb"])
        token = self.start(s)
        for name in ("help", "sftp", "smb", "deep", "takeover"):
            self.click(s, 100, ROWS[name])
            time.sleep(0.7)
        time.sleep(1)
        self.assertEqual(recorder.opened(), [])
        self.assertFalse([e for e in s.events() if e.get("event") == "opened"])
        self.still_home(s, token)
        self.assertEqual(len(loads(s.server)), 1, "the hosted page never left or reloaded")
        self.assertFalse([r for r in s.server.snapshot() if r.get("kind") == "idp"])
        # A web link the user clicks in the frame opens in the browser; the window stays.
        self.click(s, 100, ROWS["web"])
        self.assertEqual(recorder.wait(1), ["https://other.example/from-frame"])
        self.still_home(s, token)
        lines = [line for line in s.stderr_text().splitlines() if "scheme" in line]
        self.assertEqual(len(lines), 3, lines)

    def test_the_frame_cannot_reach_the_message_handler_flood(self):
        s = self.session
        token = self.start(s)
        before = rss_kib(s.shell.pid)
        seen = self.frame_said(s, "flood")
        self.assertEqual(seen, {"handler": False, "posted": 0, "errors": 0})
        for _ in range(3):
            self.assertLess(self.still_home(s, token), 1.0)
        self.assertLess(rss_kib(s.shell.pid) - before, 100 * 1024)


if __name__ == "__main__":
    unittest.main()
