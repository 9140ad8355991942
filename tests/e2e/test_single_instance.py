import glob
import os
import re
import shutil
import subprocess
import tempfile
import textwrap

from harness import (DESKTOP_HALF, RUN_BASE, TEST_SHELL, ShellTestCase, copy_shell, isolated,
                     wait_for)

SOCKET = "com_brindlewick_desktop_si.sock"
# The libraries of the desktop layer, by the start of their file names.
DESKTOP_LIBRARIES = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|soup|X11|cairo|pango|atk|"
                               r"brindlewick-desktop)")


class SingleInstanceTest(ShellTestCase):
    page = "deep_link.html"

    def page_reports(self, kind):
        return [r["data"] for r in self.session.server.snapshot() if r.get("kind") == kind]

    def windows_titled_brindlewick(self):
        return self.session.x("xdotool", "search", "--name", "^Brindlewick$").split()

    def test_second_launch_hands_over_brings_the_window_forward_and_delivers_its_link(self):
        s = self.session.start()
        s.reports("listening")
        self.assertEqual(self.page_reports("current"), [None], "no link before the first")
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, SOCKET)))
        s.command("close")
        s.wait_state(lambda st: not st["visible"], "the window to hide")

        second = s.launch(cwd=s.tmp)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, b"")
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")
        self.assertEqual(len(self.windows_titled_brindlewick()), 1)

        # A launch with no display and no bus still hands over: it never
        # reaches the desktop layer.
        env = {k: v for k, v in s.env.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        third = s.launch("--ignored", "BrindleWick://open/item?id=7", env=env)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual(third.stderr, b"")
        event = s.reports("new_url")[0]
        self.assertEqual(event, {"payload": ["brindlewick://open/item?id=7"],
                                 "current": ["brindlewick://open/item?id=7"]})
        opened = [e for e in s.events() if e.get("event") == "opened"]
        self.assertEqual(opened, [{"event": "opened", "urls": ["brindlewick://open/item?id=7"]}])
        self.assertEqual(len(self.page_reports("new_url")), 1, "the plain launch gave no event")
        self.assertEqual(len(self.windows_titled_brindlewick()), 1)
        self.assertIsNone(s.shell.poll())

        # Quitting takes the socket file away with the instance.
        s.command("quit")
        self.assertEqual(s.wait_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(s.private_tmp, SOCKET)))

    def test_first_launch_with_a_link_answers_get_current_after_load(self):
        s = self.session.start("brindlewick://first?x=1", "-v", "mailto:a@b.example")
        self.assertEqual(s.reports("current")[0], ["brindlewick://first?x=1"])
        names = [e.get("event") for e in s.events()]
        self.assertLess(names.index("window_created"), names.index("opened"))
        self.assertEqual([e for e in s.events() if e.get("event") == "opened"],
                         [{"event": "opened", "urls": ["brindlewick://first?x=1"]}])

    def test_a_socket_left_by_a_killed_instance_is_taken_over(self):
        s = self.session.start()
        s.reports("listening")
        s.shell.kill()
        s.shell.wait()
        s.stderr.close()
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, SOCKET)))

        s.start()
        s.reports("listening", count=2)
        second = s.launch("brindlewick://after-crash")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://after-crash"])

    def test_a_listener_of_another_user_gets_no_bytes_and_the_launch_starts(self):
        s = self.session
        # Another user's socket that anyone may connect to; it reports how
        # many bytes each connection brought.
        server = textwrap.dedent(f"""
            import os, socket, sys
            path = "/tmp/{SOCKET}"
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            os.chmod(path, 0o666)
            listener.listen(8)
            print("ready", flush=True)
            while True:
                peer, _ = listener.accept()
                peer.settimeout(5)
                total = 0
                try:
                    while chunk := peer.recv(65536):
                        total += len(chunk)
                except OSError:
                    pass
                print(total, flush=True)
                peer.close()
        """)
        other = subprocess.Popen(
            isolated(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                      "python3", "-c", server], s.private_tmp),
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (other.kill(), other.wait(), other.stdout.close()))
        self.assertEqual(other.stdout.readline().strip(), "ready")

        s.start("brindlewick://secret-token")
        self.assertEqual(other.stdout.readline().strip(), "0")
        self.assertEqual(s.reports("current")[0], ["brindlewick://secret-token"])

        s.command("quit")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, SOCKET)),
                        "the other user's socket stays")
        self.assertIsNone(other.poll())

    def test_a_second_launch_hands_over_without_loading_the_desktop_libraries(self):
        needed = subprocess.run(["readelf", "--dynamic", "--wide", TEST_SHELL], check=True,
                                capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", needed)
        self.assertIn("libc.so.6", needed)
        self.assertEqual([n for n in needed if DESKTOP_LIBRARIES.match(n)], [], needed)

        s = self.session.start()
        s.reports("listening")
        # The loader names every library it maps, also those opened at run
        # time (LD_DEBUG goes to the trace files, not to the launch's stderr).
        trace = os.path.join(s.tmp, "loader")
        env = dict(s.env, LD_DEBUG="files", LD_DEBUG_OUTPUT=trace)
        second = s.launch("brindlewick://no-desktop", env=env)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stderr, b"")
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://no-desktop"])
        # One file per process: the launch and the tools that isolate it.
        mapped = []
        for path in glob.glob(trace + ".*"):
            with open(path) as f:
                mapped += re.findall(r"file=(\S+) \[0\];\s+generating link map", f.read())
        self.assertTrue(any(m.startswith("libc.so") for m in mapped), mapped)
        self.assertEqual([m for m in mapped if DESKTOP_LIBRARIES.match(os.path.basename(m))],
                         [], mapped)

    def test_a_desktop_half_that_cannot_be_loaded_stops_the_launch_with_the_loader_text(self):
        s = self.session
        folder = tempfile.mkdtemp(prefix="bw-halves-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, folder, True)
        executable = copy_shell(folder)
        half = os.path.join(folder, DESKTOP_HALF)
        zlib = next(p for p in glob.glob("/usr/lib/x86_64-linux-gnu/libz.so.1*")
                    if not os.path.islink(p))
        cases = (
            ("missing", None, f"{half}: cannot open shared object file: No such file or directory"),
            ("not a library", b"#!/bin/sh\n", f"{half}: file too short"),
            ("a library without the entry", zlib, "undefined symbol: brindlewick_desktop_main_v1"),
        )
        for name, content, text in cases:
            with self.subTest(name):
                os.unlink(half)
                if isinstance(content, bytes):
                    with open(half, "wb") as f:
                        f.write(content)
                elif content:
                    shutil.copy(content, half)
                launch = subprocess.run(isolated([executable, "brindlewick://x"], s.private_tmp),
                                        env=s.env, capture_output=True, timeout=20)
                self.assertEqual(launch.returncode, 1)
                errors = launch.stderr.decode()
                self.assertTrue(errors.startswith("error while running Brindlewick desktop: "),
                                errors)
                self.assertIn(text, errors)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertFalse(os.path.exists(os.path.join(s.private_tmp, SOCKET)),
                                 "a launch that cannot start keeps no socket")
                if content is None:
                    open(half, "w").close()
