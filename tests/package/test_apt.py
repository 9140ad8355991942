"""A packaged install is updated by apt: scripts/release.sh builds each
release's .deb and a signed apt repository, served here on loopback, and the
real apt in a throwaway root installs one version, upgrades it to the next from
the source the package itself added, and refuses a repository signed by
another key; the repository holds Brindlewick's packages alone, the package's
apt preferences let apt take nothing else from it, and its index expires and
is re-signed without a new release."""

import datetime
import email.utils
import functools
import http.server
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.path.join(ROOT, "scripts", "release.sh")
TEST_SHELL = os.environ.get("BRINDLEWICK_TEST_SHELL", "")
HELPER = os.environ.get("BRINDLEWICK_TEST_UPDATE_HELPER", "")
DESKTOP_HALF = "libbrindlewick-desktop.so"
KEYRING = "/etc/apt/keyrings/brindlewick-archive-keyring.gpg"
PASSPHRASE = "a passphrase only this test knows"
NO_PUBKEY = "The following signatures couldn't be verified because the public key is not available"


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, **kwargs)


class Repository:
    """Serves one folder over HTTP on 127.0.0.1; `folder` may be changed."""

    def __init__(self, folder):
        self.folder = folder
        served = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=served.folder, **kw)

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/apt/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class AptRepositoryTest(unittest.TestCase):
    def setUp(self):
        if not (TEST_SHELL and HELPER):
            self.skipTest("BRINDLEWICK_TEST_SHELL and BRINDLEWICK_TEST_UPDATE_HELPER are not set")
        self.work = tempfile.mkdtemp(prefix="bw-apt-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The executable with its desktop half and update helper beside it.
        programs = os.path.join(self.work, "programs")
        os.mkdir(programs)
        for source, name in ((TEST_SHELL, "brindlewick"), (HELPER, "brindlewick-update-helper"),
                             (os.path.join(os.path.dirname(TEST_SHELL), DESKTOP_HALF),
                              DESKTOP_HALF)):
            shutil.copy(source, os.path.join(programs, name))
        self.executable = os.path.join(programs, "brindlewick")
        self.minisign_key = os.path.join(self.work, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.minisign_key + ".pub",
                        "-s", self.minisign_key], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.passphrase = os.path.join(self.work, "passphrase")
        with open(self.passphrase, "w") as f:
            f.write(PASSPHRASE + "\n")
        self.out = os.path.join(self.work, "out")
        self.repository = Repository(self.out)
        self.addCleanup(self.repository.close)
        self.root = self.throwaway_root()

    def keyring_home(self, name):
        """A GnuPG home of its own, whose agent ends with the test."""
        home = os.path.join(self.work, name)
        os.mkdir(home, 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--homedir", home, "--kill", "all"],
                        capture_output=True)
        return home

    def release(self, version, gnupg, *key, out=None, passphrase=True, env=None):
        """Runs the release tool for `version` with the apt key options `key`
        and the keyring in `gnupg`, without a terminal; answers the finished
        process."""
        return run("bash", RELEASE, "--executable", self.executable, "--version", version,
                   "--secret-key", self.minisign_key, "--base-url", "https://127.0.0.1/feed",
                   "--out", out or self.out, "--apt-url", self.repository.url,
                   *(["--apt-passphrase-file", self.passphrase] if passphrase else []), *key,
                   env={**os.environ, "GNUPGHOME": gnupg, "BRINDLEWICK_TEST_VERSION": version,
                        **(env or {})},
                   start_new_session=True)

    def resign(self, gnupg, key):
        return run("bash", RELEASE, "--resign-apt", "--apt-key", key, "--out", self.out,
                   "--apt-passphrase-file", self.passphrase,
                   env={**os.environ, "GNUPGHOME": gnupg}, start_new_session=True)

    def throwaway_root(self):
        """An apt and dpkg root of its own. Its dpkg status is this machine's,
        so the package's dependencies count as installed there."""
        root = os.path.join(self.work, "root")
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/apt/lists/partial",
                       "var/cache/apt/archives/partial", "var/log/apt", "etc/apt/apt.conf.d",
                       "etc/apt/sources.list.d", "etc/apt/preferences.d",
                       "etc/apt/trusted.gpg.d", "etc/apt/keyrings"):
            os.makedirs(os.path.join(root, folder))
        shutil.copy(("/var/lib/dpkg/status"), os.path.join(root, "var/lib/dpkg/status"))
        with open(os.path.join(root, "apt.conf"), "w") as f:
            f.write(f'Dir "{root}/";\n'
                    f'DPkg::Options {{ "--root={root}"; "--force-script-chrootless"; '
                    '"--log=/dev/null"; };\n'
                    'APT::Sandbox::User "root";\nAcquire::Languages "none";\n')
        return root

    def apt(self, *args):
        """apt-get or apt-cache in the throwaway root. The root's keyrings are
        mounted over /etc/apt/keyrings for this process alone, so the Signed-By
        path of the package's source names the keyring the package installed."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C",
               "APT_CONFIG": os.path.join(self.root, "apt.conf"),
               "DEBIAN_FRONTEND": "noninteractive"}
        return run("unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                   'mount --bind "$1" /etc/apt/keyrings && shift && exec "$@"', "sh",
                   os.path.join(self.root, "etc/apt/keyrings"), *args, env=env)

    def installed_version(self):
        return run("dpkg-query", f"--root={self.root}", "-W", "-f", "${Version}",
                   "brindlewick").stdout

    def listing(self, folder):
        found = {}
        for path, _dirs, files in os.walk(folder):
            for name in files:
                full = os.path.join(path, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, folder)] = f.read()
        return found

    def test_apt_installs_a_release_upgrades_it_to_the_next_and_refuses_another_key(self):
        gnupg = self.keyring_home("gnupg")

        # Version N, with a signing key the tool makes for a first release.
        made = self.release("0.1.0", gnupg, "--make-apt-key")
        self.assertEqual(made.returncode, 0, made.stderr)
        fingerprint = made.stderr.split("made the apt signing key ")[1].split()[0]
        repo = os.path.join(self.out, "apt")
        keyring = os.path.join(repo, "brindlewick-archive-keyring.gpg")
        for name in ("Packages", "Packages.gz", "Release", "Release.gpg", "InRelease",
                     "brindlewick_0.1.0_amd64.deb"):
            self.assertTrue(os.path.isfile(os.path.join(repo, name)), name)
        verified = run("gpgv", "--keyring", keyring, os.path.join(repo, "InRelease"))
        self.assertEqual(verified.returncode, 0, verified.stderr)
        # The key's secret part and its passphrase stay with the key's owner.
        shown = run("gpg", "--homedir", self.keyring_home("show"), "--with-colons",
                    "--show-keys", keyring).stdout
        self.assertIn(f"fpr:::::::::{fingerprint}:", shown)
        self.assertNotIn("sec:", shown)
        for name, data in self.listing(self.out).items():
            self.assertNotIn(b"PRIVATE KEY", data, name)
            self.assertNotIn(PASSPHRASE.encode(), data, name)
        self.assertNotIn(PASSPHRASE, made.stdout + made.stderr)
        self.assertEqual(sorted(os.listdir(self.out)),
                         ["Brindlewick-0.1.0-linux-x86_64.tar.gz",
                          "Brindlewick-0.1.0-linux-x86_64.tar.gz.minisig", "apt", "latest.json"])

        checked = run("lintian", "--fail-on", "error", os.path.join(repo, "brindlewick_0.1.0_amd64.deb"))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        # Installed from the downloaded file, the package adds its own source.
        installed = self.apt("apt-get", "install", "-y", os.path.join(repo,
                                                                      "brindlewick_0.1.0_amd64.deb"))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(self.installed_version(), "0.1.0")
        with open(os.path.join(self.root, "etc/apt/sources.list.d/brindlewick.sources")) as f:
            self.assertEqual(f.read(), f"Types: deb\nURIs: {self.repository.url}\nSuites: ./\n"
                                       f"Signed-By: {KEYRING}\n")
        with open(os.path.join(self.root, KEYRING.lstrip("/")), "rb") as f, \
                open(keyring, "rb") as published:
            self.assertEqual(f.read(), published.read())
        # No marker: the shell's updater leaves a packaged install to apt.
        self.assertFalse(os.path.exists(os.path.join(self.root, "opt/brindlewick/.brindlewick-bundle")))

        # Version N+1 with the same key: apt brings it, and N stays listed.
        made = self.release("0.2.0", gnupg, "--apt-key", fingerprint)
        self.assertEqual(made.returncode, 0, made.stderr)
        updated = self.apt("apt-get", "update")
        self.assertEqual(updated.returncode, 0, updated.stdout + updated.stderr)
        self.assertNotIn("W:", updated.stdout + updated.stderr)
        madison = self.apt("apt-cache", "madison", "brindlewick").stdout
        self.assertEqual([line.split("|")[1].strip() for line in madison.splitlines()],
                         ["0.2.0", "0.1.0"], madison)
        upgraded = self.apt("apt-get", "upgrade", "-y")
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        self.assertEqual(self.installed_version(), "0.2.0")

        # A repository at the same address with a newer version, signed by
        # another key.
        other = self.keyring_home("other")
        forged = os.path.join(self.work, "forged")
        made = self.release("0.3.0", other, "--make-apt-key", out=forged)
        self.assertEqual(made.returncode, 0, made.stderr)
        other_fingerprint = made.stderr.split("made the apt signing key ")[1].split()[0]

        # The tool never signs the first repository with another key, nor
        # builds a published version again; each refusal leaves it as it was.
        before = self.listing(self.out)
        for case, version, key, home, error in (
                ("another key", "0.3.0", ["--apt-key", other_fingerprint], other,
                 "is signed by another key"),
                ("a new key", "0.3.0", ["--make-apt-key"], other, "is signed already"),
                ("the same version", "0.2.0", ["--apt-key", fingerprint], gnupg,
                 "a published version is never built again")):
            with self.subTest(case):
                refused = self.release(version, home, *key)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn(error, refused.stderr)
                self.assertEqual(self.listing(self.out), before)

        # Served instead of the real one, the forged repository's index is
        # refused, and apt keeps the version it has.
        self.repository.folder = forged
        updated = self.apt("apt-get", "update")
        self.assertIn(NO_PUBKEY, updated.stdout + updated.stderr)
        policy = self.apt("apt-cache", "policy", "brindlewick").stdout
        self.assertIn("Candidate: 0.2.0", policy)
        self.assertNotIn("0.3.0", policy)
        upgraded = self.apt("apt-get", "upgrade", "-y")
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        self.assertEqual(self.installed_version(), "0.2.0")

        # Removed, the package leaves its source working, so it can come back
        # from the repository; purged, it takes the source and the key along.
        self.repository.folder = self.out
        sources = os.path.join(self.root, "etc/apt/sources.list.d/brindlewick.sources")
        for step in (["remove", "-y", "brindlewick"], ["update"],
                     ["install", "-y", "brindlewick"]):
            done = self.apt("apt-get", *step)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertNotIn("W:", done.stdout + done.stderr)
        self.assertEqual(self.installed_version(), "0.2.0")
        purged = self.apt("apt-get", "purge", "-y", "brindlewick")
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertFalse(os.path.exists(sources))
        self.assertFalse(os.path.exists(os.path.join(self.root, KEYRING.lstrip("/"))))


    def test_the_repository_gives_apt_brindlewick_alone_and_expires_unless_re_signed(self):
        gnupg = self.keyring_home("gnupg")
        # A first release without a terminal or a passphrase: gpg could not
        # ask for one, and the tool says so.
        refused = self.release("0.1.0", gnupg, "--make-apt-key", passphrase=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--make-apt-key without a terminal needs --apt-passphrase-file",
                      refused.stderr)
        # An output folder as long as a CI workspace's, on a machine without
        # a runtime folder: gpg's sockets still fit.
        long_out = os.path.join(self.work, "w" * 80, "out")
        made = self.release("0.1.0", gnupg, "--make-apt-key", out=long_out,
                            env={"XDG_RUNTIME_DIR": ""})
        self.assertEqual(made.returncode, 0, made.stderr)
        fingerprint = made.stderr.split("made the apt signing key ")[1].split()[0]
        shutil.rmtree(self.out, ignore_errors=True)
        shutil.copytree(long_out, self.out)
        repo = os.path.join(self.out, "apt")
        with open(os.path.join(repo, "Release")) as f:
            release = dict(line.split(": ", 1) for line in f.read().splitlines()
                           if ": " in line and not line.startswith(" "))
        valid = (email.utils.parsedate_to_datetime(release["Valid-Until"]) -
                 email.utils.parsedate_to_datetime(release["Date"]))
        self.assertLess(abs(valid - datetime.timedelta(days=30)), datetime.timedelta(minutes=1))

        installed = self.apt("apt-get", "install", "-y",
                             os.path.join(repo, "brindlewick_0.1.0_amd64.deb"))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertTrue(os.path.isfile(
            os.path.join(self.root, "etc/apt/preferences.d/brindlewick.pref")))

        # A package of another name in the repository's folder is refused.
        stray = os.path.join(self.work, "stray")
        os.makedirs(os.path.join(stray, "DEBIAN"))
        with open(os.path.join(stray, "DEBIAN", "control"), "w") as f:
            f.write("Package: base-files\nVersion: 99.0\nArchitecture: amd64\n"
                    "Maintainer: Nobody <nobody@example.com>\nDescription: stray\n")
        stray_deb = os.path.join(repo, "base-files_99.0_amd64.deb")
        built = run("dpkg-deb", "--root-owner-group", "--build", stray, stray_deb)
        self.assertEqual(built.returncode, 0, built.stderr)
        before = self.listing(self.out)
        refused = self.release("0.2.0", gnupg, "--apt-key", fingerprint)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("base-files_99.0_amd64.deb is not a package of Brindlewick (base-files)",
                      refused.stderr)
        self.assertEqual(self.listing(self.out), before)

        # Even indexed and signed (by hand), apt takes only brindlewick from
        # the vendor's source: the system's base-files stays the candidate.
        indexed = run("sh", "-c", "apt-ftparchive packages . > Packages && "
                      "gzip -9n < Packages > Packages.gz", cwd=repo)
        self.assertEqual(indexed.returncode, 0, indexed.stderr)
        resigned = self.resign(gnupg, fingerprint)
        self.assertEqual(resigned.returncode, 0, resigned.stderr)
        updated = self.apt("apt-get", "update")
        self.assertEqual(updated.returncode, 0, updated.stdout + updated.stderr)
        policy = self.apt("apt-cache", "policy", "base-files", "brindlewick").stdout
        system_base_files = run("dpkg-query", "-W", "-f", "${Version}", "base-files").stdout
        self.assertIn(f"Candidate: {system_base_files}\n", policy)
        self.assertIn("99.0 -1\n", policy)
        self.assertRegex(policy, r"brindlewick:\n\s+Installed: 0\.1\.0\n\s+Candidate: 0\.1\.0")
        upgrade = self.apt("apt-get", "-s", "dist-upgrade")
        self.assertNotIn("base-files", upgrade.stdout)

        # An index past its Valid-Until is refused; re-signed, it is taken.
        os.remove(stray_deb)
        indexed = run("sh", "-c", "apt-ftparchive packages . > Packages && "
                      "gzip -9n < Packages > Packages.gz", cwd=repo)
        self.assertEqual(indexed.returncode, 0, indexed.stderr)
        with open(os.path.join(repo, "Release")) as f:
            expired = re.sub(r"(?m)^Valid-Until: .*$", "Valid-Until: Sat, 01 Jan 2000 00:00:00 UTC",
                             f.read())
        with open(os.path.join(repo, "Release"), "w") as f:
            f.write(expired)
        signed = run("gpg", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-file",
                     self.passphrase, "--local-user", fingerprint, "--clearsign", "-o",
                     os.path.join(repo, "InRelease"), os.path.join(repo, "Release"),
                     env={**os.environ, "GNUPGHOME": gnupg})
        self.assertEqual(signed.returncode, 0, signed.stderr)
        updated = self.apt("apt-get", "update")
        self.assertIn("is expired", updated.stdout + updated.stderr)
        resigned = self.resign(gnupg, fingerprint)
        self.assertEqual(resigned.returncode, 0, resigned.stderr)
        self.assertIn("re-signed", resigned.stdout)
        updated = self.apt("apt-get", "update")
        self.assertEqual(updated.returncode, 0, updated.stdout + updated.stderr)
        self.assertNotIn("expired", updated.stdout + updated.stderr)


if __name__ == "__main__":
    unittest.main()
