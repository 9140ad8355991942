"""An update from check to install in the real shell: packages made by
scripts/release.sh and signed by minisign with keys made here, served by an
HTTPS feed on loopback whose certificate comes from the test build's authority."""

import base64
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import RUN_BASE, ShellTestCase, TEST_SHELL
from test_updater import CA_DIR, FEED_SERVER, Feed

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.path.join(ROOT, "scripts", "release.sh")
TEMP_PREFIXES = ("brindlewick-current-app-", "brindlewick-updated-app-")
DIFFERENT_KEY = "The signature was created with a different key than the one provided"


def make_key(directory, name):
    """A minisign key pair without a password; answers the public key as the
    updater's setting holds it (the Base64 of the public-key file)."""
    public, secret = (os.path.join(directory, name + ext) for ext in (".pub", ".sec"))
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(public, "rb") as f:
        return base64.b64encode(f.read()).decode(), secret


def snapshot(folder):
    """Every entry below `folder` with its kind, mode and content."""
    found = {}
    for path, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(path, name)
            info = os.lstat(full)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(full, "rb") as f:
                    content = f.read()
            found[os.path.relpath(full, folder)] = (info.st_mode, content)
    return found


class UpdateInstallTest(ShellTestCase):
    def setUp(self):
        if not (CA_DIR and FEED_SERVER):
            self.fail("BRINDLEWICK_TEST_CA_DIR and BRINDLEWICK_FEED_SERVER must be set")
        super().setUp()
        # Outside /tmp: every shell of the tests sees a /tmp of its own.
        self.work = tempfile.mkdtemp(prefix="bw-update-install-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, self.work, True)
        os.mkdir(os.path.join(self.work, "feed"))
        self.feed = Feed(os.path.join(self.work, "feed"))
        self.addCleanup(self.feed.close)
        self.pubkey, self.secret = make_key(self.work, "release")

    def installed_bundle(self):
        """The running shell's bundle: the test shell, an old file and the marker,
        in a folder other users may read."""
        bundle = os.path.join(self.work, "apps", "Brindlewick")
        os.makedirs(bundle)
        executable = os.path.join(bundle, "brindlewick")
        try:
            os.link(TEST_SHELL, executable)
        except OSError:
            shutil.copy2(TEST_SHELL, executable)
        for name, text in ((".brindlewick-bundle", ""), ("old-only.txt", "0.1.0\n")):
            with open(os.path.join(bundle, name), "w") as f:
                f.write(text)
        os.chmod(bundle, 0o755)
        return bundle

    def release(self, secret):
        """Version 0.2.0 made by the release tool; answers the package's size."""
        build = os.path.join(self.work, "build", "Brindlewick")
        os.makedirs(os.path.join(build, "resources"))
        files = {".brindlewick-bundle": "", "brindlewick": "#!/bin/sh\necho 0.2.0\n",
                 "resources/VERSION": "0.2.0\n"}
        for name, text in files.items():
            with open(os.path.join(build, name), "w") as f:
                f.write(text)
        os.chmod(os.path.join(build, "brindlewick"), 0o755)
        # Enough content for the body to come in several chunks.
        with open(os.path.join(build, "resources", "data.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        subprocess.run(
            ["bash", RELEASE, "--bundle", build, "--version", "0.2.0", "--secret-key", secret,
             "--base-url", self.feed.url("/files"), "--out", self.feed.directory,
             "--notes", "New things", "--pub-date", "2026-12-16T08:00:00Z"],
            check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        package = os.path.join(self.feed.directory, "Brindlewick-0.2.0-linux-x86_64.tar.gz")
        return build, os.path.getsize(package)

    def run_page(self, bundle, mode):
        session = self.open_session(
            page="update_install.html", query=f"?mode={mode}",
            executable=os.path.join(bundle, "brindlewick"),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/files/latest.json"),
                 "BRINDLEWICK_TEST_UPDATE_PUBKEY": self.pubkey})
        session.start()
        (outcome,) = session.reports("install", timeout=60)
        return outcome

    def test_download_then_install_replaces_the_bundle_with_events_in_order(self):
        bundle = self.installed_bundle()
        build, package_size = self.release(self.secret)

        outcome = self.run_page(bundle, "download")
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertIsInstance(outcome["downloaded"].get("ok"), int, outcome)
        self.assertEqual(outcome["installed"], {"ok": None})
        # The install let go of the package's id.
        self.assertEqual(outcome["closed"],
                         {"err": f"The resource id {outcome['downloaded']['ok']} is invalid."})

        events = outcome["events"]
        self.assertGreater(len(events), 3, events)
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": package_size}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(all(e["event"] == "Progress" and e["data"]["chunkLength"] > 0
                            for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), package_size)

        # The folder holds the new version exactly, and keeps its access.
        self.assertEqual(snapshot(bundle), snapshot(build))
        self.assertEqual(stat.S_IMODE(os.stat(bundle).st_mode), 0o755)
        # Neither temporary directory is left, beside the bundle or anywhere else.
        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])
        self.assertEqual([n for n in os.listdir(self.session.private_tmp)
                          if n.startswith(TEMP_PREFIXES)], [])

    def test_a_package_signed_with_another_key_touches_nothing(self):
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        _, other_secret = make_key(self.work, "other")
        _, package_size = self.release(other_secret)

        outcome = self.run_page(bundle, "download_and_install")
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertEqual(outcome["installed"], {"err": DIFFERENT_KEY})
        # The whole package came, and the check followed it.
        self.assertEqual(outcome["events"][-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in outcome["events"]
                             if e["event"] == "Progress"), package_size)

        self.assertEqual(snapshot(bundle), before)
        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])


if __name__ == "__main__":
    unittest.main()
