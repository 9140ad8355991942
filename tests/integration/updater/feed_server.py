"""An update feed on loopback over real TLS, for the updater's tests.

Makes a server certificate signed by the given certificate authority (or by a
throwaway one of its own), prints its port on the first line of stdout and
serves until stdin closes. Every request is appended to the log as one JSON
line: {"path": ..., "headers": [[name, value], ...]}.

Paths:
  /status/CODE[/...]   answers CODE with an empty body
  /sleep/MS/REST       waits MS milliseconds, then answers as /REST would
  /manifest/NAME[...]  answers 200 with manifests/NAME.json exactly as stored
  /text/NAME[...]      the same file served as it is, whatever it holds
  /files/NAME          the file NAME of the --files directory
  /drop/N/REST         answers as /REST would, with its full Content-Length, but
                       closes the connection after N bytes of the body
  /stall/N/REST        the same, but holds the connection open after N bytes,
                       sending nothing more, until the client leaves
  /endless[/...]       answers 200 with a body that never ends
  /bytes/N             answers 200 with N bytes counting up modulo 251
  /chunked/NAME        the same file without Content-Length, in chunked pieces,
                       with a pause after the first
  anything else        404
"""

import argparse
import http.server
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(workdir):
    key, pem = os.path.join(workdir, "own-ca.key"), os.path.join(workdir, "own-ca.pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "2", "-subj", "/CN=Untrusted test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", key, "-out", pem)
    return pem, key


def make_server_cert(workdir, ca_pem, ca_key, san):
    key, csr, pem = (os.path.join(workdir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(workdir, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-subj", "/CN=update feed", "-keyout", key, "-out", csr)
    # The serial file is this server's own: servers of tests running at once
    # share the authority's folder, and one serial file there is a race.
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-CAserial", os.path.join(workdir, "server.srl"), "-days", "2", "-extfile", ext,
            "-out", pem)
    return pem, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca-dir", help="directory with ca.pem and ca.key; none: a CA of its own")
    parser.add_argument("--san", default="IP:127.0.0.1,DNS:localhost")
    parser.add_argument("--log", required=True)
    parser.add_argument("--files", help="directory served under /files/")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="bw-feed-")
    if args.ca_dir:
        ca_pem, ca_key = os.path.join(args.ca_dir, "ca.pem"), os.path.join(args.ca_dir, "ca.key")
    else:
        ca_pem, ca_key = make_ca(workdir)
    cert, key = make_server_cert(workdir, ca_pem, ca_key, args.san)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def answer(self, status, body=b"", content_type="application/json"):
            self.send_response(status)
            if status not in (204, 304):
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status not in (204, 304):
                self.wfile.write(body)

        def cut(self, how, length, path):
            """The answer of `path`, cut after `length` bytes of its body."""
            real = self.wfile
            self.wfile = io.BytesIO()
            self.route(path)
            head, _, body = self.wfile.getvalue().partition(b"\r\n\r\n")
            self.wfile = real
            self.wfile.write(head + b"\r\n\r\n" + body[:length])
            self.wfile.flush()
            self.close_connection = True
            if how == "stall":
                # Nothing more is sent; the read ends when the client gives up.
                self.rfile.read(1)
            else:
                # No TLS close: the connection just drops.
                self.connection.shutdown(socket.SHUT_RDWR)

        def endless(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"\x5a" * (1 << 16)
            while True:
                self.wfile.write(block)

        def answer_chunked(self, body, piece=100_000):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), piece):
                part = body[start:start + piece]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
                if start == 0:
                    # The client reads the first piece before the rest comes:
                    # the body arrives in more than one read.
                    time.sleep(0.1)
            self.wfile.write(b"0\r\n\r\n")

        def route(self, path):
            parts = path.strip("/").split("/")
            if parts[0] in ("drop", "stall") and len(parts) >= 3:
                return self.cut(parts[0], int(parts[1]), "/" + "/".join(parts[2:]))
            if parts[0] == "endless":
                return self.endless()
            if parts[0] == "bytes" and len(parts) == 2:
                # N bytes counting up from 0 modulo 251, so that a lost,
                # doubled or reordered piece shows.
                return self.answer(200, bytes(i % 251 for i in range(int(parts[1]))),
                                   "application/octet-stream")
            if parts[0] == "status" and len(parts) >= 2:
                return self.answer(int(parts[1]))
            if parts[0] == "sleep" and len(parts) >= 3:
                time.sleep(int(parts[1]) / 1000)
                return self.route("/" + "/".join(parts[2:]))
            if parts[0] in ("manifest", "text") and len(parts) >= 2:
                name = os.path.basename(parts[1])
                file = os.path.join(HERE, "manifests", name + ".json")
                if os.path.isfile(file):
                    with open(file, "rb") as f:
                        return self.answer(200, f.read())
            if parts[0] in ("files", "chunked") and len(parts) == 2 and args.files:
                file = os.path.join(args.files, os.path.basename(parts[1]))
                if os.path.isfile(file):
                    with open(file, "rb") as f:
                        body = f.read()
                    if parts[0] == "chunked":
                        return self.answer_chunked(body)
                    return self.answer(200, body, "application/octet-stream")
            return self.answer(404, b"not found", "text/plain")

        def do_GET(self):
            with log_lock, open(args.log, "a") as f:
                f.write(json.dumps({"path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
            try:
                self.route(urllib.parse.urlsplit(self.path).path)
            except OSError:
                # The client gave up first (a time-out of its own).
                pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print(httpd.server_address[1], flush=True)
    sys.stdin.read()
    httpd.shutdown()


if __name__ == "__main__":
    main()
