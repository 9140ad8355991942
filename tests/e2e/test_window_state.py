import json
import os
import random
import signal
import subprocess
import time
import unittest

from harness import ShellTestCase, X11_CLOSE, wait_for
from test_tray import Panel

X11_WATCH = os.environ.get("BRINDLEWICK_X11_WATCH", "")
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y",
          "maximized", "visible", "decorated", "fullscreen"]


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True,
           decorated=True, fullscreen=False):
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, visible,
                             decorated, fullscreen]))


class WindowStateTest(ShellTestCase):
    # The state file.
    def state_path(self):
        return os.path.join(self.session.env["XDG_CONFIG_HOME"], "com.brindlewick.desktop",
                            ".window-state.json")

    def write_state(self, table):
        os.makedirs(os.path.dirname(self.state_path()), exist_ok=True)
        with open(self.state_path(), "w") as f:
            json.dump(table, f)

    def read_state(self):
        with open(self.state_path()) as f:
            return json.load(f)

    def invoke(self, command, args):
        s = self.session
        before = s.command(f"invoke plugin:window-state|{command} {json.dumps(args)}")

        def answered():
            for e in s.events()[before:]:
                if e.get("invoked") == f"plugin:window-state|{command}":
                    return e
            return None
        return wait_for(answered, 20, what=f"the answer to {command}")

    def quit_with(self, sig):
        s = self.session
        s.shell.send_signal(sig)
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.events()[-1], {"event": "exit", "status": 0})

    # Tests.
    def test_saved_rectangle_is_applied_before_the_window_is_first_mapped(self):
        s = self.session
        self.write_state({"main": record(1000, 700, 150, 120)})
        watch = subprocess.Popen([X11_WATCH], env=s.env, stdout=subprocess.PIPE, text=True)
        s.procs.append(watch)
        self.assertEqual(json.loads(watch.stdout.readline()), {"ready": True})
        s.start()
        created = s.wait_event("window_created")["state"]
        self.assertEqual((created["position"], created["inner"]), ([150, 120], [1000, 700]))
        wid = int(s.window_id())
        time.sleep(1)
        watch.terminate()
        with watch.stdout:
            events = [json.loads(line) for line in watch.stdout.read().splitlines()]
        mine = [e for e in events if e["window"] == wid]
        mapped_at = next(i for i, e in enumerate(mine) if e["event"] == "map")
        placed = [e for e in mine[:mapped_at] if e["event"] != "map"][-1]
        self.assertEqual((placed["x"], placed["y"], placed["width"], placed["height"]),
                         (150, 120, 1000, 700), mine)
        for later in mine[mapped_at:]:
            if later["event"] == "configure":
                self.assertEqual((later["x"], later["y"]), (150, 120), mine)

    def test_a_window_keeps_its_logical_size_and_place_across_scales(self):
        # A screen that holds the window at twice its size.
        s = self.open_session(screen="3840x2160x24")
        self.write_state({"main": record(1000, 700, 100, 80)})
        for scale in (1, 2, 1):
            with self.subTest(scale=scale):
                s.env["GDK_SCALE"] = str(scale)
                events = os.path.join(s.probe, "events.log")
                if os.path.exists(events):
                    os.remove(events)
                    s.stderr.close()
                s.start()
                state = s.wait_state(lambda st: st["visible"] and st["inner"] == [1000, 700],
                                     f"the saved size at scale {scale}")
                self.assertEqual(state["position"], [100, 80])
                geometry = wait_for(lambda: (lambda g: g if g.get("WIDTH") == 1000 * scale
                                             else None)(s.geometry(s.window_id())),
                                    what="the window's size on the screen")
                self.assertEqual((geometry["X"], geometry["Y"], geometry["HEIGHT"]),
                                 (100 * scale, 80 * scale, 700 * scale))
                s.command("quit")
                self.assertEqual(s.wait_exit(), 0)
                saved = self.read_state()["main"]
                self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]),
                                 (1000, 700, 100, 80))
                self.assertEqual(saved["unit"], "logical")

    def test_a_saved_size_beyond_the_screen_is_fitted_to_its_work_area(self):
        # Saved on a much larger display, or damaged; the screen here is
        # 1920x1080 and has no panels.
        for width, height in ((30000, 30000), (4294967295, 4294967295)):
            with self.subTest(f"{width}x{height}"):
                s = self.open_session()
                self.write_state({"main": record(width, height, 10, 20)})
                s.start()
                created = s.wait_event("window_created")["state"]
                self.assertEqual(created["inner"], [1920, 1080])
                geometry = wait_for(lambda: (lambda g: g if g.get("WIDTH") else None)(
                    s.geometry(s.window_id())), what="the window's geometry")
                self.assertEqual((geometry["WIDTH"], geometry["HEIGHT"]), (1920, 1080))
                self.assertIsNone(s.shell.poll())

    def test_rectangle_on_no_monitor_keeps_its_size_and_the_system_places_it(self):
        s = self.session
        self.write_state({"main": record(1000, 700, 5000, 4000)})
        s.start()
        geometry = wait_for(lambda: (lambda g: g if g.get("WIDTH") == 1000 else None)(
            s.geometry(s.window_id())), what="the saved size")
        self.assertEqual(geometry["HEIGHT"], 700)
        self.assertTrue(0 <= geometry["X"] < 1920 and 0 <= geometry["Y"] < 1080, geometry)

    def test_window_saved_maximized_comes_back_maximized_over_its_earlier_place(self):
        s = self.session
        self.start_window_manager()
        self.write_state({"main": record(1000, 700, 0, 0, prev_x=240, prev_y=130,
                                         maximized=True)})
        s.start()
        s.wait_state(lambda st: st["maximized"] and st["visible"], "the window maximized")
        s.command("unmaximize")
        state = s.wait_state(lambda st: not st["maximized"] and st["inner"] == [1000, 700],
                             "the window back at its saved size")
        self.assertEqual(state["position"], [240, 130])

    def test_first_run_measures_and_writes_one_main_record_and_commands_answer(self):
        s = self.session.start()
        s.window_id()
        self.assertEqual(self.invoke("filename", {}), {
            "invoked": "plugin:window-state|filename", "value": ".window-state.json"})
        self.assertEqual(self.invoke("save_window_state", {"flags": 64})["error"],
                         "Invalid state flags bits: 64")
        self.assertFalse(os.path.exists(os.path.dirname(self.state_path())))
        self.assertEqual(self.invoke("restore_state", {"label": "ghost"})["error"],
                         "Couldn't find window with label: ghost")
        self.assertIn("value", self.invoke("restore_state", {"label": "main"}))

        self.quit_with(signal.SIGTERM)
        with open(self.state_path(), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b'{\n  "main": {\n    "width": 1200,\n'), raw)
        self.assertTrue(raw.endswith(b"\n  }\n}"), raw)
        self.assertEqual(json.loads(raw), {"main": {**record(1200, 820, 360, 130, 360, 130),
                                                    "unit": "logical"}})

    def test_signals_save_the_state_and_a_second_signal_ends_the_shell_at_once(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            s = self.open_session()
            hidden = sig == signal.SIGHUP
            if hidden:
                # A tray that the desktop shows, so that a close hides the window.
                panel = Panel(s.bus_address)
                self.addCleanup(panel.close)
            s.start()
            if hidden:
                panel.wait_item()
            wid = s.window_id()
            s.x("xdotool", "windowmove", "--sync", wid, "200", "150")
            s.wait_state(lambda st: st["position"] == [200, 150], "the move")
            if hidden:
                # A window closed (hidden) before the end keeps its place.
                subprocess.run([X11_CLOSE, wid], env=s.env, check=True, timeout=10)
                s.wait_state(lambda st: not st["visible"], "the window to hide")
            self.quit_with(sig)
            saved = self.read_state()["main"]
            self.assertEqual((saved["x"], saved["y"], saved["prev_x"], saved["prev_y"],
                              saved["visible"]), (200, 150, 360, 130, not hidden), sig)

        s = self.open_session()
        s.start()
        s.window_id()
        s.command("hold-exit")
        wait_for(lambda: any(e.get("done") == "hold-exit" for e in s.events()), 10,
                 what="the probe to hold the exit")
        s.shell.send_signal(signal.SIGTERM)
        s.wait_event("exit")
        self.assertTrue(os.path.exists(self.state_path()), "saved before the probe held on")
        started = time.monotonic()
        s.shell.send_signal(signal.SIGTERM)
        self.assertEqual(s.wait_exit(timeout=10), -signal.SIGTERM)
        self.assertLess(time.monotonic() - started, 5)

    def test_moves_while_minimized_are_not_recorded(self):
        s = self.session
        self.start_window_manager()
        s.start()
        wid = s.window_id()
        s.x("xdotool", "windowmove", "--sync", wid, "200", "150")
        s.wait_state(lambda st: st["position"] == [200, 150], "the move")
        s.x("xdotool", "windowminimize", "--sync", wid)
        s.wait_state(lambda st: st["minimized"], "the window minimized")
        s.x("xdotool", "windowmove", wid, "20", "10")
        time.sleep(1)
        self.quit_with(signal.SIGTERM)
        saved = self.read_state()["main"]
        self.assertEqual((saved["x"], saved["y"]), (200, 150))

    def test_a_process_killed_during_saves_leaves_a_file_that_parses(self):
        # A large table makes each write long enough to be cut through.
        table = {f"window-{i:05}-" + "w" * 150: record(800 + i % 7, 600, i, -i)
                 for i in range(4000)}
        table["main"] = record(1000, 700, 150, 120)
        for attempt in range(3):
            s = self.open_session()
            self.write_state(table)
            s.start()
            s.window_id()
            s.command("\n".join(["invoke plugin:window-state|save_window_state {}"] * 200))
            wait_for(lambda: any("invoked" in e for e in s.events()), 60, what="a first save")
            time.sleep(random.uniform(0.05, 0.5))
            s.shell.send_signal(signal.SIGKILL)
            s.shell.wait(timeout=10)
            saved = self.read_state()
            self.assertEqual(set(saved), set(table), attempt)
            self.assertEqual({k: v for k, v in saved.items() if k != "main"},
                             {k: v for k, v in table.items() if k != "main"}, attempt)


if __name__ == "__main__":
    unittest.main()
