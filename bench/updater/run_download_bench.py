#!/usr/bin/env python3
"""Update download benchmark: the shell's `download` against curl.

One signed package of about 100 MiB is made for the run and served over
loopback HTTPS by `openssl s_server` (a C server, so that the server is not
what is measured), with a certificate from the test build's authority, which
the test variant of the shell trusts. The shell runs under its own Xvfb and
session bus; its page checks for the update once and then downloads it each
time the driver says so, through the real `download` command with a channel.
Rounds alternate between curl and the shell, in turn going first.

Figures:
- throughput: curl's time to fetch the package into /dev/null against the
  shell's time from the page's call to the "Finished" event (the body read in
  full, every event delivered to the page); goal at least 0.8 times curl's
  throughput. The whole command, signature check included, is printed beside.
- processor time per download: curl's against the shell's and its web
  process's (signature check and the page's events included); on a shared,
  loaded machine it varies less than the wall-clock times do.
- memory: growth of the shell process's peak resident memory (VmHWM, reset
  before each download) over its resident memory before the download, against
  the package size; goal at most 1.2 times. The package stays in the shell
  until the page lets its id go, so the growth counts it once.
- fresh memory: the time this machine takes to write as much memory, new to
  the process, as the package fills; printed beside the figures because on
  a virtual machine that hands free memory back to its host it can cost more
  than the whole transfer, and only in the rounds that meet such memory.

Exits 0 whatever the figures are; exits 1 only when the run itself fails.
"""

import argparse
import base64
import ctypes
import http.server
import json
import mmap
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "updater"))
from desktop import (RUN_BASE, BenchFailure, Desktop, descendants, end_process,  # noqa: E402
                     process_name, program_argv, program_env, stop)
from feed_server import make_server_cert  # noqa: E402

MiB = 1024 * 1024
THROUGHPUT_GOAL = 0.8
MEMORY_GOAL = 1.2


def run(argv, **kwargs):
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise BenchFailure(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchFailure(f"no {key} for process {pid}")


def cpu_seconds(pid):
    """User and system time the process has used so far, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fill_fresh_memory(size):
    """Milliseconds to write `size` bytes of memory new to the process, in
    large pages where the system gives them, as the shell's package buffer is."""
    block = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    try:
        if hasattr(mmap, "MADV_HUGEPAGE"):
            block.madvise(mmap.MADV_HUGEPAGE)
        view = (ctypes.c_char * size).from_buffer(block)
        started = time.perf_counter()
        ctypes.memset(ctypes.addressof(view), 1, size)
        elapsed = time.perf_counter() - started
        del view
    finally:
        block.close()
    return elapsed * 1000


def reset_peak(pid):
    # Writing 5 sets VmHWM back to the current resident size.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_file(path, body, content_type, length=True):
    """A file `openssl s_server -HTTP` sends as it is: a whole HTTP answer.
    Without its length, the body ends where the connection does."""
    with open(path, "wb") as f:
        f.write(b"HTTP/1.0 200 OK\r\nContent-Type: " + content_type.encode() + b"\r\n")
        if length:
            f.write(b"Content-Length: " + str(len(body)).encode() + b"\r\n")
        f.write(b"\r\n")
        f.write(body)


def make_package(work, size):
    """A bundle folder of incompressible data packed as the release tool packs
    it, and signed by minisign (prehashed); answers the package, the signature
    file's text and the public key file's text."""
    bundle = os.path.join(work, "release", "Brindlewick")
    os.makedirs(bundle)
    with open(os.path.join(bundle, ".brindlewick-bundle"), "w"):
        pass
    with open(os.path.join(bundle, "data.bin"), "wb") as f:
        for _ in range(size // MiB):
            f.write(os.urandom(MiB))
    package = os.path.join(work, "package.tar.gz")
    run(["tar", "-I", "gzip -1", "-cf", package, "-C", os.path.dirname(bundle), "Brindlewick"])
    shutil.rmtree(os.path.dirname(bundle))
    public, secret = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
    run(["minisign", "-G", "-W", "-p", public, "-s", secret])
    run(["minisign", "-S", "-s", secret, "-m", package, "-x", package + ".minisig"])
    with open(package + ".minisig", "rb") as f:
        signature = f.read()
    with open(public, "rb") as f:
        key = f.read()
    return package, signature, key


class PageServer:
    """Serves the bench page at "/", hands out rounds to the page's POST /ready
    and collects what it POSTs to /result and /error."""

    def __init__(self):
        with open(os.path.join(HERE, "download.html"), "rb") as f:
            page = f.read()
        self.lock = threading.Condition()
        self.rounds = []      # what /ready hands out next: a round number or None (done)
        self.results = {}
        self.error = None
        self.ready = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, body, content_type="application/json"):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.reply(page, "text/html; charset=utf-8")

            def do_POST(self):
                data = json.loads(self.rfile.read(int(self.headers["Content-Length"])) or b"null")
                with server.lock:
                    if self.path == "/ready":
                        server.ready += 1
                        server.lock.notify_all()
                        server.lock.wait_for(lambda: server.rounds)
                        given = server.rounds.pop(0)
                        answer = {"done": True} if given is None else {"round": given}
                    else:
                        if self.path == "/result":
                            server.results[data["round"]] = data
                        else:
                            server.error = data
                        server.lock.notify_all()
                        answer = {}
                self.reply(json.dumps(answer).encode())

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, predicate, timeout, what, shell):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not predicate():
                if self.error is not None:
                    raise BenchFailure(f"the page failed: {self.error}")
                if shell.poll() is not None:
                    raise BenchFailure(f"the shell ended with {shell.returncode}")
                if time.monotonic() > deadline:
                    raise BenchFailure(f"timed out waiting for {what}")
                self.lock.wait(0.2)

    def give(self, round_number):
        with self.lock:
            self.rounds.append(round_number)
            self.lock.notify_all()

    def close(self):
        self.give(None)
        self.httpd.shutdown()
        self.httpd.server_close()


def curl_seconds(url, ca_pem, size):
    """curl's time for the whole transfer, and the processor time it used."""
    proc = subprocess.Popen(["curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", ca_pem,
                             "-w", "%{time_total} %{size_download}", url],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise BenchFailure(f"curl failed with {proc.returncode}")
    seconds, downloaded = out.split()
    if int(downloaded) != size:
        raise BenchFailure(f"curl fetched {downloaded} bytes of {size}")
    return float(seconds), usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True, help="the test variant of the shell")
    parser.add_argument("--ca-dir", required=True, help="the test build's ca.pem and ca.key")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=100, help="size of the package's content")
    parser.add_argument("--without-length", action="store_true",
                        help="serve the package without Content-Length")
    args = parser.parse_args()
    ca_pem, ca_key = (os.path.join(args.ca_dir, n) for n in ("ca.pem", "ca.key"))
    for needed in ("openssl", "curl", "minisign", "tar"):
        if shutil.which(needed) is None:
            raise BenchFailure(f"{needed} is not installed (scripts/setup.sh)")

    work = tempfile.mkdtemp(prefix="bw-bench-download-", dir=RUN_BASE)
    procs = []
    desktop = None
    pages = None
    shell = None
    try:
        package, signature, key = make_package(work, args.mib * MiB)
        size = os.path.getsize(package)
        print(f"package: {size / MiB:.1f} MiB"
              f"{', served without Content-Length' if args.without_length else ''}; "
              f"load average before: "
              f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}; {os.cpu_count()} cores")

        # The feed: the package and latest.json as whole HTTP answers.
        served = os.path.join(work, "served")
        os.mkdir(served)
        port = free_port()
        package_url = f"https://127.0.0.1:{port}/package.http"
        with open(package, "rb") as f:
            http_file(os.path.join(served, "package.http"), f.read(), "application/octet-stream",
                      length=not args.without_length)
        manifest = {"version": "0.2.0", "platforms": {"linux-x86_64": {
            "url": package_url, "signature": base64.b64encode(signature).decode()}}}
        http_file(os.path.join(served, "latest.http"), json.dumps(manifest).encode(),
                  "application/json")
        cert, cert_key = make_server_cert(work, ca_pem, ca_key, "IP:127.0.0.1")
        feed = subprocess.Popen(
            ["openssl", "s_server", "-quiet", "-HTTP", "-accept", f"127.0.0.1:{port}",
             "-cert", cert, "-key", cert_key],
            cwd=served, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        procs.append(feed)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or feed.poll() is not None:
                    raise BenchFailure("openssl s_server did not start")
                time.sleep(0.05)

        # The shell, installed in a bundle folder so that it may check.
        bundle = os.path.join(work, "app", "Brindlewick")
        os.makedirs(bundle)
        executable = os.path.join(bundle, "brindlewick")
        try:
            os.link(args.shell, executable)
        except OSError:
            shutil.copy2(args.shell, executable)
        with open(os.path.join(bundle, ".brindlewick-bundle"), "w"):
            pass

        desktop = Desktop()
        pages = PageServer()
        home = os.path.join(work, "home")
        os.mkdir(home)
        env = program_env(desktop, home)
        env.update({
            "BRINDLEWICK_TEST_HOSTED_URL": pages.url,
            "BRINDLEWICK_TEST_UPDATE_ENDPOINTS": f"https://127.0.0.1:{port}/latest.http",
            "BRINDLEWICK_TEST_UPDATE_PUBKEY": base64.b64encode(key).decode(),
        })
        shell = subprocess.Popen(program_argv([executable], home), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)

        curl_times, finished_times, done_times, growths, web_growths = [], [], [], [], []
        curl_cpu, shell_cpu, progress = [], [], []
        for number in range(args.rounds):
            pages.wait(lambda: pages.ready > number, 120, "the page", shell)
            web = [pid for pid, _ in descendants(shell.pid)
                   if process_name(pid) == "WebKitWebProcess"]

            def shell_round():
                before = status_kib(shell.pid, "VmRSS")
                reset_peak(shell.pid)
                cpu_before = sum(cpu_seconds(pid) for pid in [shell.pid, *web])
                web_before = {pid: status_kib(pid, "VmRSS") for pid in web}
                for pid in web:
                    reset_peak(pid)
                pages.give(number)
                pages.wait(lambda: number in pages.results, 300, "a download", shell)
                result = pages.results[number]
                announced = None if args.without_length else size
                if (result["bytes"] != size or result["started"] != announced or
                        result["finishedMs"] is None):
                    raise BenchFailure(f"the shell's download went wrong: {result}")
                growths.append((status_kib(shell.pid, "VmHWM") - before) * 1024)
                shell_cpu.append(sum(cpu_seconds(pid) for pid in [shell.pid, *web]) - cpu_before)
                web_growths.append(sum(status_kib(pid, "VmHWM") - b
                                       for pid, b in web_before.items()) * 1024)
                finished_times.append(result["finishedMs"] / 1000)
                progress.append(result["progress"])
                done_times.append(result["doneMs"] / 1000)

            def curl_round():
                seconds, cpu = curl_seconds(package_url, ca_pem, size)
                curl_times.append(seconds)
                curl_cpu.append(cpu)

            for step in ((curl_round, shell_round) if number % 2 == 0 else
                         (shell_round, curl_round)):
                step()
            print(f"round {number + 1}: curl {curl_times[-1] * 1000:.0f} ms, shell to Finished "
                  f"{finished_times[-1] * 1000:.0f} ms (whole command "
                  f"{done_times[-1] * 1000:.0f} ms), shell peak growth "
                  f"{growths[-1] / MiB:.1f} MiB, web process {web_growths[-1] / MiB:.1f} MiB; "
                  f"{progress[-1]} progress events; processor time curl {curl_cpu[-1] * 1000:.0f} ms, shell and web process "
                  f"{shell_cpu[-1] * 1000:.0f} ms; "
                  f"load {os.getloadavg()[0]:.2f}", flush=True)

        curl_rate = size / statistics.median(curl_times) / MiB
        shell_rate = size / statistics.median(finished_times) / MiB
        whole_rate = size / statistics.median(done_times) / MiB
        ratio = shell_rate / curl_rate
        print(f"download throughput (medians of {args.rounds}): shell {shell_rate:.1f} MiB/s, "
              f"curl {curl_rate:.1f} MiB/s; ratio {ratio:.2f} (goal at least "
              f"{THROUGHPUT_GOAL}) {'ok' if ratio >= THROUGHPUT_GOAL else 'UNDER'}")
        print(f"  whole download command, signature check included: {whole_rate:.1f} MiB/s, "
              f"ratio {whole_rate / curl_rate:.2f} against curl")
        print(f"  processor time per download (medians; the shell's includes the signature "
              f"check and the page's events): curl {statistics.median(curl_cpu) * 1000:.0f} ms, "
              f"shell and web process {statistics.median(shell_cpu) * 1000:.0f} ms")
        worst = max(growths) / size
        print(f"shell peak memory growth during a download: median "
              f"{statistics.median(growths) / MiB:.1f} MiB, worst {max(growths) / MiB:.1f} MiB "
              f"for a {size / MiB:.1f} MiB package; ratio {worst:.2f} (limit {MEMORY_GOAL}) "
              f"{'ok' if worst <= MEMORY_GOAL else 'OVER'}")
        print(f"  the page's web process meanwhile: median "
              f"{statistics.median(web_growths) / MiB:.1f} MiB (events only, not the package)")
        # What fresh memory costs here, which curl writing to /dev/null never
        # pays: a virtual machine whose host takes back memory the guest
        # leaves free for a few seconds pays for it again on first touch.
        # Measured after the rounds, so that it warms no round's memory.
        time.sleep(4)
        cold = fill_fresh_memory(size)
        warm = fill_fresh_memory(size)
        print(f"fresh memory on this machine: {size / MiB:.1f} MiB written in {cold:.0f} ms "
              f"after 4 s idle, {warm:.0f} ms right after the same amount was freed; the "
              f"shell fills that much with the package, curl none")
        print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    finally:
        if pages:
            pages.close()
        if shell:
            stop(shell)
        if desktop:
            desktop.close()
        for proc in procs:
            end_process(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except BenchFailure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        sys.exit(1)
