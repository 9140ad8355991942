import os
import subprocess
import textwrap

from harness import ShellTestCase, isolated, wait_for

SOCKET = "com_brindlewick_desktop_si.sock"
# Where a shell without XDG_RUNTIME_DIR listens: its user's folder in /tmp.
PRIVATE = f"com.brindlewick.desktop-{os.getuid()}"
NOBODY = 65534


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
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, PRIVATE, SOCKET)))
        self.assertEqual(os.stat(os.path.join(s.private_tmp, PRIVATE)).st_mode & 0o7777, 0o700)
        self.assertFalse(os.path.exists(os.path.join(s.private_tmp, SOCKET)))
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
        self.assertFalse(os.path.exists(os.path.join(s.private_tmp, PRIVATE, SOCKET)))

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
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, PRIVATE, SOCKET)))

        s.start()
        s.reports("listening", count=2)
        second = s.launch("brindlewick://after-crash")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://after-crash"])

    def as_nobody(self, script):
        """Runs a Python `script` as the user nobody in the session's /tmp;
        answers the process, whose first line of output was "ready"."""
        other = subprocess.Popen(
            isolated(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                      "python3", "-c", textwrap.dedent(script)], self.session.private_tmp),
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (other.kill(), other.wait(), other.stdout.close()))
        self.assertEqual(other.stdout.readline().strip(), "ready")
        return other

    def test_whatever_another_user_leaves_at_the_old_path_the_hand_over_works(self):
        s = self.session
        # Another user's listening socket that anyone may connect to; it
        # reports every connection.
        listener = f"""
            import os, socket
            path = "/tmp/{SOCKET}"
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            os.chmod(path, 0o666)
            listener.listen(8)
            print("ready", flush=True)
            while True:
                peer, _ = listener.accept()
                print("connected", flush=True)
                peer.close()
        """
        left = {
            "a file": "open(path, 'w').close()",
            "a folder": "os.mkdir(path)",
            "a dangling link": "os.symlink('/nonexistent', path)",
        }
        cases = [(kind, f"import os\npath = '/tmp/{SOCKET}'\n{make}\nprint('ready', flush=True)\n"
                  "import time\ntime.sleep(600)\n") for kind, make in left.items()]
        cases.append(("a listening socket", listener))
        for run, (kind, script) in enumerate(cases, 1):
            with self.subTest(kind):
                other = self.as_nobody(script)
                s.start("brindlewick://first")
                self.assertEqual(s.reports("current", count=run)[-1], ["brindlewick://first"])
                second = s.launch("brindlewick://secret-token")
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertEqual(s.reports("new_url", count=run)[-1]["payload"],
                                 ["brindlewick://secret-token"])
                s.command("quit")
                self.assertEqual(s.wait_exit(), 0)
                self.assertNotIn("single-instance", s.stderr_text())
                self.assertTrue(os.path.lexists(os.path.join(s.private_tmp, SOCKET)),
                                "the other user's entry stays")
                other.kill()
                other.wait()
                # The other user's socket was never connected to.
                self.assertNotIn("connected", other.stdout.read())
                subprocess.run(isolated(["rm", "-rf", f"/tmp/{SOCKET}"], s.private_tmp),
                               check=True)
                os.remove(os.path.join(s.probe, "events.log"))
                s.stderr.close()

    def test_a_launch_hands_over_to_an_instance_started_before_an_update(self):
        s = self.session
        # An instance of an earlier version, of this user, at the old path.
        earlier = subprocess.Popen(
            isolated(["python3", "-c", textwrap.dedent(f"""
                import socket
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                listener.bind("/tmp/{SOCKET}")
                listener.listen(8)
                print("ready", flush=True)
                peer, _ = listener.accept()
                message = b""
                while chunk := peer.recv(65536):
                    message += chunk
                print(message.split(b"\\0\\0", 1)[1].split(b"\\0"), flush=True)
            """)], s.private_tmp), stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (earlier.kill(), earlier.wait(), earlier.stdout.close()))
        self.assertEqual(earlier.stdout.readline().strip(), "ready")
        second = s.launch("brindlewick://to-the-earlier-one")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("b'brindlewick://to-the-earlier-one'", earlier.stdout.readline())

    def test_without_a_private_folder_the_shell_runs_without_the_role_and_says_so(self):
        s = self.session
        # Another user made this user's folder in /tmp first, and the
        # runtime folder is not private either.
        other = self.as_nobody(f"""
            import os
            os.mkdir("/tmp/{PRIVATE}", 0o700)
            print("ready", flush=True)
        """)
        other.wait()
        runtime = os.path.join(s.tmp, "runtime")
        os.mkdir(runtime, 0o755)
        s.env["XDG_RUNTIME_DIR"] = runtime
        s.start()
        self.assertIn("running without the single-instance role", s.stderr_text())
        self.assertEqual(os.listdir(os.path.join(s.private_tmp, PRIVATE)), [])
        self.assertEqual(os.listdir(runtime), [])
        self.assertIsNone(s.shell.poll())

    def test_a_private_runtime_folder_holds_the_socket(self):
        s = self.session
        runtime = os.path.join(s.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        s.env["XDG_RUNTIME_DIR"] = runtime
        s.start()
        s.reports("listening")
        self.assertTrue(os.path.exists(os.path.join(runtime, SOCKET)))
        self.assertFalse(os.path.exists(os.path.join(s.private_tmp, PRIVATE)))
        second = s.launch("brindlewick://via-runtime")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://via-runtime"])
