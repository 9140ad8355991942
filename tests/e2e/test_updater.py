"""The update check from the hosted page of the real shell, against an HTTPS
feed on loopback whose certificate comes from the test build's authority."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from harness import RUN_BASE, Session, ShellTestCase, TEST_SHELL, copy_shell

CA_DIR = os.environ.get("BRINDLEWICK_TEST_CA_DIR", "")
FEED_SERVER = os.environ.get("BRINDLEWICK_FEED_SERVER", "")
MANIFESTS = os.path.join(os.path.dirname(FEED_SERVER), "manifests")
EXTRACT_PATH_ERROR = "Failed to determine updater package extract path."


class Feed:
    """The loopback update feed (tests/integration/updater/feed_server.py); given
    a directory, it also serves that directory's files under /files/."""

    def __init__(self, directory=None):
        self.tmp = tempfile.mkdtemp(prefix="bw-feed-e2e-")
        self.directory = directory
        files = ["--files", directory] if directory else []
        self.proc = subprocess.Popen(
            [sys.executable, FEED_SERVER, "--ca-dir", CA_DIR, *files,
             "--log", os.path.join(self.tmp, "requests.log")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def calls_query(calls):
    return "?calls=" + urllib.parse.quote(json.dumps(calls))


class UpdaterTest(ShellTestCase):
    def setUp(self):
        if not (CA_DIR and FEED_SERVER):
            self.fail("BRINDLEWICK_TEST_CA_DIR and BRINDLEWICK_FEED_SERVER must be set")
        super().setUp()
        self.feed = Feed()
        self.addCleanup(self.feed.close)

    def bundled_shell(self):
        """The test shell (both halves) as the only program of a directory marked as its bundle."""
        # Outside /tmp: every shell of the tests sees a /tmp of its own.
        bundle = tempfile.mkdtemp(prefix="bw-bundle-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, bundle, True)
        executable = copy_shell(bundle)
        with open(os.path.join(bundle, ".brindlewick-bundle"), "w") as f:
            f.write("")
        return executable

    def test_an_http_endpoint_stops_start_up(self):
        session = self.open_session(env={
            "BRINDLEWICK_TEST_UPDATE_ENDPOINTS":
                self.feed.url("/manifest/dynamic") + ";http://127.0.0.1:9/latest.json"})
        session.start(wait_ready=False)
        self.assertNotEqual(session.wait_exit(), 0)
        self.assertIn(
            "error while running Brindlewick desktop: failed to initialise the updater: invalid "
            "settings in plugins.updater: The configured updater endpoint must use a secure "
            "protocol like `https`.", session.stderr_text())
        self.assertEqual(session.events(), [])

    def test_a_shell_outside_a_bundle_cannot_check(self):
        session = self.open_session(
            page="invoke.html", query=calls_query([["plugin:updater|check", {}]]),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/manifest/dynamic")})
        session.start()
        (results,) = session.reports("invoked")
        self.assertEqual(results, [{"err": EXTRACT_PATH_ERROR}])

    def test_check_in_a_bundle_answers_the_update_and_keeps_its_handle(self):
        session = self.open_session(
            page="invoke.html", executable=self.bundled_shell(),
            query=calls_query([
                ["plugin:updater|check", {"headers": [["X-Channel", "beta"]]}],
                ["plugin:updater|check", {"headers": [["Bad Name", "x"]]}],
            ]),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS":
                 self.feed.url("/status/404") + ";" + self.feed.url("/manifest/ordered")})
        session.start()
        (results,) = session.reports("invoked")
        self.assertIn("ok", results[0], results[0])
        answer = results[0]["ok"]
        self.assertEqual(list(answer), ["rid", "currentVersion", "version", "date", "body",
                                        "rawJson"])
        self.assertIsInstance(answer["rid"], int)
        self.assertEqual(answer["currentVersion"], "0.1.0")
        self.assertEqual(answer["version"], "0.2.0")
        self.assertEqual(answer["date"], "2026-12-01T10:00:00Z")
        self.assertEqual(answer["body"], "Ordered")
        with open(os.path.join(MANIFESTS, "ordered.json")) as f:
            stored = f.read().strip()
        self.assertEqual(json.dumps(answer["rawJson"], separators=(",", ":")), stored)
        self.assertEqual(results[1], {"err": "invalid HTTP header name"})

    def test_the_update_handle_lives_in_the_calling_web_views_table(self):
        session = self.open_session(
            page="updater.html", executable=self.bundled_shell(),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/manifest/dynamic")})
        session.start()
        (outcome,) = session.reports("updater")
        rid = outcome["checked"]["ok"]["rid"]
        self.assertEqual(outcome["first"], {"ok": None})
        self.assertEqual(outcome["second"], {"err": f"The resource id {rid} is invalid."})
        print(f"\none update check from the page against loopback: "
              f"{outcome['milliseconds']:.1f} ms", file=sys.stderr)

if __name__ == "__main__":
    unittest.main()
