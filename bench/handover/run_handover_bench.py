#!/usr/bin/env python3
"""Hand-over benchmark: what a second launch costs while the shell runs.

A first instance (the test variant of the shell) shows a page that listens for
"deep-link://new-url". In each round a second launch of the shipped shell,
with one brindlewick: link, hands over and exits; an empty C program that loads
no library but the C library runs beside it as the lower limit, and an empty
program linked with the desktop half's libraries for comparison (what loading
them costs). All run from exec to exit under one timer that shares the first
instance's /tmp. For each round the bench also takes the time from the second
launch's exec to the arrival of the page listener's report, and the second
launch's peak resident memory. Medians are compared as second/empty against the
goal, and the second launch's peak memory against its limit.

Exits 0 whatever the ratio is; exits 1 only when a run itself fails.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop import (RUN_BASE, BenchFailure, Desktop, program_argv, program_env,  # noqa: E402
                     stop)

GOAL = 3.0
MEMORY_LIMIT_MIB = 8.0
HERE = os.path.dirname(os.path.abspath(__file__))


class PageServer:
    """Serves the bench page at "/" and notes when each link's report arrives."""

    def __init__(self):
        with open(os.path.join(HERE, "page.html"), "rb") as f:
            page = f.read()
        self._lock = threading.Condition()
        self._events = {}
        self._listening = False
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def do_POST(self):
                arrived = time.monotonic()
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with server._lock:
                    if self.path == "/listening":
                        server._listening = True
                    elif self.path == "/event":
                        for url in json.loads(body or b"[]"):
                            server._events.setdefault(url, arrived)
                    server._lock.notify_all()
                self.send_response(204)
                self.end_headers()

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}/"
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()

    def wait(self, predicate, timeout, what):
        with self._lock:
            if not self._lock.wait_for(predicate, timeout):
                raise BenchFailure(f"timed out waiting for {what}")

    def wait_listening(self, timeout):
        self.wait(lambda: self._listening, timeout, "the page to listen")

    def wait_event(self, url, timeout):
        self.wait(lambda: url in self._events, timeout, f"the page's report of {url}")
        return self._events[url]

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()


class Timer:
    def __init__(self, home, env, spawn):
        self._proc = subprocess.Popen(
            program_argv([sys.executable, os.path.join(HERE, "timer.py"), spawn], home), env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run(self, argv):
        self._proc.stdin.write(json.dumps(argv) + "\n")
        self._proc.stdin.flush()
        line = self._proc.stdout.readline()
        if not line:
            raise BenchFailure("the timer ended")
        return json.loads(line)

    def close(self):
        self._proc.stdin.close()
        self._proc.wait(timeout=10)


def median_ms(values):
    return statistics.median(values) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="the test variant of the shell")
    parser.add_argument("--second", required=True, help="the shipped shell, launched again")
    parser.add_argument("--empty", required=True, help="the empty C program")
    parser.add_argument("--linked-empty", required=True,
                        help="the empty program linked with the desktop half's libraries")
    parser.add_argument("--spawn", required=True, help="the helper that runs each program")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    desktop = Desktop()
    server = PageServer()
    home = tempfile.mkdtemp(prefix="bw-handover-bench-", dir=RUN_BASE)
    first = None
    timer = None
    try:
        env = program_env(desktop, home)
        env["BRINDLEWICK_TEST_HOSTED_URL"] = server.url
        with open(os.path.join(home, "stderr.txt"), "w") as stderr:
            first = subprocess.Popen(program_argv([args.shell], home), env=env,
                                     stdout=subprocess.DEVNULL, stderr=stderr)
        server.wait_listening(args.timeout)
        timer = Timer(home, env, args.spawn)

        second, empty, linked, callback, memory, empty_memory = [], [], [], [], [], []
        for i in range(args.rounds + 1):
            link = f"brindlewick://bench/{i}"
            runs = [("second", [args.second, link]), ("empty", [args.empty]),
                    ("linked", [args.linked_empty])]
            if i % 2:
                runs.reverse()
            for name, argv in runs:
                result = timer.run(argv)
                if result["status"] != 0:
                    raise BenchFailure(f"{name} exited with {result['status']}")
                if name == "second":
                    arrived = server.wait_event(link, args.timeout)
                    if i == 0:
                        continue  # the first round warms the caches
                    second.append(result["wall"])
                    callback.append(arrived - result["start"])
                    memory.append(result["maxrss_kib"])
                elif i > 0 and name == "linked":
                    linked.append(result["wall"])
                elif i > 0:
                    empty.append(result["wall"])
                    empty_memory.append(result["maxrss_kib"])
            if first.poll() is not None:
                raise BenchFailure(f"the first instance ended with {first.returncode}")

        ratio = median_ms(second) / median_ms(empty)
        print(f"hand-over bench, {args.rounds} rounds")
        print(f"  second launch, exec to exit 0:   median {median_ms(second):7.2f} ms "
              f"(min {min(second) * 1000:.2f}, max {max(second) * 1000:.2f})")
        print(f"  empty C program:                 median {median_ms(empty):7.2f} ms "
              f"(min {min(empty) * 1000:.2f}, max {max(empty) * 1000:.2f})")
        print(f"  empty program, desktop libraries: median {median_ms(linked):7.2f} ms "
              f"(min {min(linked) * 1000:.2f}, max {max(linked) * 1000:.2f})")
        print(f"  ratio second/empty: {ratio:.3f} (goal at most {GOAL}): "
              f"{'met' if ratio <= GOAL else 'NOT met'}")
        print(f"  exec to the page listener's report: median {median_ms(callback):7.2f} ms "
              f"(max {max(callback) * 1000:.2f})")
        peak = max(memory) / 1024
        print(f"  second launch peak memory (ru_maxrss): median "
              f"{statistics.median(memory) / 1024:.1f} MiB, max {peak:.1f} MiB (limit "
              f"{MEMORY_LIMIT_MIB:.0f} MiB): {'met' if peak <= MEMORY_LIMIT_MIB else 'NOT met'} "
              f"(the empty C program, the floor of this measure: median "
              f"{statistics.median(empty_memory) / 1024:.1f} MiB)")
        return 0
    except BenchFailure as failure:
        print(f"hand-over bench failed: {failure}", file=sys.stderr)
        return 1
    finally:
        if timer:
            timer.close()
        if first:
            stop(first)
        server.close()
        desktop.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
