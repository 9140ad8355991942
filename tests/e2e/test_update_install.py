"""An update from check to install in the real shell: packages made by
scripts/release.sh and signed by minisign with keys made here, served by an
HTTPS feed on loopback whose certificate comes from the test build's authority."""

import base64
import io
import json
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

from harness import RUN_BASE, ShellTestCase, copy_shell, desktop_env
from test_updater import CA_DIR, FEED_SERVER, Feed

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.path.join(ROOT, "scripts", "release.sh")
TEMP_PREFIXES = ("brindlewick-current-app-", "brindlewick-updated-app-")
DIFFERENT_KEY = "The signature was created with a different key than the one provided"
ADMIN_FAILED = "Failed to move the new app into place"
ENTRY_OUTSIDE = "The update package holds an entry that leads outside the application folder"
NOBODY = 65534


def make_key(directory, name):
    """A minisign key pair without a password; answers the public key as the
    updater's setting holds it (the Base64 of the public-key file)."""
    public, secret = (os.path.join(directory, name + ext) for ext in (".pub", ".sec"))
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(public, "rb") as f:
        return base64.b64encode(f.read()).decode(), secret


def sign(package, secret):
    """The Base64 of minisign's signature file for `package`."""
    subprocess.run(["minisign", "-S", "-s", secret, "-m", package, "-x", package + ".minisig"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def write_package(path, entries):
    """A gzip tar package of regular files given as (name in the archive, bytes)."""
    with tarfile.open(path, "w:gz") as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))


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


def make_bundle(parent):
    """An installed bundle in `parent`: the test shell's two halves, an old file and the
    marker, in a folder other users may read."""
    bundle = os.path.join(parent, "Brindlewick")
    os.mkdir(bundle)
    copy_shell(bundle)
    for name, text in ((".brindlewick-bundle", ""), ("old-only.txt", "0.1.0\n")):
        with open(os.path.join(bundle, name), "w") as f:
            f.write(text)
    os.chmod(bundle, 0o755)
    return bundle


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
        apps = os.path.join(self.work, "apps")
        os.makedirs(apps, exist_ok=True)
        return make_bundle(apps)

    def release(self, secret, name="Brindlewick", served_under="/files"):
        """Version 0.2.0 made by the release tool from a build folder called
        `name`, offered at `served_under` of the feed; answers the build folder
        and the package's size."""
        build = os.path.join(self.work, "build", name)
        os.makedirs(os.path.join(build, "resources"))
        files = {".brindlewick-bundle": "", "brindlewick": "#!/bin/sh\necho 0.2.0\n",
                 "resources/VERSION": "0.2.0\n"}
        for entry, text in files.items():
            with open(os.path.join(build, entry), "w") as f:
                f.write(text)
        os.chmod(os.path.join(build, "brindlewick"), 0o755)
        # Enough content for the body to come in several chunks.
        with open(os.path.join(build, "resources", "data.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        subprocess.run(
            ["bash", RELEASE, "--bundle", build, "--version", "0.2.0", "--secret-key", secret,
             "--base-url", self.feed.url(served_under), "--out", self.feed.directory,
             "--notes", "New things", "--pub-date", "2026-12-16T08:00:00Z"],
            check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        package = os.path.join(self.feed.directory,
                               os.path.basename(build) + "-0.2.0-linux-x86_64.tar.gz")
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
        # A chunk is one read of the connection, so this package of about
        # 1 MiB may come in one; the chunked case below makes several.
        self.assertGreaterEqual(len(events), 3, events)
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

    def change_offered_signature(self, change):
        """Rewrites the signature that latest.json offers through `change`."""
        path = os.path.join(self.feed.directory, "latest.json")
        with open(path) as f:
            manifest = json.load(f)
        entry = manifest["platforms"]["linux-x86_64"]
        entry["signature"] = change(entry["signature"])
        with open(path, "w") as f:
            json.dump(manifest, f)

    def test_a_chunked_package_with_another_top_folder_installs_under_the_bundles_name(self):
        bundle = self.installed_bundle()
        build, package_size = self.release(self.secret, name="brindlewick-0.2.0-build",
                                           served_under="/chunked")

        outcome = self.run_page(bundle, "download_and_install")
        self.assertEqual(outcome["installed"], {"ok": None}, outcome)
        events = outcome["events"]
        # No Content-Length: the length is unknown, and the chunks (the feed
        # pauses after its first piece, so there are several) add up.
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": None}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertGreater(len(progress), 1, events)
        self.assertTrue(all(e["event"] == "Progress" for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), package_size)

        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])
        self.assertEqual(snapshot(bundle), snapshot(build))

    def test_a_package_that_cannot_be_trusted_or_unpacked_touches_nothing(self):
        bundle = self.installed_bundle()
        before = snapshot(bundle)

        def empty_answer():
            self.release(self.secret, name="empty", served_under="/status/200")

        def signature_not_base64():
            self.release(self.secret, name="not-base64")
            self.change_offered_signature(lambda text: text[:10] + "*" + text[11:])

        def entry_leading_outside():
            package = os.path.join(self.feed.directory, "escaping.tar.gz")
            write_package(package, [("Brindlewick/brindlewick", b"#!/bin/sh\n"),
                                    ("Brindlewick/../x", b"outside\n")])
            with open(os.path.join(self.feed.directory, "latest.json"), "w") as f:
                json.dump({"version": "0.2.0", "platforms": {"linux-x86_64": {
                    "url": self.feed.url("/files/escaping.tar.gz"),
                    "signature": sign(package, self.secret)}}}, f)

        # (case, how the feed is set up, the error, whether a body came)
        cases = [
            ("an empty 200", empty_answer, "The signature verification failed", False),
            ("a signature that is not Base64", signature_not_base64,
             "Invalid symbol 42, offset 10.", True),
            ("an entry ../x", entry_leading_outside, ENTRY_OUTSIDE, True),
        ]
        for case, prepare, error, has_body in cases:
            with self.subTest(case):
                prepare()
                outcome = self.run_page(bundle, "download_and_install")
                self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
                self.assertEqual(outcome["installed"], {"err": error})
                events = outcome["events"]
                if has_body:
                    self.assertEqual(events[0]["event"], "Started", events)
                    self.assertEqual(events[-1], {"event": "Finished"})
                else:
                    self.assertEqual(events, [{"event": "Finished"}])

                self.assertEqual(snapshot(bundle), before)
                self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])
                self.assertEqual([n for n in os.listdir(self.session.private_tmp)
                                  if n.startswith(TEMP_PREFIXES) or n == "x"], [])

    def run_page_as_nobody(self, bundle, path=None):
        """`run_page` with the shell run as the user nobody, with a home and a
        session bus of its own, and with `path` as its PATH when given."""
        session = self.open_session(
            page="update_install.html", query="?mode=download_and_install",
            executable=shutil.which("setpriv"),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/files/latest.json"),
                 "BRINDLEWICK_TEST_UPDATE_PUBKEY": self.pubkey})
        os.chmod(session.tmp, 0o755)
        home = os.path.join(session.tmp, "nobody")
        os.mkdir(home, 0o700)
        os.chown(home, NOBODY, NOBODY)
        os.chown(session.probe, NOBODY, NOBODY)
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:dir={home}"],
            user=NOBODY, group=NOBODY, extra_groups=[], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        session.procs.append(bus)
        with bus.stdout:
            address = bus.stdout.readline().strip()
        own = desktop_env(session.display, address, home)
        session.env.update({key: own[key] for key in own if key == "DBUS_SESSION_BUS_ADDRESS"
                            or key == "HOME" or key.startswith("XDG_")})
        session.env["XDG_RUNTIME_DIR"] = home
        with_path = ["/usr/bin/env", "PATH=" + path] if path else []
        # Without a terminal, so that pkexec cannot fall back to asking on one.
        session.start(f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                      shutil.which("setsid"), *with_path, os.path.join(bundle, "brindlewick"))
        (outcome,) = session.reports("install", timeout=60)
        return outcome

    def test_an_unprivileged_user_is_sent_to_the_administrator_step_and_keeps_the_old_bundle(self):
        # The bundle's folder belongs to root and the shell runs as nobody,
        # so the move is refused and pkexec is the way left. Here no polkit
        # authority answers, so pkexec refuses; without pkexec the step
        # cannot start at all.
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        self.release(self.secret)
        os.chmod(self.work, 0o755)
        pkexec = shutil.which("pkexec")
        self.assertIsNotNone(pkexec, "pkexec is missing (scripts/setup.sh)")
        # Two copies of /usr/bin: one without pkexec, one whose pkexec notes
        # its arguments before it runs the real one.
        asked = os.path.join(self.work, "asked")
        with open(asked, "w"):
            os.chown(asked, NOBODY, NOBODY)
        paths = {}
        for kind in ("noting", "without"):
            paths[kind] = os.path.join(self.work, "bin-" + kind)
            os.mkdir(paths[kind])
            for name in os.listdir("/usr/bin"):
                if name != "pkexec":
                    os.symlink(os.path.join("/usr/bin", name), os.path.join(paths[kind], name))
        with open(os.path.join(paths["noting"], "pkexec"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\0' \"$@\" > '{asked}'\nexec '{pkexec}' \"$@\"\n")
        os.chmod(os.path.join(paths["noting"], "pkexec"), 0o755)

        for case, path in (("pkexec refuses", paths["noting"]), ("no pkexec", paths["without"])):
            with self.subTest(case):
                outcome = self.run_page_as_nobody(bundle, path)
                self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
                self.assertEqual(outcome["installed"], {"err": ADMIN_FAILED})
                self.assertEqual(snapshot(bundle), before)
                self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])
                self.assertEqual([n for n in os.listdir(self.session.private_tmp)
                                  if n.startswith(TEMP_PREFIXES)], [])
        # pkexec was asked to run sh with a fixed script and the paths apart.
        with open(asked) as f:
            arguments = f.read().split("\0")[:-1]
        self.assertEqual(arguments[:2], ["/bin/sh", "-c"], arguments)
        self.assertEqual(arguments[3:5], ["sh", bundle], arguments)
        self.assertTrue(arguments[5].startswith("/tmp/brindlewick-updated-app-"), arguments)
        self.assertNotIn(self.work, arguments[2])


if __name__ == "__main__":
    unittest.main()
