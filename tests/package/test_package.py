"""The Debian package made by scripts/package.sh: what it holds, its desktop
entry, lintian's verdict, and an install into a throwaway root that makes the
shell the handler of brindlewick: links until it is removed again."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXECUTABLE = os.environ.get("BRINDLEWICK_EXECUTABLE", "")
ENTRY = "com.brindlewick.desktop.desktop"
ENTRY_PATH = "usr/share/applications/" + ENTRY
ICON = "com.brindlewick.desktop"
POLICY_PATH = "usr/share/polkit-1/actions/com.brindlewick.desktop.update.policy"


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=300, **kwargs)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXECUTABLE:
            raise unittest.SkipTest("BRINDLEWICK_EXECUTABLE is not set")
        cls.work = tempfile.mkdtemp(prefix="bw-package-", dir="/var/tmp")
        made = run("bash", os.path.join(ROOT, "scripts", "package.sh"),
                   "--executable", EXECUTABLE, "--out", os.path.join(cls.work, "out"),
                   stdin=subprocess.DEVNULL)
        if made.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError(f"package.sh failed: {made.stderr}")
        cls.deb = made.stdout.strip().splitlines()[-1]
        cls.files = os.path.join(cls.work, "files")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.files], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_the_package_holds_the_bundle_its_link_the_entry_and_the_icons(self):
        self.assertTrue(os.path.isfile(self.deb), self.deb)
        self.assertEqual(os.path.basename(self.deb), "brindlewick_0.1.0_amd64.deb")
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        entries = {}
        for line in listing:
            mode, _owner, _size, _date, _time, path, *link = line.split()
            if not mode.startswith("d"):
                entries[path.removeprefix("./")] = (mode, link[-1] if link else None)
        self.assertEqual(entries, {
            "opt/brindlewick/brindlewick": ("-rwxr-xr-x", None),
            "opt/brindlewick/brindlewick-update-helper": ("-rwxr-xr-x", None),
            POLICY_PATH: ("-rw-r--r--", None),
            "opt/brindlewick/libbrindlewick-desktop.so": ("-rw-r--r--", None),
            "usr/bin/brindlewick": ("lrwxrwxrwx", "/opt/brindlewick/brindlewick"),
            ENTRY_PATH: ("-rw-r--r--", None),
            f"usr/share/icons/hicolor/32x32/apps/{ICON}.png": ("-rw-r--r--", None),
            f"usr/share/icons/hicolor/128x128/apps/{ICON}.png": ("-rw-r--r--", None),
            f"usr/share/icons/hicolor/256x256/apps/{ICON}.png": ("-rw-r--r--", None),
            "usr/share/doc/brindlewick/copyright": ("-rw-r--r--", None),
            "usr/share/doc/brindlewick/changelog.gz": ("-rw-r--r--", None),
            "usr/share/man/man1/brindlewick.1.gz": ("-rw-r--r--", None),
            "usr/share/lintian/overrides/brindlewick": ("-rw-r--r--", None),
        })
        for size in (32, 128, 256):
            info = run("file", os.path.join(self.files, "usr/share/icons/hicolor",
                                            f"{size}x{size}", "apps", ICON + ".png")).stdout
            self.assertIn(f"PNG image data, {size} x {size}", info)
        self.assertEqual(self.field("Package"), "brindlewick")
        self.assertEqual(self.field("Version"), "0.1.0")

        # Both maintainer scripts refresh the desktop database.
        control = os.path.join(self.work, "control")
        subprocess.run(["dpkg-deb", "-e", self.deb, control], check=True)
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            with open(path) as f:
                self.assertIn('update-desktop-database -q "${DPKG_ROOT:-}/usr/share/applications"',
                              f.read())

    def test_the_polkit_action_names_the_product_and_asks_for_an_administrator(self):
        tree = ElementTree.parse(os.path.join(self.files, POLICY_PATH))
        (action,) = tree.getroot().findall("action")
        self.assertEqual(action.get("id"), "com.brindlewick.desktop.update")
        self.assertIn("Brindlewick", action.findtext("message"))
        self.assertIn("Brindlewick", action.findtext("description"))
        defaults = action.find("defaults")
        self.assertEqual({child.tag: child.text for child in defaults},
                         {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                          "allow_active": "auth_admin"})
        annotations = {a.get("key"): a.text for a in action.findall("annotate")}
        helper = annotations["org.freedesktop.policykit.exec.path"]
        self.assertEqual(helper, "/opt/brindlewick/brindlewick-update-helper")
        # The path names the helper the package installs, which the shell
        # runs from its own folder.
        self.assertTrue(os.access(os.path.join(self.files, helper.lstrip("/")), os.X_OK))

    def test_dependencies_are_the_packages_of_the_executables_shared_libraries(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        desktop = os.path.join(os.path.dirname(EXECUTABLE), "libbrindlewick-desktop.so")
        needed, resolved = {}, {}
        for program in (EXECUTABLE, desktop):
            needed[program] = re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", program).stdout)
            listed = run("ldd", program).stdout
            resolved.update(re.findall(r"^\s*(\S+) => (/\S+)", listed, re.M))
            # The dynamic loader is listed by its path alone.
            resolved.update((os.path.basename(path), path)
                            for path in re.findall(r"^\s*(/\S+) \(0x", listed, re.M))
        # The launcher runs a hand-over without the desktop libraries.
        self.assertNotIn("libwebkit2gtk-4.1.so.0", needed[EXECUTABLE])
        self.assertIn("libwebkit2gtk-4.1.so.0", needed[desktop])
        # The updater loads libcurl on its first request: the package names it.
        self.assertNotIn("libcurl.so.4", needed[desktop])
        self.assertIn("libcurl4 (>= 7.85.0)", self.field("Depends").split(", "))
        owners = set()
        for soname in set(needed[EXECUTABLE]) | set(needed[desktop]):
            path = resolved[soname]
            # With merged /usr a library is listed under either spelling.
            other = path.removeprefix("/usr") if path.startswith("/usr/") else "/usr" + path
            found = run("dpkg", "-S", path).stdout or run("dpkg", "-S", other).stdout
            self.assertTrue(found, soname)
            owners.add(found.split(":")[0])
        self.assertEqual(depends, owners | {"libcurl4"})

    def test_the_desktop_entry_validates_and_opens_brindlewick_links(self):
        entry = os.path.join(self.files, ENTRY_PATH)
        checked = run("desktop-file-validate", entry)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(entry) as f:
            keys = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(keys["Exec"], "brindlewick %u")
        self.assertEqual(keys["MimeType"], "x-scheme-handler/brindlewick;")
        self.assertEqual(keys["Icon"], ICON)
        self.assertEqual(keys["Type"], "Application")
        # Docks match the shell's windows to the entry by their class instance.
        self.assertEqual(keys["StartupWMClass"], "com.brindlewick.desktop")

    def test_lintian_finds_no_errors(self):
        checked = run("lintian", "--fail-on", "error", self.deb)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual((checked.returncode, errors), (0, []), checked.stdout + checked.stderr)

    def test_an_install_makes_it_the_brindlewick_handler_and_removal_undoes_it(self):
        root = os.path.join(self.work, "root")
        os.makedirs(os.path.join(root, "var/lib/dpkg/info"))
        os.makedirs(os.path.join(root, "var/lib/dpkg/updates"))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        dpkg = ["dpkg", f"--root={root}", "--force-script-chrootless", "--force-depends",
                "--log=/dev/null"]
        home = os.path.join(self.work, "home")
        for d in ("data", "config", "config-dirs"):
            os.makedirs(os.path.join(home, d))
        # A user with no desktop of their own and no choices made: only the
        # throwaway root's applications answer.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CONFIG_DIRS": os.path.join(home, "config-dirs"),
               "XDG_DATA_DIRS": os.path.join(root, "usr/share")}

        def handler():
            query = run("xdg-mime", "query", "default", "x-scheme-handler/brindlewick", env=env)
            return query.stdout.strip()

        self.assertEqual(handler(), "")
        installed = run(*dpkg, "-i", self.deb)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(handler(), ENTRY)
        self.assertEqual(os.readlink(os.path.join(root, "usr/bin/brindlewick")),
                         "/opt/brindlewick/brindlewick")
        # No bundle marker: apt updates a packaged install, the shell's updater
        # leaves it alone.
        self.assertEqual(sorted(os.listdir(os.path.join(root, "opt/brindlewick"))),
                         ["brindlewick", "brindlewick-update-helper",
                          "libbrindlewick-desktop.so"])

        removed = run(*dpkg, "-r", "brindlewick")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(handler(), "")
        self.assertFalse(os.path.exists(os.path.join(root, "opt/brindlewick")))


if __name__ == "__main__":
    unittest.main()
