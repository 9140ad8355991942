#!/usr/bin/env python3
"""Start-up benchmark: the shell against a bare GTK + WebKitGTK window.

Both programs load the same page from a loopback server under a private Xvfb and
D-Bus session. For each run the bench measures the time from starting the
process to the arrival of the page's report of its load event, and, after a
short idle, the peak resident memory (VmHWM) of the UI process and the sum of
VmHWM over the UI process and its WebKit helper processes. The programs run
alternately; medians are compared as shell/bare against the goal. The time to
the page's request, the page's own load time, Pss and CPU time are printed
beside them to show where a difference comes from.

Exits 0 whatever the ratios are; exits 1 only when a run itself fails.
"""

import argparse
import http.server
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop import (BenchFailure, Desktop, cpu_seconds, descendants, process_name,  # noqa: E402
                     program_argv, program_env, program_run, stop, webkit_version)

GOAL = 1.15
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html")


class PageServer:
    """Serves the bench page at "/" on 127.0.0.1 and notes when POST /loaded arrives."""

    def __init__(self):
        with open(PAGE, "rb") as f:
            page = f.read()
        self._lock = threading.Lock()
        self._arrived = threading.Event()
        self._report = None
        self._requested = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if urllib.parse.urlparse(self.path).path != "/":
                    self.send_error(404)
                    return
                server._note_request(time.monotonic())
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(page)

            def do_POST(self):
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if urllib.parse.urlparse(self.path).path == "/loaded":
                    try:
                        fields = json.loads(body or b"{}")
                    except ValueError:
                        fields = {}
                    server._note(arrived, fields)
                self.send_response(204)
                self.end_headers()

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}/"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def _note(self, arrived, fields):
        with self._lock:
            if self._report is None:
                self._report = (arrived, fields)
                self._arrived.set()

    def _note_request(self, arrived):
        with self._lock:
            if self._requested is None:
                self._requested = arrived

    def begin_run(self):
        with self._lock:
            self._report = None
            self._requested = None
            self._arrived.clear()

    def wait_loaded(self, proc, timeout):
        deadline = time.monotonic() + timeout
        while not self._arrived.wait(0.05):
            if proc.poll() is not None:
                raise BenchFailure(f"the program ended with status {proc.returncode} "
                                   "before its page reported the load event")
            if time.monotonic() > deadline:
                raise BenchFailure(f"no load report within {timeout:.0f} s")
        with self._lock:
            return self._requested, self._report

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()


def _kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(ui_pid):
    """VmHWM (KiB) and CPU time used so far (s) of the UI process and of its WebKit
    helpers; Pss as a second view of memory."""
    helpers = [pid for pid, _ in descendants(ui_pid) if process_name(pid).startswith("WebKit")]
    hwm = {}
    pss = {}
    cpu = {}
    for pid in [ui_pid] + helpers:
        value = _kib(f"/proc/{pid}/status", "VmHWM")
        if value is None:
            raise BenchFailure(f"cannot read the memory of process {pid}")
        hwm[pid] = value
        pss[pid] = _kib(f"/proc/{pid}/smaps_rollup", "Pss") or 0
        cpu[pid] = cpu_seconds(pid)
    return {
        "ui_hwm": hwm[ui_pid],
        "all_hwm": sum(hwm.values()),
        "all_pss": sum(pss.values()),
        "ui_cpu": cpu[ui_pid],
        "all_cpu": sum(cpu.values()),
        "processes": sorted(process_name(pid) for pid in helpers),
    }


def launch(program, desktop, server, home, stderr):
    """Starts `program` (the shell or the bare window) on the server's page,
    in a run the server counts afresh; the process, its environment and the
    time it started."""
    env = program_env(desktop, home)
    if program["name"] == "shell":
        argv = [program["path"]]
        env["BRINDLEWICK_TEST_HOSTED_URL"] = server.url
    else:
        argv = [program["path"], server.url]
    server.begin_run()
    started = time.monotonic()
    proc = subprocess.Popen(program_argv(argv, home), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=stderr)
    return proc, env, started


def run_once(program, desktop, server, args):
    with program_run("bw-bench-", f"{program['name']} ({program['path']})") as (home, stderr):
        proc, _, started = launch(program, desktop, server, home, stderr)
        try:
            requested, (arrived, fields) = server.wait_loaded(proc, args.timeout)
            time.sleep(args.idle)
            if proc.poll() is not None:
                raise BenchFailure(f"the program ended with status {proc.returncode} "
                                   "while idle after load")
            result = measure(proc.pid)
        finally:
            stop(proc)
    result["load_s"] = arrived - started
    result["request_s"] = requested - started if requested is not None else None
    page_ms = fields.get("pageLoadMs") if isinstance(fields, dict) else None
    result["page_s"] = page_ms / 1000 if isinstance(page_ms, (int, float)) else None
    return result


def mib(kib):
    return kib / 1024


def describe(result):
    parts = [f"load {result['load_s']:.3f} s"]
    if result["request_s"] is not None:
        parts.append(f"request {result['request_s']:.3f} s")
    if result["page_s"] is not None:
        parts.append(f"page {result['page_s']:.3f} s")
    parts += [f"UI VmHWM {mib(result['ui_hwm']):.1f} MiB",
              f"all VmHWM {mib(result['all_hwm']):.1f} MiB",
              f"all Pss {mib(result['all_pss']):.1f} MiB",
              f"CPU UI {result['ui_cpu']:.2f} s, all {result['all_cpu']:.2f} s"]
    helpers = ", ".join(result["processes"]) or "no WebKit helper"
    return ", ".join(parts) + f" (UI + {helpers})"


def median(results, key):
    values = [r[key] for r in results if r[key] is not None]
    return statistics.median(values) if values else None


COLUMNS = (
    # (heading, result key, format of the median)
    ("load (s)", "load_s", lambda v: f"{v:.3f}"),
    ("request (s)", "request_s", lambda v: f"{v:.3f}"),
    ("page (s)", "page_s", lambda v: f"{v:.3f}"),
    ("UI VmHWM (MiB)", "ui_hwm", lambda v: f"{mib(v):.1f}"),
    ("all VmHWM (MiB)", "all_hwm", lambda v: f"{mib(v):.1f}"),
    ("all Pss (MiB)", "all_pss", lambda v: f"{mib(v):.1f}"),
    ("UI CPU (s)", "ui_cpu", lambda v: f"{v:.2f}"),
    ("all CPU (s)", "all_cpu", lambda v: f"{v:.2f}"),
)
# The time to loaded includes the launcher, which probes for a running
# instance before it loads the desktop half: it may cost next to nothing.
RATIOS = (("time to loaded", "load_s", 1.05), ("UI peak memory", "ui_hwm", GOAL),
          ("all-process memory", "all_hwm", GOAL))


def report(results, args, load_at_start):
    names = ("shell", "bare")
    medians = {n: {key: median(results[n], key) for _, key, _ in COLUMNS} for n in names}
    print()
    print(f"Start-up, medians of {args.runs} runs each (WebKitGTK {webkit_version()}, "
          f"{os.cpu_count()} cores, load average {load_at_start:.2f} at start, "
          f"{os.getloadavg()[0]:.2f} at end)")
    print(f"{'program':<8}" + "".join(f"  {heading}" for heading, _, _ in COLUMNS))
    for n in names:
        cells = (fmt(medians[n][key]) if medians[n][key] is not None else "-"
                 for _, key, fmt in COLUMNS)
        print(f"{n:<8}" + "".join(f"  {cell:>{len(heading)}}"
                                  for cell, (heading, _, _) in zip(cells, COLUMNS)))
    print("load: exec to the page's load report arriving; request: exec to the page's GET")
    print("arriving; page: navigation start to the load event as the page sees it;")
    print("all: the UI process plus its WebKit processes; CPU: user and system time used")
    print("by load plus the idle. Ratios use load and VmHWM.")
    print()
    print(f"{'shell/bare':<20} {'ratio':>6}  {'goal':>7}  result")
    for label, key, goal in RATIOS:
        ratio = medians["shell"][key] / medians["bare"][key]
        verdict = "PASS" if ratio <= goal else "OVER"
        print(f"{label:<20} {ratio:>6.3f}  <= {goal:.2f}  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="the test variant of the shell")
    parser.add_argument("--bare", required=True, help="the bare web-view program")
    parser.add_argument("--runs", type=int, default=7, help="measured runs per program")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unmeasured runs per program first (warms the file cache)")
    parser.add_argument("--idle", type=float, default=2.0,
                        help="seconds idle after load before memory is read")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds to wait for a load report")
    args = parser.parse_args()
    if args.runs < 1 or args.warmup < 0:
        parser.error("--runs must be at least 1 and --warmup not negative")
    programs = [{"name": "shell", "path": args.shell}, {"name": "bare", "path": args.bare}]
    for program in programs:
        if not os.access(program["path"], os.X_OK):
            parser.error(f"not an executable: {program['path']}")

    # Other work on the machine shows in the times; the summary says how busy it was.
    load_at_start = os.getloadavg()[0]
    server = None
    desktop = None
    try:
        server = PageServer()
        desktop = Desktop()
        results = {"shell": [], "bare": []}
        total = args.warmup + args.runs
        for round_index in range(total):
            measured = round_index >= args.warmup
            # Alternate which program goes first so neither always runs on the
            # other's leftovers.
            order = programs if round_index % 2 == 0 else programs[::-1]
            for program in order:
                result = run_once(program, desktop, server, args)
                tag = (f"run {round_index - args.warmup + 1}/{args.runs}" if measured
                       else f"warm-up {round_index + 1}/{args.warmup}")
                print(f"{tag:<12} {program['name']:<6} {describe(result)}", flush=True)
                if measured:
                    results[program["name"]].append(result)
        report(results, args, load_at_start)
        return 0
    except BenchFailure as failure:
        print(f"bench failed: {failure}", file=sys.stderr)
        return 1
    finally:
        if desktop:
            desktop.close()
        if server:
            server.close()


if __name__ == "__main__":
    sys.exit(main())
