"""A per-user install from the update package: its install.sh puts the bundle
in a throwaway home, the desktop then opens brindlewick: links with it, the
installed shell updates itself from a loopback feed as its own user without
pkexec, and install.sh --uninstall leaves the home as it was."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import RUN_BASE, ShellTestCase, copy_shell, desktop_env, end_process
from test_update_install import NOBODY, make_key, snapshot
from test_updater import CA_DIR, FEED_SERVER, Feed

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.path.join(ROOT, "scripts", "release.sh")
PACKAGE = os.path.join(ROOT, "scripts", "package.sh")
ENTRY = "com.brindlewick.desktop.desktop"
# Characters the desktop entry must quote and escape, but none that
# xdg-mime's own unquoted paths would split.
HOME_NAME = "o'home$x"


def as_nobody(*argv, env):
    return subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *argv],
        env=env, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


def exec_value(path):
    """`path` as the Exec key of a desktop entry writes it: quoted, escaped
    for the quoting and then for the key, % doubled."""
    quoted = "".join("\\" + c if c in '\\"`$' else c for c in path)
    return '"' + quoted.replace("\\", "\\\\").replace("%", "%%") + '" %u'


class UserInstallTest(ShellTestCase):
    def setUp(self):
        if not (CA_DIR and FEED_SERVER):
            self.fail("BRINDLEWICK_TEST_CA_DIR and BRINDLEWICK_FEED_SERVER must be set")
        super().setUp()
        # Outside /tmp: every shell of the tests sees a /tmp of its own.
        self.work = tempfile.mkdtemp(prefix="bw-user-install-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        os.mkdir(os.path.join(self.work, "feed"))
        self.feed = Feed(os.path.join(self.work, "feed"))
        self.addCleanup(self.feed.close)
        self.pubkey, self.secret = make_key(self.work, "release")

    def programs(self):
        """The shell under test with its desktop half and the update helper
        beside it, as the release tool takes an executable."""
        folder = os.path.join(self.work, "programs")
        if not os.path.isdir(folder):
            os.mkdir(folder)
            copy_shell(folder)
            shutil.copy(os.environ["BRINDLEWICK_TEST_UPDATE_HELPER"],
                        os.path.join(folder, "brindlewick-update-helper"))
        return os.path.join(folder, "brindlewick")

    def release(self, version, source, out):
        # The test shell stands for the version released.
        subprocess.run(["bash", RELEASE, *source, "--version", version, "--secret-key", self.secret,
                        "--base-url", self.feed.url("/files"), "--out", out],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       env={**os.environ, "BRINDLEWICK_TEST_VERSION": version})

    def handler(self, home):
        """What xdg-mime answers for brindlewick: links to the user of `home`,
        with no other desktop entries on the system."""
        nothing = os.path.join(self.work, "nothing")
        os.makedirs(nothing, exist_ok=True)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_DIRS": nothing,
               "XDG_CONFIG_DIRS": nothing}
        return subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/brindlewick"],
                              env=env, capture_output=True, text=True, timeout=60).stdout.strip()

    def test_an_install_in_a_home_opens_links_updates_itself_without_pkexec_and_uninstalls(self):
        # The download a user fetches: version 0.1.0 as the release tool packs
        # it, unpacked by the user.
        download = os.path.join(self.work, "download")
        self.release("0.1.0", ["--executable", self.programs()], download)
        unpacked = os.path.join(self.work, "unpacked")
        os.mkdir(unpacked)
        os.chown(unpacked, NOBODY, NOBODY)
        untar = as_nobody("tar", "xzf", os.path.join(download, "Brindlewick-0.1.0-linux-x86_64.tar.gz"),
                          "-C", unpacked, env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(untar.returncode, 0, untar.stderr)

        # The update the feed offers: 0.2.0, the same layout with a file of its own.
        laid_out = subprocess.run(["bash", PACKAGE, "--layout", "--executable", self.programs(),
                                   "--out", os.path.join(self.work, "next")],
                                  check=True, capture_output=True, text=True)
        build = laid_out.stdout.strip().splitlines()[-1]
        with open(os.path.join(build, "VERSION"), "w") as f:
            f.write("0.2.0\n")
        self.release("0.2.0", ["--bundle", build], self.feed.directory)

        session = self.open_session(
            page="update_install.html", query="?mode=download_and_install",
            executable=shutil.which("setpriv"),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/files/latest.json"),
                 "BRINDLEWICK_TEST_UPDATE_PUBKEY": self.pubkey})
        os.chmod(session.tmp, 0o755)
        home = os.path.join(session.tmp, HOME_NAME)
        os.mkdir(home, 0o700)
        os.chown(home, NOBODY, NOBODY)
        before = snapshot(home)
        self.assertEqual(self.handler(home), "")

        # The install, by the user, into the default data folder.
        user = {"PATH": "/usr/bin:/bin", "HOME": home}
        installed = as_nobody("sh", os.path.join(unpacked, "Brindlewick", "install.sh"), env=user)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        data = os.path.join(home, ".local", "share")
        bundle = os.path.join(data, "brindlewick", "app")
        self.assertTrue(os.path.isfile(os.path.join(bundle, ".brindlewick-bundle")))
        self.assertEqual(os.stat(bundle).st_uid, NOBODY)
        self.assertEqual(os.readlink(os.path.join(home, ".local", "bin", "brindlewick")),
                         os.path.join(bundle, "brindlewick"))
        entry = os.path.join(data, "applications", ENTRY)
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(entry) as f:
            keys = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(keys["Exec"], exec_value(os.path.join(bundle, "brindlewick")))
        self.assertEqual(keys["MimeType"], "x-scheme-handler/brindlewick;")
        for size in ("32x32", "128x128", "256x256"):
            self.assertTrue(os.path.isfile(os.path.join(
                data, "icons", "hicolor", size, "apps", "com.brindlewick.desktop.png")), size)
        self.assertEqual(self.handler(home), ENTRY)

        # The installed shell, run by its user on a bus of that user's, with a
        # pkexec that notes being asked.
        state = os.path.join(session.tmp, "state")
        os.mkdir(state, 0o700)
        os.chown(state, NOBODY, NOBODY)
        os.chown(session.probe, NOBODY, NOBODY)
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:dir={state}"],
            user=NOBODY, group=NOBODY, extra_groups=[], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        session.procs.append(bus)
        with bus.stdout:
            address = bus.stdout.readline().strip()
        own = desktop_env(session.display, address, state)
        session.env.update({key: own[key] for key in own if key == "DBUS_SESSION_BUS_ADDRESS"
                            or key.startswith("XDG_")})
        session.env.update({"HOME": home, "XDG_RUNTIME_DIR": state})
        asked = os.path.join(state, "asked")
        tools = os.path.join(self.work, "bin")
        os.mkdir(tools)
        for name in os.listdir("/usr/bin"):
            if name != "pkexec":
                os.symlink(os.path.join("/usr/bin", name), os.path.join(tools, name))
        with open(os.path.join(tools, "pkexec"), "w") as f:
            f.write(f"#!/bin/sh\ntouch '{asked}'\nexit 127\n")
        os.chmod(os.path.join(tools, "pkexec"), 0o755)
        session.start(f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                      shutil.which("setsid"), "/usr/bin/env", "PATH=" + tools,
                      os.path.join(home, ".local", "bin", "brindlewick"))
        (outcome,) = session.reports("install", timeout=60)
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertEqual(outcome["installed"], {"ok": None}, outcome)
        self.assertFalse(os.path.exists(asked), "pkexec was asked")
        self.assertEqual(snapshot(bundle), snapshot(build))
        self.assertEqual(os.stat(bundle).st_uid, NOBODY)
        # No temporary folder is left beside the bundle.
        self.assertEqual(sorted(os.listdir(os.path.dirname(bundle))), ["app", "install.list"])
        end_process(session.shell)

        # The uninstall, by the updated bundle's own script.
        removed = as_nobody("sh", os.path.join(bundle, "install.sh"), "--uninstall", env=user)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(snapshot(home), before)
        self.assertEqual(self.handler(home), "")


if __name__ == "__main__":
    unittest.main()
