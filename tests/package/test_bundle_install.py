"""The bundle folder's install.sh in throwaway homes: what it refuses without
changing anything, a reinstall that fails half-way, a home that already has a
desktop of its own, homes whose names need quoting, XDG_DATA_HOME, and an
install run again."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENTRY = "com.brindlewick.desktop.desktop"
NOBODY = 65534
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
        os.chmod(cls.work, 0o755)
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

        def own_file(relative):
            def make(home):
                path = os.path.join(home, ".local/share", relative)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write("the user's own\n")
            return make

        # (case, how the home is prepared, arguments, the error)
        cases = [
            ("a failure half-way", icons_a_file, [],
             "failed while writing the 128x128 icon; nothing was changed"),
            ("a desktop entry of the user's own", own_file(f"applications/{ENTRY}"), [],
             f"applications/{ENTRY} exists and is not this install's"),
            ("an icon of the user's own",
             own_file("icons/hicolor/32x32/apps/com.brindlewick.desktop.png"), [],
             "com.brindlewick.desktop.png exists and is not this install's"),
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

    def next_version(self):
        """A bundle folder of another version: the laid-out one with a file
        of its own."""
        bundle = os.path.join(self.work, "next", "Brindlewick")
        if not os.path.isdir(bundle):
            shutil.copytree(os.path.dirname(self.script), bundle, symlinks=True)
            with open(os.path.join(bundle, "VERSION"), "w") as f:
                f.write("2\n")
        return os.path.join(bundle, "install.sh")

    def test_a_reinstall_that_fails_half_way_leaves_the_previous_install_whole(self):
        def blocked_icons(home, env):
            # The user's icon folder may not be written: found after the link
            # and the entry are rewritten.
            os.chmod(os.path.join(home, ".local/share/icons/hicolor/32x32/apps"), 0o555)
            return "writing the 32x32 icon"

        def gio_refuses(home, env):
            # Found after the new version is in place and the database is
            # updated.
            tools = os.path.join(home, "tools")
            os.mkdir(tools)
            with open(os.path.join(tools, "gio"), "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(tools, "gio"), 0o755)
            env["PATH"] = tools + ":" + env["PATH"]
            return "checking that GIO loads"

        for case, break_it in (("a blocked icon folder", blocked_icons),
                               ("an entry GIO cannot load", gio_refuses)):
            with self.subTest(case):
                home = self.home()
                os.chmod(home, 0o755)
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
                first = self.as_user(home, ["sh", self.script], env)
                self.assertEqual(first.returncode, 0, first.stderr)
                step = break_it(home, env)
                before = tree(home)
                again = self.as_user(home, ["sh", self.next_version()], env)
                self.assertEqual(again.returncode, 1, again.stderr)
                self.assertIn(f"install: failed while {step}", again.stderr)
                self.assertIn("the previous install is as it was", again.stderr)
                # Files, link, entry, icons, the installed folder and the record:
                # all exactly as before.
                self.assertEqual(tree(home), before)
                self.assertFalse(os.path.exists(
                    os.path.join(home, ".local/share/brindlewick/app/VERSION")))

    def as_user(self, home, argv, env):
        """`argv` run by the unprivileged user who owns `home`."""
        for path, dirs, files in os.walk(home):
            for name in [path, *(os.path.join(path, n) for n in dirs + files)]:
                os.lchown(name, NOBODY, NOBODY)
        return subprocess.run(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *argv],
            env=env, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)

    def test_homes_whose_names_need_quoting_get_an_entry_that_gio_launches(self):
        for home_name in ("100% mine", "it's \"quoted\"", "back\\slash $HOME `x` 50%%"):
            with self.subTest(home_name):
                home = os.path.join(self.home(), home_name)
                os.mkdir(home)
                installed = self.run_script(home)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                entry = os.path.join(home, ".local/share/applications", ENTRY)
                checked = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                         text=True)
                self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
                # The installed program notes how it was started.
                program = os.path.join(home, ".local/share/brindlewick/app/brindlewick")
                noted = os.path.join(self.home(), "argv")
                with open(program, "w") as f:
                    f.write(f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{noted}'\n")
                launched = subprocess.run(["gio", "launch", entry, "brindlewick://open?x=1%25"],
                                          capture_output=True, text=True, timeout=30,
                                          stdin=subprocess.DEVNULL)
                self.assertEqual(launched.returncode, 0, launched.stderr)
                for _ in range(100):
                    if os.path.exists(noted) and os.path.getsize(noted):
                        break
                    time.sleep(0.05)
                with open(noted) as f:
                    self.assertEqual(f.read().splitlines(),
                                     [program, "brindlewick://open?x=1%25"])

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
