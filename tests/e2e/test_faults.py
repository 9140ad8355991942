"""Faults injected into the real shell where data could be lost: a full disk
(a small tmpfs, filled, in the test's own mount namespace), a feed that drops,
stalls or never ends its answer, bus peers that vanish, and a page that floods
the bridge with malformed requests."""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import DESKTOP_HALF, RUN_BASE, ShellTestCase, TEST_SHELL, wait_for
from test_notification import NotificationServer
from test_tray import Panel, bus_names
from test_update_install import (ADMIN_FAILED, HELPER, HELPER_KEY_DIR, PKEXEC_STANDIN,
                                 TEMP_PREFIXES, add_helper, asked_of, bin_with_pkexec,
                                 helper_key, make_bundle, make_key, run_page_as_nobody, snapshot)
from test_updater import CA_DIR, FEED_SERVER, Feed

RELEASE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "scripts", "release.sh")
FAULT_SHIM = os.environ.get("BRINDLEWICK_FAULT_SHIM", "")
NO_SPACE = "No space left on device"
MIB = 1 << 20


# Memory of the shell's processes.

def rss_kib(pid):
    """The resident set of a process in KiB, or 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    found.append(int(child))
                    found.extend(descendants(int(child)))
    except OSError:
        pass
    return found


def web_process(shell_pid):
    """The pid of the web process that renders the shell's page."""
    def found():
        for pid in descendants(shell_pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip().startswith("WebKitWebProces"):
                        return pid
            except OSError:
                pass
        return None
    return wait_for(found, 20, what="the web process")


class MemorySampler:
    """Samples the resident sets of some processes every 20 ms on a thread of
    its own; `peak` holds the largest seen of each."""

    def __init__(self, pids):
        self.pids = pids
        self.peak = {name: rss_kib(pid) for name, pid in pids.items()}
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop_flag.wait(0.02):
            for name, pid in self.pids.items():
                self.peak[name] = max(self.peak[name], rss_kib(pid))

    def stop(self):
        self.stop_flag.set()
        self.thread.join(5)
        return dict(self.peak)


def settled_rss(pid, seconds=3.0):
    """The resident set once it has stopped falling for `seconds` (at most 20 s)."""
    low = rss_kib(pid)
    calm_since = time.monotonic()
    deadline = calm_since + 20
    while time.monotonic() < deadline and time.monotonic() - calm_since < seconds:
        time.sleep(0.1)
        now = rss_kib(pid)
        if now < low - 256:
            calm_since = time.monotonic()
        low = min(low, now)
    return low


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


# Full disks, for real: a tmpfs of a few pages, filled.

CLONE_NEWNS = 0x00020000


def private_mounts():
    """Moves this test's process into a mount namespace of its own, so that the
    file systems it mounts are seen by the shells it starts and by nothing
    else, and go away with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def free_bytes(folder):
    info = os.statvfs(folder)
    return info.f_bavail * info.f_frsize


def fill(folder, leave):
    """Fills the file system of `folder` up to `leave` free bytes with one file
    in it, named .filler; answers its path."""
    path = os.path.join(folder, ".filler")
    with open(path, "wb") as f:
        os.posix_fallocate(f.fileno(), 0, free_bytes(folder) - leave)
    return path


class FaultCase(ShellTestCase):
    def mount_tmpfs(self, folder, size):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])

    def restart(self, *args):
        """Starts the session's shell again, with its home, after the last one ended."""
        s = self.session
        os.remove(os.path.join(s.probe, "events.log"))
        s.stderr.close()
        return s.start(*args)

    def probe_invoke(self, command, args):
        s = self.session
        before = s.command(f"invoke {command} {json.dumps(args)}")

        def answered():
            for e in s.events()[before:]:
                if e.get("invoked") == command:
                    return e
            return None
        return wait_for(answered, 20, what=f"the answer to {command}")


class WindowStateDiskFullTest(FaultCase):
    def setUp(self):
        private_mounts()
        super().setUp()

    def test_a_full_disk_during_a_save_keeps_the_old_file(self):
        s = self.session
        folder = os.path.join(s.env["XDG_CONFIG_HOME"], "com.brindlewick.desktop")
        path = os.path.join(folder, ".window-state.json")
        self.mount_tmpfs(folder, MIB)
        fields = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                  "decorated", "fullscreen"]
        table = {f"window-{i:03}": dict(zip(fields, [800, 600, i, i, 0, 0, False, True, True,
                                                     False])) for i in range(300)}
        table["main"] = dict(zip(fields, [1000, 700, 150, 120, 0, 0, False, True, True, False]))
        with open(path, "w") as f:
            json.dump(table, f, indent=2)
        with open(path, "rb") as f:
            old = f.read()
        # Less room than the new file needs: its writing starts, then the disk is full.
        filler = fill(folder, leave=8192)
        self.assertGreater(len(old), 3 * 8192)

        s.start()
        s.wait_state(lambda st: st["inner"] == [1000, 700], "the saved size")
        s.command("resize 900 650")
        s.wait_state(lambda st: st["inner"] == [900, 650], "the new size")
        answer = self.probe_invoke("plugin:window-state|save_window_state", {})
        self.assertIn(NO_SPACE, answer.get("error", ""), answer)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(folder)), [".filler", ".window-state.json"])

        # The save at exit meets the same full disk, and the shell still ends well.
        s.command("quit")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.events()[-1], {"event": "exit", "status": 0})
        with open(path, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(folder)), [".filler", ".window-state.json"])

        # With room again, the next run restores the old rectangle and saves.
        os.remove(filler)
        self.restart()
        s.wait_state(lambda st: st["inner"] == [1000, 700], "the saved size")
        s.command("resize 900 650")
        s.wait_state(lambda st: st["inner"] == [900, 650], "the new size")
        self.assertEqual(self.probe_invoke("plugin:window-state|save_window_state", {}),
                         {"invoked": "plugin:window-state|save_window_state", "value": None})
        with open(path) as f:
            saved = json.load(f)
        self.assertEqual(set(saved), set(table))
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (900, 650))


class UpdateCase(FaultCase):
    """A bundle holding the test shell, and releases of it on a loopback feed."""

    def setUp(self):
        if not (CA_DIR and FEED_SERVER):
            self.fail("BRINDLEWICK_TEST_CA_DIR and BRINDLEWICK_FEED_SERVER must be set")
        super().setUp()
        # Outside /tmp: every shell of the tests sees a /tmp of its own.
        self.work = tempfile.mkdtemp(prefix="bw-faults-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.apps = os.path.join(self.work, "apps")
        os.mkdir(self.apps)
        os.mkdir(os.path.join(self.work, "feed"))
        self.feed = Feed(os.path.join(self.work, "feed"))
        self.addCleanup(self.feed.close)
        self.pubkey, self.secret = make_key(self.work, "release")

    def installed_bundle(self):
        return make_bundle(self.apps)

    def release(self, served_under="/files"):
        """Version 0.2.0, about 2 MiB, offered at /files/latest.json with its
        package's address under `served_under`; answers the package's size."""
        build = os.path.join(self.work, "build", "Brindlewick")
        if not os.path.isdir(build):
            os.makedirs(os.path.join(build, "resources"))
            files = {".brindlewick-bundle": "", "brindlewick": "#!/bin/sh\necho Brindlewick 0.2.0\n"}
            for name, text in files.items():
                with open(os.path.join(build, name), "w") as f:
                    f.write(text)
            os.chmod(os.path.join(build, "brindlewick"), 0o755)
            with open(os.path.join(build, "resources", "data.bin"), "wb") as f:
                f.write(os.urandom(2 * MIB))
        subprocess.run(
            ["bash", RELEASE, "--bundle", build, "--version", "0.2.0", "--secret-key", self.secret,
             "--base-url", self.feed.url(served_under), "--out", self.feed.directory],
            check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return os.path.getsize(
            os.path.join(self.feed.directory, "Brindlewick-0.2.0-linux-x86_64.tar.gz"))

    def open_bundle_session(self, bundle, page, query, env=None):
        session = self.open_session(
            page=page, query=query, executable=os.path.join(bundle, "brindlewick"),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url("/files/latest.json"),
                 "BRINDLEWICK_TEST_UPDATE_PUBKEY": self.pubkey, **(env or {})})
        return session.start()

    def assert_untouched(self, bundle, before, others=()):
        self.assertEqual(snapshot(bundle), before)
        self.assertEqual(sorted(os.listdir(self.apps)), sorted(["Brindlewick", *others]))
        self.assertEqual([n for n in os.listdir(self.session.private_tmp)
                          if n.startswith(TEMP_PREFIXES)], [])

    def assert_runs(self, bundle):
        """The bundle's program starts and runs its page."""
        self.session.close()
        session = self.open_session(executable=os.path.join(bundle, "brindlewick"))
        session.start()
        self.assertIsNone(session.shell.poll())


# The test shell's two files, as a bundle holds them.
SHELL_HALVES = (TEST_SHELL, os.path.join(os.path.dirname(TEST_SHELL), DESKTOP_HALF))


class InstallDiskFullTest(UpdateCase):
    def setUp(self):
        private_mounts()
        super().setUp()

    def test_a_full_disk_while_unpacking_keeps_the_old_bundle(self):
        self.mount_tmpfs(self.apps, sum(map(os.path.getsize, SHELL_HALVES)) + 16 * MIB)
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        self.release()
        # The package's 2 MiB of content cannot be unpacked in what is left.
        fill(self.apps, leave=MIB)
        s = self.open_bundle_session(bundle, "update_install.html", "?mode=download_and_install")
        (outcome,) = s.reports("install", timeout=60)
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertIn(NO_SPACE, outcome["installed"].get("err", ""), outcome)
        self.assertEqual(outcome["events"][-1], {"event": "Finished"})
        self.assert_untouched(bundle, before, [".filler"])
        self.assertIsNone(s.shell.poll())
        self.assert_runs(bundle)

    def test_a_full_disk_during_the_swap_puts_the_old_bundle_back(self):
        # Moving a folder takes no room on the disk; the rename is made to fail
        # as it would on a file system that must grow a directory for it.
        if not FAULT_SHIM:
            self.fail("BRINDLEWICK_FAULT_SHIM must be set")
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        self.release()
        for which in ("exchange", "aside", "into-place"):
            with self.subTest(which):
                s = self.open_bundle_session(
                    bundle, "update_install.html", "?mode=download_and_install",
                    env={"LD_PRELOAD": FAULT_SHIM, "BRINDLEWICK_FAULT_RENAME": which})
                (outcome,) = s.reports("install", timeout=60)
                self.assertEqual(outcome["installed"], {"err": NO_SPACE}, outcome)
                self.assert_untouched(bundle, before)
                self.assertIsNone(s.shell.poll())
        self.assert_runs(bundle)


    def test_a_full_disk_under_the_administrator_step_keeps_the_old_bundle_whole(self):
        # A bundle only root may change, on a file system of its own with
        # less room than the new version needs: the administrator step
        # unpacks beside the bundle, runs out of room there, and the old
        # bundle stays whole. (A move from another file system would have
        # been a copy that stops half-way.)
        if not (HELPER and HELPER_KEY_DIR and PKEXEC_STANDIN):
            self.fail("BRINDLEWICK_TEST_UPDATE_HELPER, BRINDLEWICK_TEST_UPDATE_KEY_DIR and "
                      "BRINDLEWICK_PKEXEC_STANDIN must be set")
        self.pubkey, self.secret = helper_key()
        self.mount_tmpfs(self.apps,
                         sum(map(os.path.getsize, SHELL_HALVES)) + os.path.getsize(HELPER) +
                         16 * MIB)
        bundle = self.installed_bundle()
        add_helper(bundle)
        before = snapshot(bundle)
        self.release()
        fill(self.apps, leave=MIB)
        os.chmod(self.work, 0o755)
        path = bin_with_pkexec(os.path.join(self.work, "bin"), PKEXEC_STANDIN)

        outcome = run_page_as_nobody(self, bundle, path)
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertEqual(outcome["installed"], {"err": ADMIN_FAILED}, outcome)
        self.assert_untouched(bundle, before, [".filler"])
        self.assertEqual(asked_of(path)[0], os.path.join(bundle, "brindlewick-update-helper"))
        self.assert_runs(bundle)


class UpdateNetworkFaultTest(UpdateCase):
    def download(self, served_under):
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        size = self.release(served_under)
        s = self.open_bundle_session(bundle, "update_install.html", "?mode=download")
        started = time.monotonic()
        (outcome,) = s.reports("install", timeout=100)
        elapsed = time.monotonic() - started
        self.assertEqual(outcome["checked"]["ok"]["version"], "0.2.0", outcome)
        self.assertNotIn("installed", outcome)
        # Nothing of the package is kept, on disk or as an id.
        self.assert_untouched(bundle, before)
        self.assertIsNone(s.shell.poll())
        return outcome, size, elapsed

    def received(self, events):
        return sum(e["data"]["chunkLength"] for e in events if e["event"] == "Progress")

    def test_a_connection_that_drops_mid_download_fails_it(self):
        cut = 700 * 1024
        outcome, size, elapsed = self.download(f"/drop/{cut}/files")
        error = outcome["downloaded"].get("err", "")
        self.assertTrue(error, outcome["downloaded"])
        events = outcome["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": size}})
        self.assertEqual(self.received(events), cut)
        self.assertNotIn({"event": "Finished"}, events)
        print(f"\ndropped download: {error!r} after {elapsed:.1f} s", file=sys.stderr)

    def test_a_connection_that_stalls_mid_download_fails_it_at_the_stall_limit(self):
        cut = 700 * 1024
        outcome, size, elapsed = self.download(f"/stall/{cut}/files")
        error = outcome["downloaded"].get("err", "")
        self.assertIn("Operation too slow", error, outcome["downloaded"])
        self.assertEqual(self.received(outcome["events"]), cut)
        self.assertNotIn({"event": "Finished"}, outcome["events"])
        print(f"\nstalled download: {error!r} after {elapsed:.1f} s", file=sys.stderr)

    def test_an_endless_download_ends_at_the_package_limit_with_memory_bounded(self):
        bundle = self.installed_bundle()
        before = snapshot(bundle)
        self.release("/endless")
        s = self.open_bundle_session(bundle, "update_install.html", "?mode=download")
        rest = rss_kib(s.shell.pid)
        sampler = MemorySampler({"ui": s.shell.pid})
        started = time.monotonic()
        (outcome,) = s.reports("install", timeout=240)
        elapsed = time.monotonic() - started
        peak = sampler.stop()["ui"]
        after = settled_rss(s.shell.pid)
        print(f"\nendless download ended after {elapsed:.1f} s; shell resident: at rest "
              f"{mib(rest)}, peak {mib(peak)}, after {mib(after)}", file=sys.stderr)
        self.assertEqual(outcome["downloaded"],
                         {"err": "The update package is larger than the 1 GiB an update may have"})
        events = outcome["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": None}})
        # The read that would pass the limit is refused without being
        # announced: the page hears of no more than the limit, and of the
        # reads before it (each at most a couple of MiB).
        self.assertGreater(self.received(events), (1 << 30) - (16 << 20))
        self.assertLessEqual(self.received(events), 1 << 30)
        self.assertNotIn({"event": "Finished"}, events)
        self.assert_untouched(bundle, before)
        # The package is held in one buffer of at most the limit, and let go.
        self.assertLess(peak - rest, 1536 * 1024, (rest, peak, after))
        self.assertLess(after - rest, 64 * 1024, (rest, peak, after))

    def check(self, endpoint, timeout=60):
        """The page's check against `endpoint`: its answer and how long it took."""
        bundle = self.installed_bundle()
        calls = [["plugin:updater|check", {}]]
        s = self.open_session(
            page="invoke.html", query="?calls=" + urllib.parse.quote(json.dumps(calls)),
            executable=os.path.join(bundle, "brindlewick"),
            env={"BRINDLEWICK_TEST_UPDATE_ENDPOINTS": self.feed.url(endpoint)})
        s.start()
        started = time.monotonic()
        (results,) = s.reports("invoked", timeout=timeout)
        self.assertIsNone(s.shell.poll())
        return results, time.monotonic() - started

    def test_an_endless_manifest_ends_the_check_at_its_limit(self):
        results, _ = self.check("/endless/latest.json")
        self.assertEqual(results, [{"err": "the answer is larger than 16777216 bytes"}])

    def test_a_feed_that_stalls_during_the_check_ends_it_at_the_stall_limit(self):
        # Without a limit the check would hold one of the shell's few worker
        # threads for good; a handful of them would stop every other command.
        results, elapsed = self.check("/stall/20/manifest/dynamic", timeout=100)
        self.assertEqual(len(results), 1)
        self.assertIn("Operation too slow", results[0].get("err", ""), results)
        print(f"\nstalled check: {results[0]['err']!r} after {elapsed:.1f} s", file=sys.stderr)


class BusPeerFaultTest(FaultCase):
    def test_the_notification_server_vanishing_and_returning(self):
        # Only the test's servers take the name: none the machine could start.
        s = self.open_session(page="notify_loop.html", own_bus_services=True)
        server = NotificationServer(s.bus_address)
        self.addCleanup(server.close)
        s.start()
        server.wait_calls(3)
        server.close()
        wait_for(lambda: "org.freedesktop.Notifications" not in bus_names(s.bus_address),
                 what="the server to leave the bus")
        # The page goes on calling, and every call is answered.
        answered = len(self.answers())
        wait_for(lambda: len(self.answers()) >= answered + 10, what="answers without a server")
        self.assertTrue(all(a == {"ok": None} for a in self.answers()), self.answers()[-3:])
        again = NotificationServer(s.bus_address)
        self.addCleanup(again.close)
        again.wait_calls(3)
        self.assertIsNone(s.shell.poll())

    def answers(self):
        return [r["data"] for r in self.session.server.snapshot() if r.get("kind") == "answer"]

    def test_the_panel_vanishing_and_returning_gets_the_item_back(self):
        s = self.session
        s.start_window_manager()
        panel = Panel(s.bus_address)
        self.addCleanup(panel.close)
        s.start()
        item = panel.wait_item()
        panel.close()
        wait_for(lambda: "org.kde.StatusNotifierWatcher" not in bus_names(s.bus_address),
                 what="the panel to leave the bus")
        # With no host left to show the icon, a close keeps the window in reach.
        s.close_until("minimized", "the window to be minimised")
        self.assertIn(item, bus_names(s.bus_address))

        again = Panel(s.bus_address)
        self.addCleanup(again.close)
        self.assertEqual(again.wait_item(), item)
        self.assertEqual(again.item_property(item, "ToolTip")[2], "Brindlewick")
        again.activate(item)
        s.wait_state(lambda st: st["visible"] and st["focused"], "the window shown and focused")


class FloodTest(FaultCase):
    COUNT = 10000
    HEADER = "500 text/plain "
    SCHEME_ANSWERS = {
        "no key": HEADER + "missing Brindlewick-Invoke-Key header",
        "no callback": HEADER + "missing Brindlewick-Callback header",
        "callback not a number":
            HEADER + "Brindlewick-Callback header value must be a numeric string",
        "error id too large": HEADER + "Brindlewick-Error header value must be a numeric string",
        "text body": HEADER + "content type text/plain is not implemented",
        "no media type": HEADER + "unknown content type",
        # The page holds no key: a request whose headers are all there is
        # refused for its key, and its body is never read.
        "cut JSON": "403 null ",
        "JSON with garbage": "403 null ",
    }

    def assert_every_one_answered(self, result):
        scheme = result["scheme"]
        per_case = self.COUNT // 8
        for label, answer in self.SCHEME_ANSWERS.items():
            self.assertEqual(scheme.get(f"{label} => {answer}"), per_case, scheme)
        self.assertEqual(sum(scheme.values()), self.COUNT, scheme)

        message = result["message"]
        self.assertEqual(sorted(message.values()), [self.COUNT // 5] * 5, message)
        self.assertIn("invalid value for header `X-Count`: expected a string, found number",
                      message)

    def test_a_page_flooding_both_transports_gets_every_error_and_memory_returns(self):
        s = self.open_session(page="flood.html", query=f"?n={self.COUNT}")
        s.start()
        s.reports("listening")
        ui, web = s.shell.pid, web_process(s.shell.pid)
        before = {"ui": settled_rss(ui), "web": settled_rss(web)}
        peaks, afters = [], []
        # Twice: what the first flood leaves with the allocator is taken up
        # again by the second, while anything held per request would add up.
        for flood in (1, 2):
            sampler = MemorySampler({"ui": ui, "web": web})
            s.command("emit flood://go {}")
            result = s.reports("flood", count=flood, timeout=120)[-1]
            peaks.append(sampler.stop())
            afters.append({"ui": settled_rss(ui, 5), "web": settled_rss(web, 5)})
            self.assert_every_one_answered(result)
            print(f"\nflood {flood}: {self.COUNT} scheme requests in {result['schemeMs']:.0f} ms, "
                  f"{self.COUNT} messages in {result['messageMs']:.0f} ms", file=sys.stderr)
            for name in ("ui", "web"):
                print(f"  {name} process resident: before {mib(before[name])}, "
                      f"peak {mib(peaks[-1][name])}, after {mib(afters[-1][name])}",
                      file=sys.stderr)
        self.assertIsNone(s.shell.poll())
        figures = (before, peaks, afters)
        self.assertLess(afters[0]["ui"] - before["ui"], 32 * 1024, figures)
        self.assertLess(afters[1]["ui"] - afters[0]["ui"], 8 * 1024, figures)


if __name__ == "__main__":
    unittest.main()
