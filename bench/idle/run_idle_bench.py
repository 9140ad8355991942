#!/usr/bin/env python3
"""Idle benchmark: what the shell costs the machine while it sits idle, against
a bare GTK + WebKitGTK window showing the same page in the same run; and how
long its page takes to come back after its web process dies, against a cold
start.

Each program loads the start-up bench's page from a loopback server under a
private Xvfb with openbox and D-Bus session. After the load has settled, the
bench counts, over --seconds, the wake-ups (voluntary context switches of every
thread) and the CPU time (user and system) of the UI process and of the whole
family (the UI process and its WebKit processes): once with the window shown
and once minimised. The goal: the shell's wake-ups at most the bare window's
plus one a second.

Then, for --recoveries rounds, the shell is started (exec to the page's load
report: the cold start) and its web process killed (the kill to the page's
next load report: the recovery); the goal is recovery/cold at most 1.0.

Exits 0 whatever the figures are; exits 1 only when a run itself fails.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(BENCH, "startup"))
from desktop import (RUN_BASE, BenchFailure, Desktop, cpu_seconds, descendants, process_name,  # noqa: E402
                     program_env, program_run, stop, webkit_version)
from run_startup_bench import PageServer, launch  # noqa: E402

WAKE_ALLOWANCE = 1.0  # wake-ups a second above the bare window's
RECOVERY_GOAL = 1.0


def family(ui_pid):
    helpers = [pid for pid, _ in descendants(ui_pid) if process_name(pid).startswith("WebKit")]
    return [ui_pid] + helpers


def wakeups(pid):
    """The voluntary context switches of each live thread of `pid`, by thread."""
    counts = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in threads:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[tid] = int(line.split()[1])
        except OSError:
            pass
    return counts


def sample(ui_pid):
    pids = family(ui_pid)
    return {pid: (wakeups(pid), cpu_seconds(pid)) for pid in pids}


def rates(before, after, seconds, ui_pid):
    """Wake-ups and CPU milliseconds a second, of the UI process and of all."""
    both = [p for p in after if p in before]

    def woken(pids):
        # Threads that began or ended in between count only while both
        # samples saw them.
        return sum(after[p][0][t] - before[p][0][t] for p in pids for t in after[p][0]
                   if t in before[p][0]) / seconds

    def cpu(pids):
        return sum(after[p][1] - before[p][1] for p in pids) / seconds * 1000
    busiest = sorted(((after[ui_pid][0][t] - before[ui_pid][0][t]) / seconds, thread_name(ui_pid, t))
                     for t in after[ui_pid][0] if t in before[ui_pid][0])[::-1][:3]
    return {"ui_wake": woken([ui_pid]), "all_wake": woken(both),
            "ui_cpu": cpu([ui_pid]), "all_cpu": cpu(both), "busiest": busiest}


def thread_name(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def x(env, *argv):
    return subprocess.run(list(argv), env=env, capture_output=True, text=True,
                          timeout=10).stdout


def window_of(env, pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        ids = x(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    raise BenchFailure("no visible window")


def idle_run(program, desktop, server, args):
    with program_run("bw-bench-idle-", program["name"]) as (home, stderr):
        proc, env, _ = launch(program, desktop, server, home, stderr)
        try:
            server.wait_loaded(proc, args.timeout)
            window = window_of(env, proc.pid)
            result = {}
            for phase in ("shown", "minimised"):
                if phase == "minimised":
                    x(env, "xdotool", "windowminimize", "--sync", window)
                time.sleep(args.settle)
                before = sample(proc.pid)
                time.sleep(args.seconds)
                after = sample(proc.pid)
                if proc.poll() is not None:
                    raise BenchFailure(f"the program ended with status {proc.returncode}")
                result[phase] = rates(before, after, args.seconds, proc.pid)
            return result
        finally:
            stop(proc)


def recovery_run(shell, desktop, server, args):
    with program_run("bw-bench-recovery-", "recovery") as (home, stderr):
        proc, _, started = launch(shell, desktop, server, home, stderr)
        try:
            _, (arrived, _) = server.wait_loaded(proc, args.timeout)
            cold = arrived - started
            time.sleep(args.settle)
            web = [pid for pid in family(proc.pid)[1:] if process_name(pid) == "WebKitWebProcess"]
            if not web:
                raise BenchFailure("no web process")
            server.begin_run()
            killed = time.monotonic()
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            _, (arrived, _) = server.wait_loaded(proc, args.timeout)
            return cold, arrived - killed
        finally:
            stop(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="the test variant of the shell")
    parser.add_argument("--bare", required=True, help="the bare web-view program")
    parser.add_argument("--seconds", type=float, default=15.0,
                        help="seconds counted in each idle phase (the goal speaks of a minute; "
                             "15 s keeps the bench short and counts the same rates)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after load or minimising before counting")
    parser.add_argument("--recoveries", type=int, default=3,
                        help="cold starts and web-process kills of the shell")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds to wait for a load report")
    args = parser.parse_args()
    programs = [{"name": "shell", "path": args.shell}, {"name": "bare", "path": args.bare}]
    for program in programs:
        if not os.access(program["path"], os.X_OK):
            parser.error(f"not an executable: {program['path']}")

    load_at_start = os.getloadavg()[0]
    server = None
    desktop = None
    wm = None
    try:
        server = PageServer()
        desktop = Desktop()
        # Minimising needs a window manager that honours it.
        env = program_env(desktop, RUN_BASE)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        idle = {}
        for program in programs:
            idle[program["name"]] = idle_run(program, desktop, server, args)
            for phase, r in idle[program["name"]].items():
                print(f"{program['name']:<6} {phase:<10} wake-ups/s UI {r['ui_wake']:7.2f}, "
                      f"all {r['all_wake']:7.2f}; CPU ms/s UI {r['ui_cpu']:6.2f}, "
                      f"all {r['all_cpu']:6.2f}; busiest UI threads: "
                      + ", ".join(f"{name} {rate:.1f}/s" for rate, name in r["busiest"]),
                      flush=True)
        recoveries = []
        for index in range(args.recoveries):
            cold, back = recovery_run(programs[0], desktop, server, args)
            recoveries.append((cold, back))
            print(f"recovery {index + 1}/{args.recoveries}: cold start {cold:.3f} s, "
                  f"web process killed to page loaded {back:.3f} s", flush=True)

        print()
        print(f"Idle over {args.seconds:.0f} s per phase (WebKitGTK {webkit_version()}, "
              f"{os.cpu_count()} cores, load average {load_at_start:.2f} at start, "
              f"{os.getloadavg()[0]:.2f} at end); wake-ups: voluntary context switches")
        print(f"{'phase':<10} {'measure':<22} {'shell':>8} {'bare':>8} {'limit':>8} "
              f"{'ratio':>6}  result")
        for phase in ("shown", "minimised"):
            shell = idle["shell"][phase]
            bare = idle["bare"][phase]
            for label, key in (("UI wake-ups/s", "ui_wake"), ("all wake-ups/s", "all_wake")):
                limit = bare[key] + WAKE_ALLOWANCE
                ratio = shell[key] / limit
                print(f"{phase:<10} {label:<22} {shell[key]:8.2f} {bare[key]:8.2f} "
                      f"{limit:8.2f} {ratio:6.3f}  {'PASS' if ratio <= 1 else 'OVER'}")
            for label, key in (("UI CPU ms/s", "ui_cpu"), ("all CPU ms/s", "all_cpu")):
                print(f"{phase:<10} {label:<22} {shell[key]:8.2f} {bare[key]:8.2f} "
                      f"{'-':>8} {'-':>6}  (shown for comparison)")
        cold = statistics.median(c for c, _ in recoveries)
        back = statistics.median(b for _, b in recoveries)
        ratio = back / cold
        print(f"{'recovery':<10} {'killed/cold start (s)':<22} {back:8.3f} {cold:8.3f} "
              f"{cold * RECOVERY_GOAL:8.3f} {ratio:6.3f}  "
              f"{'PASS' if ratio <= RECOVERY_GOAL else 'OVER'}")
        return 0
    except BenchFailure as failure:
        print(f"bench failed: {failure}", file=sys.stderr)
        return 1
    finally:
        if wm:
            stop(wm)
        if desktop:
            desktop.close()
        if server:
            server.close()


if __name__ == "__main__":
    sys.exit(main())
