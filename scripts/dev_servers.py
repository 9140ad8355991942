"""The loopback servers of the development run (scripts/run.sh): the hosted
page over HTTP (dev/ at "/", the client library at "/client/") and the update
feed over HTTPS with a certificate from the development authority, which the
development build trusts. Prints "ready" once both listen; serves until
it is ended by a signal.

  python3 scripts/dev_servers.py --page-port P --feed-port F --feed-dir DIR --ca-dir DIR
"""

import argparse
import http.server
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_certificate(workdir, ca_dir):
    key, csr, pem, ext = (os.path.join(workdir, n)
                          for n in ("feed.key", "feed.csr", "feed.pem", "feed.ext"))
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=development feed",
                    "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(ca_dir, "ca.pem"),
                    "-CAkey", os.path.join(ca_dir, "ca.key"), "-CAcreateserial",
                    "-CAserial", os.path.join(workdir, "ca.srl"), "-days", "2",
                    "-extfile", ext, "-out", pem], **quiet)
    return pem, key


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def page_handler():
    class Page(Quiet):
        def translate_path(self, path):
            clean = path.split("?", 1)[0].split("#", 1)[0]
            if clean == "/client" or clean.startswith("/client/"):
                self.directory = os.path.join(ROOT, "client")
                path = path[len("/client"):] or "/"
            else:
                self.directory = os.path.join(ROOT, "dev")
            return super().translate_path(path)

        def list_directory(self, path):
            self.send_error(404)
            return None
    return Page


def feed_handler(directory):
    class Feed(Quiet):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=directory, **kw)

        def list_directory(self, path):
            self.send_error(404)
            return None
    return Feed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page-port", type=int, required=True)
    parser.add_argument("--feed-port", type=int, required=True)
    parser.add_argument("--feed-dir", required=True)
    parser.add_argument("--ca-dir", required=True)
    args = parser.parse_args()

    servers = []
    try:
        page = http.server.ThreadingHTTPServer(("127.0.0.1", args.page_port), page_handler())
        servers.append(page)
        feed = http.server.ThreadingHTTPServer(("127.0.0.1", args.feed_port),
                                               feed_handler(args.feed_dir))
        servers.append(feed)
    except OSError as e:
        print(f"dev servers: cannot listen on loopback: {e}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="bw-dev-feed-") as workdir:
        cert, key = make_certificate(workdir, args.ca_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        feed.socket = context.wrap_socket(feed.socket, server_side=True)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
