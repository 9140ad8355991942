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
SIGNED_AS_OTHER_VERSION = ("The update package is signed as another version than the one the "
                           "update feed offered")
NOBODY = 65534
# The test build's update helper, the key pair built into it, and the
# stand-in for pkexec that runs a program as root (tests/e2e/pkexec_standin.c).
HELPER = os.environ.get("BRINDLEWICK_TEST_UPDATE_HELPER", "")
HELPER_KEY_DIR = os.environ.get("BRINDLEWICK_TEST_UPDATE_KEY_DIR", "")
PKEXEC_STANDIN = os.environ.get("BRINDLEWICK_PKEXEC_STANDIN", "")
HELPER_NAME = "brindlewick-update-helper"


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


def add_helper(folder):
    """Puts the test build's update helper in `folder`, as the package does."""
    shutil.copy(HELPER, os.path.join(folder, HELPER_NAME))
    os.chmod(os.path.join(folder, HELPER_NAME), 0o755)


def helper_key():
    """The key pair built into the test helper: the public key as the
    updater's setting holds it, and the secret key's path."""
    with open(os.path.join(HELPER_KEY_DIR, "key.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode(), os.path.join(HELPER_KEY_DIR, "key.sec")


def bin_with_pkexec(folder, pkexec=None, attack=None):
    """A copy of /usr/bin in `folder` whose pkexec is `pkexec` (none when not
    given); with the stand-in, `attack` is the script it runs as the user
    while its "prompt" is open. Answers `folder`."""
    os.mkdir(folder)
    for name in os.listdir("/usr/bin"):
        if name != "pkexec":
            os.symlink(os.path.join("/usr/bin", name), os.path.join(folder, name))
    if pkexec:
        shutil.copy(pkexec, os.path.join(folder, "pkexec"))
        os.chown(os.path.join(folder, "pkexec"), 0, 0)
        os.chmod(os.path.join(folder, "pkexec"), 0o4755)
    if attack:
        with open(os.path.join(folder, "attack"), "w") as f:
            f.write(attack)
        os.chmod(os.path.join(folder, "attack"), 0o755)
    return folder


def asked_of(folder):
    """The arguments the stand-in for pkexec in `folder` was given."""
    with open(os.path.join(folder, "asked")) as f:
        return f.read().split("\0")[:-1]


# What any process of the user could do while the administrator's prompt is
# open: put an unsigned program into every folder named that it may write.
SWAP_ATTACK = """#!/bin/sh
for arg in "$@"; do
  if [ -d "$arg" ] && [ -w "$arg" ]; then
    printf '#!/bin/sh\\necho unsigned\\n' > "$arg/brindlewick" && chmod 755 "$arg/brindlewick"
  fi
done
"""


def run_page_as_nobody(case, bundle, path=None):
    """The update page with the shell run as the user nobody, with a home and
    a session bus of its own, and with `path` as its PATH when given. `case`
    holds the feed and the update key."""
    session = case.open_session(
        page="update_install.html", query="?mode=download_and_install",
        executable=shutil.which("setpriv"),
        env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": case.feed.url("/files/latest.json"),
             "BRINDLEWICK_TEST_UPDATE_PUBKEY": case.pubkey})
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

    def release(self, secret, name="Brindlewick", served_under="/files", version="0.2.0",
                with_helper=False):
        """`version` made by the release tool from a build folder called
        `name` (holding the update helper when asked), offered at
        `served_under` of the feed; answers the build folder and the package's
        size."""
        build = os.path.join(self.work, "build", name)
        os.makedirs(os.path.join(build, "resources"))
        if with_helper:
            add_helper(build)
        # The executable answers --version with the version it stands for.
        files = {".brindlewick-bundle": "", "brindlewick": f"#!/bin/sh\necho Brindlewick {version}\n",
                 "resources/VERSION": "0.2.0\n"}
        for entry, text in files.items():
            with open(os.path.join(build, entry), "w") as f:
                f.write(text)
        os.chmod(os.path.join(build, "brindlewick"), 0o755)
        # Enough content for the body to come in several chunks.
        with open(os.path.join(build, "resources", "data.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        subprocess.run(
            ["bash", RELEASE, "--bundle", build, "--version", version, "--secret-key", secret,
             "--base-url", self.feed.url(served_under), "--out", self.feed.directory,
             "--notes", "New things", "--pub-date", "2026-12-16T08:00:00Z"],
            check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        package = os.path.join(self.feed.directory,
                               f"{os.path.basename(build)}-{version}-linux-x86_64.tar.gz")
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
        # The same update is not offered again once it is installed.
        self.assertEqual(outcome["rechecked"], {"ok": None})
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
        # Nothing was installed: the update is still offered.
        self.assertEqual(outcome["rechecked"]["ok"]["version"], "0.2.0", outcome)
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
        self.assertEqual(outcome["rechecked"], {"ok": None})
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
        return run_page_as_nobody(self, bundle, path)

    def test_an_unprivileged_user_is_sent_to_the_administrator_step_and_keeps_the_old_bundle(self):
        # The bundle's folder belongs to root and the shell runs as nobody,
        # so the move is refused and pkexec is the way left. Here no polkit
        # authority answers, so pkexec refuses; without pkexec the step
        # cannot start at all.
        bundle = self.installed_bundle()
        add_helper(bundle)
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
        # pkexec was asked to run the bundle's own helper with the offer, and
        # with no path the user could change.
        with open(asked) as f:
            arguments = f.read().split("\0")[:-1]
        self.assertEqual(arguments, [os.path.join(bundle, HELPER_NAME), "0.2.0", "linux-x86_64"])

    def test_the_administrator_step_installs_only_what_it_verified_itself(self):
        # The shell runs as nobody beside a bundle only root may change; the
        # stand-in for pkexec lets the user's own processes act while its
        # "prompt" is open, then runs what it was asked to as root.
        if not (HELPER and HELPER_KEY_DIR and PKEXEC_STANDIN):
            self.fail("BRINDLEWICK_TEST_UPDATE_HELPER, BRINDLEWICK_TEST_UPDATE_KEY_DIR and "
                      "BRINDLEWICK_PKEXEC_STANDIN must be set")
        self.pubkey, secret = helper_key()
        bundle = self.installed_bundle()
        add_helper(bundle)
        build, _ = self.release(secret, with_helper=True)
        os.chmod(self.work, 0o755)
        path = bin_with_pkexec(os.path.join(self.work, "bin"), PKEXEC_STANDIN, SWAP_ATTACK)

        outcome = self.run_page_as_nobody(bundle, path)
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertEqual(outcome["installed"], {"ok": None}, outcome)
        # The bundle is the signed release exactly, a folder of root's.
        self.assertFalse(os.path.islink(bundle))
        self.assertEqual(snapshot(bundle), snapshot(build))
        self.assertEqual(asked_of(path), [os.path.join(bundle, HELPER_NAME), "0.2.0",
                                          "linux-x86_64"])
        for entry in [bundle, *(os.path.join(bundle, name) for name in snapshot(bundle))]:
            self.assertEqual(os.lstat(entry).st_uid, 0, entry)
        self.assertEqual(stat.S_IMODE(os.stat(bundle).st_mode), 0o755)
        self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])
        self.assertEqual([n for n in os.listdir(self.session.private_tmp)
                          if n.startswith(TEMP_PREFIXES)], [])

    def test_a_feed_cannot_offer_an_older_release_as_a_newer_one(self):
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        # A signed 0.1.5, which the feed offers as 0.2.0.
        self.release(self.secret, version="0.1.5")
        path = os.path.join(self.feed.directory, "latest.json")
        with open(path) as f:
            manifest = json.load(f)
        manifest["version"] = "0.2.0"
        with open(path, "w") as f:
            json.dump(manifest, f)

        for mode in ("download", "download_and_install"):
            with self.subTest(mode):
                outcome = self.run_page(bundle, mode)
                self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
                failed = outcome["downloaded"] if mode == "download" else outcome["installed"]
                self.assertEqual(failed, {"err": SIGNED_AS_OTHER_VERSION}, outcome)
                self.assertEqual(snapshot(bundle), before)
                self.assertEqual(os.listdir(os.path.dirname(bundle)), ["Brindlewick"])


if __name__ == "__main__":
    unittest.main()
