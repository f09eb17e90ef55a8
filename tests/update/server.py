#!/usr/bin/env python3
"""A small update server for the updater's tests, on 127.0.0.1 only.

Serves the files under --root. Prefixes of the request path switch on misbehaviour:
  /redirect/N/rest     302 to /redirect/N-1/rest, and /redirect/1/rest to /rest
  /noloc/rest          302 without a location header, with the file as body
  /longredirect/N/rest 302 to /x...x/rest, N letters x in the first folder (404 there)
  /answer/CODE/rest    that status with the location /rest and the body "answer CODE"
  /answer-noloc/CODE/x that status without a location and the body "answer CODE"
  /location/TARGET     302 to TARGET percent-decoded, its bytes sent raw
  /status/CODE/rest    that status with a short body
  /stall/rest          the head and half of the body, then silence until the client leaves
  /headstall/rest      accepts the request and never answers
  /slow/MS/rest        the body in 64-byte pieces, MS milliseconds apart
  /cut/rest            announces the whole body, sends half and closes the connection
  /gzipenc/rest        the file gzip-compressed with content-encoding gzip
  /xgzipenc/rest       the same with content-encoding x-gzip
  /otherenc/rest       the file as it is with content-encoding br
  /markgz/rest         the file as it is with content-encoding gzip (for .gz files)
  /badstatus/rest      a malformed status line
  /bigheader/rest      the file after a header line of 200 KB
  /badheader/rest      the file after a header line without a colon
  /bighead/N/rest      the file after N header lines of 90,000 bytes each
  /rawhead/CODE/LINE/rest  that status with the location /rest, the header line LINE
                       percent-decoded and sent raw, and the file (or "answer CODE")
  /rawstatus/LINE      the status line LINE percent-decoded and sent raw, no body
  /jsonpad/N/...       a manifest with no files padded to exactly N bytes
  /__headers           the request's headers as text (not logged)
  /__requests          the paths requested so far, one a line (not logged itself)
  /__hellos            the protocols that each TLS client hello to the silent port offered
                       by ALPN, comma-separated, one hello a line

Prints "HTTP_PORT HTTPS_PORT BLACKHOLE_PORT SILENT_PORT" on its first line. The HTTPS port
serves the same with a self-signed certificate made with `openssl req` in --tls-dir; the
blackhole port has a full backlog, so connections to it are never established; the silent
port accepts connections and never sends a byte (no TLS handshake either); it only notes
the ALPN protocols of a TLS client hello.
"""
import argparse
import gzip
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

requests_seen = []
hellos_seen = []
lock = threading.Lock()


def alpn_offered(hello):
    """The protocols that a TLS ClientHello record offers by ALPN; none when it has no such
    extension."""
    i = 5 + 4 + 2 + 32  # record head, handshake head, version, random
    i += 1 + hello[i]  # session id
    i += 2 + int.from_bytes(hello[i:i + 2], "big")  # cipher suites
    i += 1 + hello[i]  # compression methods
    end = i + 2 + int.from_bytes(hello[i:i + 2], "big")
    i += 2
    while i + 4 <= end:
        kind, size = int.from_bytes(hello[i:i + 2], "big"), int.from_bytes(hello[i + 2:i + 4], "big")
        if kind == 16:
            names, data = [], hello[i + 6:i + 4 + size]
            while data:
                names.append(data[1:1 + data[0]].decode())
                data = data[1 + data[0]:]
            return names
        i += 4 + size
    return []


def note_hello(conn):
    """Reads a TLS client hello from the connection and notes what it offers by ALPN."""
    data = b""
    try:
        while len(data) < 5 or (data[0] == 22 and len(data) < 5 + int.from_bytes(data[3:5], "big")):
            piece = conn.recv(65536)
            if not piece:
                return
            data += piece
        if data[0] == 22:
            offered = ",".join(alpn_offered(data))
            with lock:
                hellos_seen.append(offered)
    except (OSError, IndexError, UnicodeDecodeError):
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=(), raw_lines=()):
        """The body after `headers` and then `raw_lines`, header lines sent as they are."""
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        for line in raw_lines:
            self._headers_buffer.append(line + b"\r\n")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_file(self, rest):
        path = os.path.join(self.root, urllib.parse.unquote(rest))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        path = self.path.lstrip("/")
        if path == "__requests":
            with lock:
                body = "".join(p + "\n" for p in requests_seen).encode()
            return self.send_body(200, body)
        if path == "__hellos":
            with lock:
                body = "".join(h + "\n" for h in hellos_seen).encode()
            return self.send_body(200, body)
        if path == "__headers":
            return self.send_body(200, str(self.headers).encode())
        with lock:
            requests_seen.append("/" + path)
        head, _, rest = path.partition("/")

        if head == "redirect":
            n, _, rest = rest.partition("/")
            target = f"/redirect/{int(n) - 1}/{rest}" if int(n) > 1 else f"/{rest}"
            return self.send_body(302, b"moved", [("Location", target)])
        if head == "longredirect":
            n, _, rest = rest.partition("/")
            return self.send_body(302, b"moved", [("Location", "/" + "x" * int(n) + "/" + rest)])
        if head == "noloc":
            return self.send_body(302, self.read_file(rest) or b"")
        if head in ("answer", "answer-noloc"):
            code, _, rest = rest.partition("/")
            # A 304 carries no body.
            body = b"" if code == "304" else f"answer {code}".encode()
            location = [("Location", "/" + rest)] if head == "answer" else []
            return self.send_body(int(code), body, location)
        if head == "location":
            # Latin-1 turns each decoded byte into one character, which send_header writes back as it was.
            return self.send_body(302, b"moved", [("Location", urllib.parse.unquote(rest, encoding="latin-1"))])
        if head in ("bigheader", "badheader", "bighead"):
            if head == "bighead":
                n, _, rest = rest.partition("/")
            data = self.read_file(rest)
            if data is None:
                return self.send_body(404, b"not found")
            if head == "bigheader":
                return self.send_body(200, data, [("X-Big", "x" * 200_000)])
            if head == "bighead":
                return self.send_body(200, data, [(f"X-Big-{i}", "x" * 90_000) for i in range(int(n))])
            return self.send_body(200, data, raw_lines=[b"no colon here"])
        if head == "rawhead":
            code, _, rest = rest.partition("/")
            line, _, rest = rest.partition("/")
            data = self.read_file(rest) or f"answer {code}".encode()
            return self.send_body(int(code), data, [("Location", "/" + rest)], [urllib.parse.unquote_to_bytes(line)])
        if head == "rawstatus":
            self.wfile.write(urllib.parse.unquote_to_bytes(rest) + b"\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        if head == "status":
            code, _, rest = rest.partition("/")
            return self.send_body(int(code), b"<html>error</html>")
        if head == "headstall":
            time.sleep(3600)
            return
        if head == "badstatus":
            self.wfile.write(b"HTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        if head == "jsonpad":
            size = int(rest.partition("/")[0])
            start, end = b'{"files":[],"pad":"', b'"}'
            body = start + b"x" * (size - len(start) - len(end)) + end
            return self.send_body(200, body)

        if head in ("stall", "slow", "cut", "gzipenc", "xgzipenc", "otherenc", "markgz"):
            delay = 0
            if head == "slow":
                ms, _, rest = rest.partition("/")
                delay = int(ms) / 1000
            data = self.read_file(rest)
            if data is None:
                return self.send_body(404, b"not found")
            if head in ("gzipenc", "xgzipenc", "otherenc", "markgz"):
                enc = {"gzipenc": "gzip", "xgzipenc": "x-gzip", "otherenc": "br", "markgz": "gzip"}[head]
                body = data if head in ("otherenc", "markgz") else gzip.compress(data)
                return self.send_body(200, body, [("Content-Encoding", enc)])
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if head == "slow":
                for i in range(0, len(data), 64):
                    self.wfile.write(data[i:i + 64])
                    self.wfile.flush()
                    time.sleep(delay)
                return
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if head == "stall":
                time.sleep(3600)
            self.close_connection = True
            return

        data = self.read_file(path)
        if data is None:
            return self.send_body(404, b"not found")
        self.send_body(200, data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that leave early are part of the tests


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--tls-dir")
    args = ap.parse_args()
    Handler.root = args.root

    http_server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=http_server.serve_forever, daemon=True).start()

    https_port = 0
    if args.tls_dir:
        cert = os.path.join(args.tls_dir, "cert.pem")
        key = os.path.join(args.tls_dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        https_server = Server(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        https_server.socket = ctx.wrap_socket(https_server.socket, server_side=True)
        threading.Thread(target=https_server.serve_forever, daemon=True).start()
        https_port = https_server.server_address[1]

    # A listener that never accepts, its one-place backlog filled, drops further SYNs.
    blackhole = socket.socket()
    blackhole.bind(("127.0.0.1", 0))
    blackhole.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(blackhole.getsockname())
        except BlockingIOError:
            pass
        fillers.append(s)
    time.sleep(0.2)

    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    held = []

    def accept_silently():
        while True:
            conn = silent.accept()[0]
            held.append(conn)
            threading.Thread(target=note_hello, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_silently, daemon=True).start()

    print(http_server.server_address[1], https_port, blackhole.getsockname()[1], silent.getsockname()[1],
          flush=True)
    # Ends when the test closes our standard input or kills us.
    try:
        sys.stdin.read()
    except Exception:
        pass


if __name__ == "__main__":
    main()
