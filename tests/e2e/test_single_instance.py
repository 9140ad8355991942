import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading

from harness import (DESKTOP_HALF, RUN_BASE, TEST_SHELL, ShellTestCase, copy_shell, isolated,
                     wait_for)

SOCKET = "com_brindlewick_desktop_si.sock"
# Where a shell without XDG_RUNTIME_DIR listens: its user's folder in /tmp.
PRIVATE = f"com.brindlewick.desktop-{os.getuid()}"
NOBODY = 65534
# The libraries of the desktop layer, by the start of their file names.
DESKTOP_LIBRARIES = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|soup|X11|cairo|pango|atk|"
                               r"brindlewick-desktop)")
STARTUP_WATCH = os.environ.get("BRINDLEWICK_X11_STARTUP_WATCH", "")

# Launches a desktop entry as a desktop does: through GLib with GTK's launch
# context, which starts the launch's feedback with a "new:" message and hands
# the launch its startup id. Prints that id and how the launch ended.
LAUNCHER = textwrap.dedent("""
    import json, os, sys
    try:
        import gi
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")  # as in bus_peer.py
        import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gio, GLib
    GLib.set_prgname("e2e-launcher")
    Gdk.init([])
    context = Gdk.Display.get_default().get_app_launch_context()
    ids, pids = [], []
    context.connect("launched", lambda c, info, data:
                    ids.append(data.unpack().get("startup-notification-id")))
    entry = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
    entry.launch_uris_as_manager(
        sys.argv[2:], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
        None, None, lambda info, pid, data: pids.append(pid), None)
    _, status = os.waitpid(pids[0], 0)
    print(json.dumps({"id": ids[0], "status": os.waitstatus_to_exitcode(status)}))
""")


def startup_message(text):
    """A startup-notification message as its kind and its keys: values may be
    quoted, with a backslash before a quote, a backslash or a space."""
    kind, _, rest = text.partition(":")
    keys = {}
    i = 0
    while i < len(rest):
        while i < len(rest) and rest[i] == " ":
            i += 1
        key_end = rest.find("=", i)
        if key_end < 0:
            break
        key, i = rest[i:key_end], key_end + 1
        value, quoted = [], False
        while i < len(rest) and (quoted or rest[i] != " "):
            if rest[i] == "\\" and i + 1 < len(rest):
                value.append(rest[i + 1])
                i += 2
                continue
            if rest[i] == '"':
                quoted = not quoted
            else:
                value.append(rest[i])
            i += 1
        keys[key] = "".join(value)
    return kind, keys


class SingleInstanceTest(ShellTestCase):
    page = "deep_link.html"

    def page_reports(self, kind):
        return [r["data"] for r in self.session.server.snapshot() if r.get("kind") == kind]

    def windows_titled_brindlewick(self):
        return self.session.x("xdotool", "search", "--name", "^Brindlewick$").split()

    def test_second_launch_hands_over_brings_the_window_forward_and_delivers_its_link(self):
        self.session.start_window_manager()
        s = self.session.start()
        s.reports("listening")
        self.assertEqual(self.page_reports("current"), [None], "no link before the first")
        self.assertTrue(os.path.exists(os.path.join(s.private_tmp, PRIVATE, SOCKET)))
        self.assertEqual(os.stat(os.path.join(s.private_tmp, PRIVATE)).st_mode & 0o7777, 0o700)
        self.assertFalse(os.path.exists(os.path.join(s.private_tmp, SOCKET)))
        # Without a tray on this bus a close minimises the window.
        s.command("close")
        s.wait_state(lambda st: st["minimized"], "the window to be minimised")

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

    def watch_startup_messages(self):
        """The startup-notification messages sent on the display from now on,
        as a list that fills while the test runs."""
        watch = subprocess.Popen([STARTUP_WATCH], env=self.session.env, stdout=subprocess.PIPE,
                                 text=True)
        self.session.procs.append(watch)
        self.assertEqual(json.loads(watch.stdout.readline()), {"ready": True})
        messages = []

        def read():
            with watch.stdout:
                for line in watch.stdout:
                    messages.append(json.loads(line)["message"])
        threading.Thread(target=read, daemon=True).start()
        return messages

    def desktop_entry(self):
        """A desktop entry whose program is the shell under test, run beside
        the session's shell."""
        s = self.session
        program = os.path.join(s.tmp, "brindlewick-launch")
        with open(program, "w") as f:
            f.write(f"#!{sys.executable}\nimport os, sys\n"
                    f"argv = {isolated([s.executable], s.private_tmp)!r} + sys.argv[1:]\n"
                    "os.execvp(argv[0], argv)\n")
        os.chmod(program, 0o755)
        entry = os.path.join(s.tmp, "com.brindlewick.desktop.desktop")
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Brindlewick\n"
                    f"Exec={program} %u\nStartupNotify=true\n"
                    "StartupWMClass=com.brindlewick.desktop\n")
        return entry

    def test_a_launch_from_the_desktop_ends_its_startup_feedback_also_when_it_hands_over(self):
        if not STARTUP_WATCH:
            self.fail("BRINDLEWICK_X11_STARTUP_WATCH is not set")
        s = self.session
        self.start_window_manager()
        messages = self.watch_startup_messages()
        launcher_env = dict(s.env)

        # The first launch ends its feedback itself as its window appears.
        s.env["DESKTOP_STARTUP_ID"] = "e2e-first-launch_TIME1"
        s.start()
        s.reports("listening")
        def seen(kind, startup_id):
            return (kind, startup_id) in [(k, keys.get("ID")) for k, keys in
                                          map(startup_message, messages)]
        wait_for(lambda: seen("remove", "e2e-first-launch_TIME1"), 20,
                 what=f"the first launch's feedback to end: {messages}")
        # The window is named after the desktop entry, for docks and window lists.
        class_line = s.x("xprop", "-id", s.window_id(), "WM_CLASS")
        self.assertIn('"com.brindlewick.desktop"', class_line)
        # Without a tray on this bus a close minimises the window.
        s.command("close")
        s.wait_state(lambda st: st["minimized"], "the window to be minimised")

        # A launch for a link hands over and ends; the window it brings
        # forward ends the launch's feedback.
        launched = subprocess.run([sys.executable, "-c", LAUNCHER, self.desktop_entry(),
                                   "brindlewick://from-the-desktop"],
                                  env=launcher_env, capture_output=True, text=True, timeout=30)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        launch = json.loads(launched.stdout)
        self.assertEqual(launch["status"], 0)
        self.assertTrue(seen("new", launch["id"]), messages)
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://from-the-desktop"])
        wait_for(lambda: seen("remove", launch["id"]), 15,
                 what=f"the handed-over launch's feedback to end: {messages}")
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")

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
                try:
                    s.start("brindlewick://first")
                    self.assertEqual(s.reports("current", count=run)[-1],
                                     ["brindlewick://first"])
                    # A link handed over before the page listens is not re-sent.
                    s.reports("listening", count=run)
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
                finally:
                    # A failed case leaves neither its shell nor its entry to
                    # the next one; the other user's process ends with the test.
                    if s.shell.poll() is None:
                        s.shell.kill()
                        s.shell.wait()
                    subprocess.run(isolated(["rm", "-rf", f"/tmp/{SOCKET}"], s.private_tmp),
                                   check=True)
                    if os.path.exists(os.path.join(s.probe, "events.log")):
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

    def squat_the_shared_folder(self):
        """Another user makes this user's folder in /tmp first, and the
        runtime folder is not private either; answers the runtime folder."""
        s = self.session
        other = self.as_nobody(f"""
            import os
            os.mkdir("/tmp/{PRIVATE}", 0o700)
            print("ready", flush=True)
        """)
        other.wait()
        runtime = os.path.join(s.tmp, "runtime")
        os.mkdir(runtime, 0o755)
        s.env["XDG_RUNTIME_DIR"] = runtime
        return runtime

    def test_without_a_private_folder_the_shell_runs_without_the_role_and_says_so(self):
        s = self.session
        runtime = self.squat_the_shared_folder()
        # The cache folder's stand-in is taken too (by a file).
        os.makedirs(s.env["XDG_CACHE_HOME"], exist_ok=True)
        open(os.path.join(s.env["XDG_CACHE_HOME"], "com.brindlewick.desktop-run"), "w").close()
        s.start()
        self.assertIn("running without the single-instance role", s.stderr_text())
        self.assertEqual(os.listdir(os.path.join(s.private_tmp, PRIVATE)), [])
        self.assertEqual(os.listdir(runtime), [])
        self.assertIsNone(s.shell.poll())

    def test_a_shared_folder_another_user_took_gives_way_to_one_in_the_cache_folder(self):
        s = self.session
        self.squat_the_shared_folder()
        s.start()
        s.reports("listening")
        own = os.path.join(s.env["XDG_CACHE_HOME"], "com.brindlewick.desktop-run")
        self.assertEqual(os.stat(own).st_mode & 0o7777, 0o700)
        self.assertTrue(os.path.exists(os.path.join(own, SOCKET)))
        second = s.launch("brindlewick://past-the-squatter")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(s.reports("new_url")[0]["payload"], ["brindlewick://past-the-squatter"])
        # The other user gives the shared folder up: a launch still finds the
        # running instance instead of taking the role a second time.
        os.rmdir(os.path.join(s.private_tmp, PRIVATE))
        third = s.launch("brindlewick://after-the-squatter")
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual(s.reports("new_url", count=2)[-1]["payload"],
                         ["brindlewick://after-the-squatter"])
        self.assertNotIn("single-instance", s.stderr_text())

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
                self.assertFalse(os.path.exists(os.path.join(s.private_tmp, PRIVATE, SOCKET)),
                                 "a launch that cannot start keeps no socket")
                if content is None:
                    open(half, "w").close()
