#!/usr/bin/env python3
"""A static file server on 127.0.0.1 for the demo release, throttled so that the
launcher's download progress can be watched.

Usage: demo_server.py ROOT [BYTES_PER_SECOND]
Prints the port it listens on as its first line and serves until its standard input
closes or it is killed.
"""
import http.server
import os
import sys
import threading
import time
import urllib.parse


def make_handler(root, rate):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
            path = os.path.realpath(os.path.join(root, rel))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            piece = max(rate // 20, 1) if rate else max(len(data), 1)
            for i in range(0, len(data), piece):
                self.wfile.write(data[i:i + piece])
                self.wfile.flush()
                if rate:
                    time.sleep(len(data[i:i + piece]) / rate)

    return Handler


def main():
    root = sys.argv[1]
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(root, rate))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    try:
        sys.stdin.read()
    except (KeyboardInterrupt, OSError):
        pass


if __name__ == "__main__":
    main()
