#!/usr/bin/env python3
"""The Windows build's check of an HTTPS update server's certificate, under Wine (WINEPREFIX
and WINEDEBUG come from the caller). The update thread runs once (fault_update_once.exe)
against a loopback HTTPS server on 127.0.0.1, reached as https://localhost:PORT (Wine's SSL
policy does not match IP addresses), whose certificates come from a test certificate
authority.

Wine builds its trusted roots from /etc/ssl/certs/ca-certificates.crt whenever a process
opens the store. The test therefore runs in a private network and mount namespace of its own
(unshare), where a copy of that bundle with the test CA appended is mounted over it; the
machine's own bundle and network stay untouched. The wineserver must live in the same
network namespace (it makes the sockets), so the prefix's server is restarted inside.

- the CA's certificate for localhost: the release installs, "Up to date ({})."
- a self-signed certificate, an expired one, one for another host name and one from an
  unknown authority: nothing is installed, no HTTP request reaches the server, and the
  status is the can't-be-reached text with the Linux build's reason in the detail line.
- a server with the good certificate whose 302 leads to one with a self-signed certificate:
  the redirect is refused in the same way, and nothing is installed.

Usage: tests/windows/tls_test.py <build folder>
"""
import fcntl
import gzip
import hashlib
import http.server
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading

from display import run_tool

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64") else "wineserver"
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
UNREACHABLE = "The update server can't be reached; starting the version you have."
VERSION = "tls-1"

# The certificate the server shows, that of the server its 302 leads to (if it redirects),
# and the reason the Linux build (libcurl with OpenSSL) gives for each that it refuses.
CASES = [
    ("good", None, None),
    ("self-signed", None, "SSL certificate problem: self-signed certificate"),
    ("expired", None, "SSL certificate problem: certificate has expired"),
    ("wrong-host", None, "SSL: no alternative certificate subject name matches target host name 'localhost'"),
    ("unknown-ca", None, "SSL certificate problem: unable to get local issuer certificate"),
    ("good", "self-signed", "SSL certificate problem: self-signed certificate"),
]


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def openssl(*args, cwd):
    p = run_tool(["openssl", *args], f"openssl {args[0]}", timeout=60, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        fail(f"openssl {' '.join(args)}: {p.stderr}")


def make_certificates(d):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Brimwheel Test CA",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Unknown Test CA",
            "-keyout", "unknown.key", "-out", "unknown.pem", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost", "-keyout", "self-signed.key", "-out", "self-signed.pem", cwd=d)
    for name, host, days, ca in (("good", "localhost", "2", "ca"), ("expired", "localhost", "-1", "ca"),
                                 ("wrong-host", "wrong-host.example", "2", "ca"),
                                 ("unknown-ca", "localhost", "2", "unknown")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:{host}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-days", days, "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=d)


def trust_test_ca(work):
    """Mounts the machine's bundle with the test CA appended over the bundle (or, where the
    machine has none, a folder holding just that over /etc/ssl/certs), in this namespace."""
    bundle = b""
    if os.path.isfile(BUNDLE):
        with open(BUNDLE, "rb") as f:
            bundle = f.read()
    with open(os.path.join(work, "certs", "ca.pem"), "rb") as f:
        bundle += b"\n" + f.read()
    if os.path.isfile(BUNDLE):
        copy = os.path.join(work, "ca-certificates.crt")
        with open(copy, "wb") as f:
            f.write(bundle)
        command = ["mount", "--bind", copy, BUNDLE]
    else:
        os.makedirs(os.path.dirname(BUNDLE), exist_ok=True)
        command = ["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(BUNDLE)]
    p = run_tool(command, "mount to lay the test bundle over the machine's", capture_output=True, text=True)
    if p.returncode != 0:
        fail(f"{' '.join(command)}: {p.stderr}")
    if not os.path.isfile(BUNDLE):
        with open(BUNDLE, "wb") as f:
            f.write(bundle)


class Site:
    """The release that the server serves, and the HTTP requests that reached it."""

    def __init__(self, served, redirect=None):
        self.served = served
        self.redirect = redirect  # the base URL that every request is sent on to, with a 302
        self.requests = []
        self.lock = threading.Lock()


def start_server(site, certs, name):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=site.served, **kwargs)

        def handle_one_request(self):
            super().handle_one_request()
            if getattr(self, "raw_requestline", b""):
                with site.lock:
                    site.requests.append(self.raw_requestline.decode("latin-1").strip())

        def do_GET(self):
            if not site.redirect:
                return super().do_GET()
            self.send_response(302)
            self.send_header("Location", site.redirect + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, f"{name}.pem"), os.path.join(certs, f"{name}.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def inside(build):
    bring_loopback_up()
    work = tempfile.mkdtemp(prefix="brimwheel-windows-tls-")
    try:
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        make_certificates(certs)
        trust_test_ca(work)

        served = os.path.join(work, "served")
        os.makedirs(served)
        release = {"Brimwheel.exe": b"the game " * 1000, "data/kart.pak": os.urandom(50_000)}
        files = []
        for i, (path, content) in enumerate(release.items()):
            body = gzip.compress(content)
            with open(os.path.join(served, f"{i}.gz"), "wb") as f:
                f.write(body)
            files.append({"path": path, "sha256": hashlib.sha256(content).hexdigest(), "gz": f"{i}.gz",
                          "gz_size": len(body)})
        with open(os.path.join(served, "manifest.json"), "w") as f:
            json.dump({"version": VERSION, "files": files}, f)

        # A wineserver started outside would make the sockets in the machine's network.
        run_tool([WINESERVER, "-k"], "the wineserver to stop", timeout=60, capture_output=True)
        run_tool([WINESERVER, "-w"], "the wineserver to end", timeout=60, capture_output=True)
        program = os.path.join(build, "tests", "fault_update_once.exe")
        log = open(os.path.join(build, "tls-test.log"), "w")
        try:
            for i, (certificate, redirected_to, reason) in enumerate(CASES):
                name = f"{certificate} redirecting to {redirected_to}" if redirected_to else certificate
                servers = []
                if redirected_to:
                    target = Site(served)
                    servers.append(start_server(target, certs, redirected_to))
                    target_base = f"https://localhost:{servers[-1].server_address[1]}"
                site = Site(served, target_base if redirected_to else None)
                servers.append(start_server(site, certs, certificate))
                base = f"https://localhost:{servers[-1].server_address[1]}"
                game = os.path.join(work, f"game-{i}")
                os.makedirs(game)
                try:
                    p = subprocess.run([WINE, program, base, windows_path(game)], capture_output=True, text=True,
                                       timeout=120)
                except subprocess.TimeoutExpired:
                    fail(f"{name}: the update did not end within 120 s")
                finally:
                    for server in servers:
                        server.shutdown()
                        server.server_close()
                log.write(f"== {name}\n{p.stdout}{p.stderr}\n")
                lines = [line for line in p.stdout.splitlines() if line.startswith("{")]
                if p.returncode != 0 or not lines:
                    fail(f"{name}: the update program ended with status {p.returncode}: {p.stdout}{p.stderr}")
                state = json.loads(lines[-1])
                installed = sorted(os.path.relpath(os.path.join(d, f), game)
                                   for d, _, names in os.walk(game) for f in names)
                if reason is None:
                    if state["status"] != f"Up to date ({VERSION})." or state["detail"] is not None:
                        fail(f"{name}: {state}")
                    for path, content in release.items():
                        with open(os.path.join(game, path), "rb") as f:
                            if f.read() != content:
                                fail(f"{name}: {path} does not hold the release's content")
                    if len(site.requests) != 1 + len(release):
                        fail(f"{name}: unexpected requests {site.requests}")
                else:
                    refused = target_base if redirected_to else base
                    detail = f"{refused}/manifest.json: Connection Failed: {reason}"
                    if state["status"] != UNREACHABLE or state["detail"] != detail:
                        fail(f"{name}: expected the detail {detail!r}, got {state}")
                    # Only a redirect may be asked for, never anything of the refused server.
                    reached = site.requests + (target.requests if redirected_to else [])
                    if reached != (["GET /manifest.json HTTP/1.1"] if redirected_to else []):
                        fail(f"{name}: HTTP requests reached the servers: {reached}")
                    if installed:
                        fail(f"{name}: files were written: {installed}")
                print(f"{name}: {state['status']} {state['detail'] or ''}".rstrip())
        finally:
            log.close()
            run_tool([WINESERVER, "-k"], "the wineserver to stop", timeout=60, capture_output=True)
            run_tool([WINESERVER, "-w"], "the wineserver to end", timeout=60, capture_output=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        inside(os.path.abspath(sys.argv[2]))
        return
    build = os.path.abspath(sys.argv[1])
    # Unprivileged, the namespaces come with a user namespace in which we are root.
    own_user = ["--map-root-user"] if os.geteuid() != 0 else []
    command = ["unshare", *own_user, "--net", "--mount", "--propagation", "private",
               sys.executable, os.path.abspath(__file__), "--inside", build]
    status = run_tool(command, "the test in its own namespaces", timeout=1200).returncode
    if status != 0:
        fail(f"the test in its own network and mount namespace ended with status {status}")


if __name__ == "__main__":
    main()
