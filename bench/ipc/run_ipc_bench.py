#!/usr/bin/env python3
"""IPC benchmark: the page bridge against bench-only handlers without bridge logic.

Runs the benchmark variant of the shell once under its own Xvfb and private
D-Bus session. Its page (bench/ipc/page.js) measures, in one web view:

1. invoke of a no-op command over the scheme transport against a raw fetch
   round trip to the bench scheme, and against the same raw round trip
   carrying the protocol's headers both ways (the bridge's request headers,
   its answer's headers, read as the bridge reads them);
2. the same over the message transport (a second document whose content
   security policy blocks the ipc scheme) against a raw script message
   answered by script evaluation;
3. an 8 MiB raw-bytes argument and an 8 MiB raw-bytes result against a raw
   upload to and download from the bench scheme;
4. a channel streaming 10,000 small values and 100 values of 1 MiB against a
   raw loop of script evaluations (for the large values: a script per value
   naming a payload that the page fetches from the bench scheme).

At each memory mark of the page the driver reads VmRSS and VmHWM of the shell
and its WebKit processes from /proc. It prints every figure, its limit, the
ratio and PASS or OVER against the goal. Exits 0 whatever the ratios are;
exits 1 only when the run itself fails.
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop import (BenchFailure, Desktop, descendants, process_name,  # noqa: E402
                     program_argv, program_env, program_run, stop, webkit_version)

MiB = 1024 * 1024


def _status_kib(pid, keys):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in keys:
                    values[key] = int(line.split()[1])
    except OSError:
        return None
    return values


def sample_memory(ui_pid):
    """VmRSS and VmHWM (KiB) of the shell and each of its WebKit processes."""
    processes = [("shell", ui_pid)]
    for pid, _ in descendants(ui_pid):
        name = process_name(pid)
        if name.startswith("WebKit"):
            processes.append((name, pid))
    sample = []
    for name, pid in processes:
        values = _status_kib(pid, ("VmRSS", "VmHWM"))
        if values is None or "VmRSS" not in values:
            if pid == ui_pid:
                raise BenchFailure("cannot read the shell's memory")
            continue
        sample.append({"name": name, "pid": pid, "rss": values["VmRSS"],
                       "hwm": values.get("VmHWM", 0)})
    return sample


class LineReader:
    """Lines from a pipe, with a time limit on each wait."""

    def __init__(self, stream):
        self._fd = stream.fileno()
        self._buffer = b""

    def next(self, proc, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BenchFailure(f"the shell reported nothing for {timeout:.0f} s")
            ready, _, _ = select.select([self._fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(self._fd, 65536)
                if not chunk:
                    if b"\n" in self._buffer or self._buffer:
                        break
                    status = proc.wait(timeout=5)
                    raise BenchFailure(f"the shell ended with status {status} before the end")
                self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode(errors="replace")


def run_shell(args, desktop):
    reports = []
    marks = []
    with program_run("bw-ipc-bench-", "the shell") as (home, stderr):
        env = program_env(desktop, home)
        if args.config:
            env["BRINDLEWICK_BENCH_CONFIG"] = args.config
        proc = subprocess.Popen(program_argv([args.shell], home), env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=stderr)
        try:
            reader = LineReader(proc.stdout)
            while True:
                line = reader.next(proc, args.timeout)
                if not line.startswith("BENCH "):
                    continue
                message = json.loads(line[len("BENCH "):])
                if "mark" in message:
                    marks.append({"name": message["mark"], "memory": sample_memory(proc.pid)})
                    proc.stdin.write(b"\n")
                    proc.stdin.flush()
                    print(f"  mark {message['mark']}", flush=True)
                elif "report" in message:
                    report = message["report"]
                    if not isinstance(report, dict) or "error" in report:
                        raise BenchFailure(f"the page failed: {report}")
                    report["preflights"] = message.get("preflights")
                    reports.append(report)
                    print(f"  report of the {report.get('mode')} document", flush=True)
                elif message.get("done"):
                    break
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        finally:
            stop(proc)
    by_mode = {r["mode"]: r for r in reports}
    for mode in ("scheme", "message"):
        if mode not in by_mode:
            raise BenchFailure(f"no report from the {mode} document")
    return by_mode, marks


def run_native(args):
    """The native half alone: microseconds per request, without WebKit."""
    try:
        out = subprocess.run([args.shell, "--native", str(args.native_rounds)],
                             capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        raise BenchFailure("the native measurement did not end") from None
    for line in out.stdout.splitlines():
        if line.startswith("BENCH "):
            native = json.loads(line[len("BENCH "):]).get("native")
            if native:
                # The message's answer is its reply, or a script where there is none.
                answer = native.get("message_answer", "")
                if native.get("scheme_answer") != "null" or not (
                        answer == "[[3735928559,null]]" or "runCallback" in answer):
                    raise BenchFailure(f"the native measurement ran into a refusal: {native}")
                return native
    raise BenchFailure(f"the native measurement failed: {out.stderr[-2000:]}")


def spread(samples):
    ordered = sorted(samples)
    if not ordered:
        return ""
    quarter = len(ordered) // 4
    return f"{ordered[quarter]:.4g}..{ordered[-1 - quarter]:.4g}"


def figures(results):
    """(name, unit, bridge, raw, goal kind, goal, spreads) for each figure."""
    scheme = results["scheme"]
    message = results["message"]
    rows = []

    def times(name, figure, goal=1.10, raw="raw"):
        rows.append((name, "ms", figure["bridge"], figure[raw], "max", goal,
                     spread(figure["samples"]["bridge"]), spread(figure["samples"][raw])))

    times("1. invoke no-op, scheme transport (vs raw fetch)", scheme["invoke"], goal=1.20)
    times("1. the same (vs raw fetch with the protocol's headers)", scheme["invoke"],
          raw="raw_headers")
    times("2. invoke no-op, message transport (vs raw message)", message["invoke"])

    size = scheme["bytes"]["size"]
    for key, label in (("upload", "3. 8 MiB raw-bytes argument (vs raw upload)"),
                       ("download", "3. 8 MiB raw-bytes result (vs raw reply)")):
        figure = scheme["bytes"][key]
        rate = lambda ms: size / 1e6 / (ms / 1000)
        rows.append((label, "MB/s", rate(figure["bridge"]), rate(figure["raw"]), "min", 0.90,
                     spread([rate(ms) for ms in figure["samples"]["bridge"]]),
                     spread([rate(ms) for ms in figure["samples"]["raw"]])))

    for key, label in (("small_stream", "4. channel, 10,000 small values (vs raw eval loop)"),
                       ("large_stream", "4. channel, 100 values of 1 MiB (vs raw eval+fetch)")):
        figure = scheme[key]
        count = figure["count"]
        rate = lambda ms, count=count: count / (ms / 1000)
        label = label.replace("10,000", f"{count:,}").replace("100 values", f"{count} values")
        rows.append((label, "values/s", rate(figure["bridge"]), rate(figure["raw"]), "min", 0.80,
                     spread([rate(ms) for ms in figure["samples"]["bridge"]]),
                     spread([rate(ms) for ms in figure["samples"]["raw"]])))
    return rows


def print_table(results, marks, args):
    scheme = results["scheme"]
    print()
    print(f"IPC benchmark (WebKitGTK {webkit_version()}, {os.cpu_count()} cores, "
          f"load average before the run {args.load_before:.2f}, "
          f"page timer step {scheme['timer_resolution_ms']:.3g} ms)")
    inv = scheme["invoke"]
    print(f"round trips: {len(inv['samples']['raw'])} blocks of "
          f"{args.per_block} per side, medians of block means; payloads and streams: "
          f"medians of rounds (IQR-ish range of the samples shown)")
    print()
    header = (f"{'figure':<54} {'unit':>8} {'bridge':>10} {'limit':>10} {'ratio':>6} "
              f"{'goal':>7}  result   bridge range / limit range")
    print(header)
    print("-" * len(header))
    for name, unit, bridge, raw, kind, goal, bridge_range, raw_range in figures(results):
        ratio = bridge / raw
        ok = ratio <= goal if kind == "max" else ratio >= goal
        goal_text = f"{'<=' if kind == 'max' else '>='} {goal:.2f}"
        print(f"{name:<54} {unit:>8} {bridge:>10.4g} {raw:>10.4g} {ratio:>6.3f} "
              f"{goal_text:>7}  {'PASS' if ok else 'OVER':<7}  {bridge_range} / {raw_range}")
    print()
    large = scheme["large_stream"]
    mb_per_s = lambda ms: large["count"] * large["size"] / 1e6 / (ms / 1000)
    print(f"large values as bytes: bridge {mb_per_s(large['bridge']):.1f} MB/s, "
          f"limit {mb_per_s(large['raw']):.1f} MB/s; "
          f"CORS preflights seen by the bench scheme: {scheme.get('preflights')}")
    print()
    print("Memory of the shell's processes at the page's marks (MiB; RSS / peak VmHWM)")
    names = []
    for mark in marks:
        for process in mark["memory"]:
            if process["name"] not in names:
                names.append(process["name"])
    print(f"{'mark':<22} " + " ".join(f"{n[:24]:>24}" for n in names) + f" {'total RSS':>10}")
    for mark in marks:
        cells = []
        for n in names:
            found = [p for p in mark["memory"] if p["name"] == n]
            cells.append(" + ".join(f"{p['rss'] / 1024:.0f}/{p['hwm'] / 1024:.0f}" for p in found)
                         if found else "-")
        total = sum(p["rss"] for p in mark["memory"]) / 1024
        print(f"{mark['name']:<22} " + " ".join(f"{c:>24}" for c in cells) + f" {total:>10.0f}")
    print("before_streams: before part 4; after_small: after the small-value streams;")
    print("after_large_bridge / after_large_raw: after the channel's, then the raw side's,")
    print(f"large-value rounds; settled: {args.settle_ms / 1000:g} s later.")


def print_diagnostics(results, native):
    scheme = results["scheme"]["diagnostics"]
    message = results["message"]["diagnostics"]
    small = results["scheme"]["small_stream"]
    us = lambda ms: ms * 1000
    print()
    print("Where the time goes (diagnostics, no goals; bridge / raw)")
    print(f"  native half alone, no WebKit (us per call):  scheme request "
          f"{native['scheme_bridge_us']:.2f} / {native['scheme_raw_us']:.2f}, message "
          f"{native['message_bridge_us']:.2f} / {native['message_raw_us']:.2f}, channel value "
          f"{native['channel_value_bridge_us']:.2f} / {native['channel_value_raw_us']:.2f}, "
          f"8 MiB result {native['download_8mib_bridge_us']:.0f} / "
          f"{native['download_8mib_raw_us']:.0f}")
    print("  round-trip ladders, each rung adding one part of the bridge (us per call):")
    print(f"    fetch: raw {us(scheme['raw']):.0f}, with the bridge's headers "
          f"{us(scheme['raw_bridge_headers']):.0f}, the ipc scheme called directly "
          f"{us(scheme['direct_ipc']):.0f}, invoke {us(scheme['invoke']):.0f}")
    print(f"    message: raw {us(message['raw']):.0f}, answered by the engine's reply "
          f"{us(message['raw_reply']):.0f}, answered by a callback script "
          f"{us(message['raw_bridge_reply']):.0f}, the ipc handler called directly "
          f"{us(message['direct_ipc']):.0f}, invoke {us(message['invoke']):.0f}")
    pieces = scheme.get("page_pieces")
    if pieces:
        print("  page scripts' pieces of one scheme call, hot, in the web view (us per call): " +
              ", ".join(f"{name} {value:.2f}" for name, value in pieces.items()))
    pieces = message.get("page_pieces")
    if pieces:
        print("  page scripts' pieces of one message call, hot, in the web view (us per call): " +
              ", ".join(f"{name.replace('_', '-')} {value:.2f}" for name, value in pieces.items()))
    rate = lambda ms: small["count"] / (ms / 1000)
    print(f"  raw loop evaluating the channel's delivery scripts (values/s): "
          f"{rate(small['bridge_scripts']):.0f} / raw scripts {rate(small['raw']):.0f} "
          f"(channel command {rate(small['bridge']):.0f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="the benchmark variant of the shell")
    parser.add_argument("--timeout", type=float, default=180.0,
                        help="seconds to wait for each report of the page")
    parser.add_argument("--quick", action="store_true",
                        help="far fewer repetitions, to check that the bench runs")
    parser.add_argument("--json", help="also write every figure and sample to this file")
    args = parser.parse_args()
    if not os.access(args.shell, os.X_OK):
        parser.error(f"not an executable: {args.shell}")
    config = {}
    if args.quick:
        config = {"round_trip_blocks": 6, "round_trip_per_block": 20, "warmup_round_trips": 20,
                  "diagnostic_blocks": 4, "ladder_per_block": 20,
                  "bytes_rounds": 2, "small_count": 1000, "small_rounds": 1,
                  "large_count": 10, "large_rounds": 1, "settle_ms": 500}
    args.config = json.dumps(config) if config else None
    args.per_block = config.get("round_trip_per_block", 100)
    args.settle_ms = config.get("settle_ms", 3000)
    args.native_rounds = 20000 if args.quick else 200000
    args.load_before = os.getloadavg()[0]
    if args.load_before > 0.5:
        print(f"note: load average {args.load_before:.2f}; the figures are best taken on a "
              "quiet machine", flush=True)

    desktop = None
    try:
        desktop = Desktop()
        print("measuring the native half alone", flush=True)
        native = run_native(args)
        if not native.get("optimized", True):
            print("note: this bench shell is a debug build (assertions on, no optimisation); "
                  "its figures overstate the bridge's native work. Build with "
                  "CMAKE_BUILD_TYPE=Release or RelWithDebInfo for figures to compare.", flush=True)
        print("running the benchmark variant of the shell", flush=True)
        results, marks = run_shell(args, desktop)
        print_table(results, marks, args)
        print_diagnostics(results, native)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"results": results, "marks": marks, "native": native}, f, indent=1)
        return 0
    except BenchFailure as failure:
        print(f"bench failed: {failure}", file=sys.stderr)
        return 1
    finally:
        if desktop:
            desktop.close()


if __name__ == "__main__":
    sys.exit(main())
