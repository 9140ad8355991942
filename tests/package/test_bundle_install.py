"""The bundle folder's install.sh in throwaway homes: what it refuses without
changing anything, a home that already has a desktop of its own, XDG_DATA_HOME,
and an install run again."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENTRY = "com.brindlewick.desktop.desktop"
OTHER_ENTRY = "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n" \
              "MimeType=x-scheme-handler/other;\n"


def tree(folder):
    """Every entry below `folder`: its kind and, for files and links, content."""
    found = {}
    for path, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(path, name)
            if os.path.islink(full):
                found[os.path.relpath(full, folder)] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                found[os.path.relpath(full, folder)] = ("dir", None)
            else:
                with open(full, "rb") as f:
                    found[os.path.relpath(full, folder)] = ("file", f.read())
    return found


class BundleInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="bw-bundle-install-", dir="/var/tmp")
        # Any ELF files serve as the executable and its desktop half: the
        # script copies the folder as it is.
        executable = os.path.join(cls.work, "program")
        shutil.copy("/bin/true", executable)
        shutil.copy("/bin/true", os.path.join(cls.work, "brindlewick-update-helper"))
        shutil.copy("/bin/true", os.path.join(cls.work, "libbrindlewick-desktop.so"))
        laid_out = subprocess.run(
            ["bash", os.path.join(ROOT, "scripts", "package.sh"), "--layout", "--executable",
             executable, "--out", os.path.join(cls.work, "out")],
            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        if laid_out.returncode != 0:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError(f"package.sh --layout failed: {laid_out.stderr}")
        cls.script = os.path.join(laid_out.stdout.strip().splitlines()[-1], "install.sh")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def home(self):
        home = tempfile.mkdtemp(dir=self.work)
        self.addCleanup(shutil.rmtree, home, True)
        return home

    def run_script(self, home, *args, script=None, data_home=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
        if data_home is not None:
            env["XDG_DATA_HOME"] = data_home
        return subprocess.run(["sh", script or self.script, *args], env=env, capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)

    def test_what_stands_in_the_way_is_refused_and_nothing_changes(self):
        def foreign_link(home):
            os.makedirs(os.path.join(home, ".local/bin"))
            os.symlink("/bin/true", os.path.join(home, ".local/bin/brindlewick"))

        def folder_without_marker(home):
            os.makedirs(os.path.join(home, ".local/share/brindlewick/app"))
            with open(os.path.join(home, ".local/share/brindlewick/app/notes"), "w") as f:
                f.write("mine\n")

        def icons_a_file(home):
            # Found only after the folder, the link and the entry are written.
            os.makedirs(os.path.join(home, ".local/share"))
            with open(os.path.join(home, ".local/share/icons"), "w") as f:
                f.write("not a folder\n")

        # (case, how the home is prepared, arguments, the error)
        cases = [
            ("a failure half-way", icons_a_file, [], "failed; nothing was changed"),
            ("a link of another program", foreign_link, [], "is not this install's link"),
            ("a folder that is no install", folder_without_marker, [],
             "is not a Brindlewick install"),
            ("an uninstall with nothing installed", lambda home: None, ["--uninstall"],
             "no per-user install of Brindlewick here"),
            ("an unknown option", lambda home: None, ["--remove"], "usage: install.sh"),
        ]
        for case, prepare, args, error in cases:
            with self.subTest(case):
                home = self.home()
                prepare(home)
                before = tree(home)
                refused = self.run_script(home, *args)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn(error, refused.stderr)
                self.assertEqual(tree(home), before)

    def test_a_home_with_a_desktop_of_its_own_gets_it_back_unchanged(self):
        home = self.home()
        applications = os.path.join(home, ".local/share/applications")
        os.makedirs(applications)
        os.makedirs(os.path.join(home, ".local/bin"))
        with open(os.path.join(applications, "other.desktop"), "w") as f:
            f.write(OTHER_ENTRY)
        subprocess.run(["update-desktop-database", "-q", applications], check=True)
        before = tree(home)

        installed = self.run_script(home)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        with open(os.path.join(applications, "mimeinfo.cache")) as f:
            cache = f.read()
        self.assertIn(f"x-scheme-handler/brindlewick={ENTRY};", cache)
        self.assertIn("x-scheme-handler/other=other.desktop;", cache)
        # Again, from the installed copy: the same install, one record.
        installed_script = os.path.join(home, ".local/share/brindlewick/app/install.sh")
        again = self.run_script(home, script=installed_script)
        self.assertEqual(again.returncode, 0, again.stderr)

        removed = self.run_script(home, "--uninstall", script=installed_script)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(tree(home), before)

    def test_xdg_data_home_holds_the_install_unless_it_is_relative(self):
        for case, data_home, expected in (("absolute", "{home}/data", "{home}/data"),
                                          ("relative", "data", "{home}/.local/share")):
            with self.subTest(case):
                home = self.home()
                data_home, expected = (p.format(home=home) for p in (data_home, expected))
                installed = self.run_script(home, data_home=data_home)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                app = os.path.join(expected, "brindlewick", "app")
                self.assertTrue(os.path.isfile(os.path.join(app, ".brindlewick-bundle")))
                self.assertEqual(os.readlink(os.path.join(home, ".local/bin/brindlewick")),
                                 os.path.join(app, "brindlewick"))
                self.assertTrue(os.path.isfile(os.path.join(expected, "applications", ENTRY)))
                removed = self.run_script(home, "--uninstall", data_home=data_home)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(tree(home), {})


if __name__ == "__main__":
    unittest.main()
