#!/usr/bin/env python3
"""The cross-built launcher's own update under Wine, on an X display of our own (WINEPREFIX
and WINEDEBUG come from the caller). A manifest on a loopback HTTP server names a different
"Brimwheel Launcher.exe": the tests' fake program, which records that it ran.

- swap: the running launcher downloads it through libcurl, moves itself aside to
  "Brimwheel Launcher.exe.old" while it runs, puts the new one in its place, starts it and
  closes;
- close while the download ends: the server holds back the last bytes of the new launcher
  until the player has asked the window to close, then sends them. The launcher ends with
  status 0 without swapping or starting anything: the old launcher stays at its path, the new
  one does not run and no window comes back.

Usage: tests/windows/update_test.py <build folder>
"""
import gzip
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from display import Xvfb, fail, request_close, wait_for
from window_test import windows_named

WINE = "/usr/lib/wine/wine64"
LAUNCHER = "Brimwheel Launcher.exe"
HELD_BACK = 4096  # the bytes of the new launcher that a held download keeps back
HOLD_TIMEOUT = 120.0  # a held download that nobody releases ends without its last bytes


class Gate:
    """Holds a download back before its last bytes: `reached` is set once everything else is
    sent, and the rest goes once `release` is set."""

    def __init__(self):
        self.reached = threading.Event()
        self.release = threading.Event()


class Server(http.server.ThreadingHTTPServer):
    """Serves `files` (name: bytes) on a loopback port; the names in `gates` are held back."""
    daemon_threads = True

    def __init__(self, files, gates):
        super().__init__(("127.0.0.1", 0), Handler)
        self.files = files
        self.gates = gates
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = self.path.lstrip("/")
        body = self.server.files.get(name)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        gate = self.server.gates.get(name)
        if gate:
            self.wfile.write(body[:-HELD_BACK])
            gate.reached.set()
            if not gate.release.wait(HOLD_TIMEOUT):
                return
            body = body[-HELD_BACK:]
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Setup:
    """A launcher folder with the built launcher in it, its update server offering the fake
    program as the new launcher, and the file that the new launcher records its start in."""

    def __init__(self, build, work, name, gates=None):
        self.folder = os.path.join(work, name)
        os.makedirs(os.path.join(self.folder, "Brimwheel"))
        with open(os.path.join(build, "tests", "fake_program.exe"), "rb") as f:
            self.new_bytes = f.read()
        with open(os.path.join(build, LAUNCHER), "rb") as f:
            self.old_bytes = f.read()
        gz = gzip.compress(self.new_bytes)
        manifest = {
            "version": "9.9.9",
            "files": [{"path": LAUNCHER, "sha256": hashlib.sha256(self.new_bytes).hexdigest(), "gz": "launcher.gz",
                       "gz_size": len(gz)}],
        }
        self.server = Server({"manifest.json": json.dumps(manifest).encode(), "launcher.gz": gz}, gates or {})
        shutil.copy(os.path.join(build, LAUNCHER), self.folder)
        with open(os.path.join(self.folder, "Brimwheel", "brimwheel.cfg"), "w") as f:
            f.write(f"UPDATE_URL=http://127.0.0.1:{self.server.server_address[1]}\r\n")
        self.record = os.path.join(self.folder, "new-launcher-ran.txt")
        # What the new launcher (the fake program) does when it starts: record its start.
        with open(os.path.join(self.folder, LAUNCHER + ".script"), "w") as f:
            f.write("record Z:" + self.record.replace("/", "\\") + "\n")
        self.log = os.path.join(build, f"launcher-{name}.log")

    def start(self):
        with open(self.log, "wb") as log:
            return subprocess.Popen([WINE, os.path.join(self.folder, LAUNCHER)], cwd=self.folder, stdout=log,
                                    stderr=subprocess.STDOUT)

    def launcher_bytes(self, suffix=""):
        try:
            with open(os.path.join(self.folder, LAUNCHER + suffix), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def check_swap(build, work):
    setup = Setup(build, work, "update")
    launcher = setup.start()
    try:
        wait_for("the new launcher to start", lambda: os.path.exists(setup.record), timeout=90.0)
        status = launcher.wait(timeout=60)
    except subprocess.TimeoutExpired:
        fail("the old launcher did not close after starting the new one")
    finally:
        launcher.kill()
        launcher.wait()
        setup.close()

    if status != 0:
        fail(f"the old launcher ended with status {status}, not 0")
    if setup.launcher_bytes() != setup.new_bytes:
        fail("the launcher's file does not hold the new launcher")
    if setup.launcher_bytes(".old") != setup.old_bytes:
        fail("the old launcher was not kept as .old beside the new one")
    if setup.launcher_bytes(".new") is not None:
        fail("the .new file is still there after the swap")
    print("self-update: downloaded, swapped while running, restarted, old copy kept as .old")


def check_close_while_download_ends(build, work):
    gate = Gate()
    setup = Setup(build, work, "update-closed", {"launcher.gz": gate})
    launcher = setup.start()
    try:
        window = wait_for("the launcher's window", lambda: windows_named("Brimwheel"), timeout=60.0)[0]
        wait_for("the new launcher's download to reach its last bytes", gate.reached.is_set, timeout=60.0)
        request_close(os.environ["DISPLAY"], window)
        gate.release.set()
        try:
            status = launcher.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the launcher did not end after its window was asked to close")
        # A launcher that swapped and restarted itself after the close would show by now.
        end = time.monotonic() + 5
        while time.monotonic() < end:
            if os.path.exists(setup.record):
                fail("the new launcher was started after the window was asked to close")
            if windows_named("Brimwheel"):
                fail("a launcher window came back after the window was asked to close")
            time.sleep(0.2)
    finally:
        gate.release.set()
        launcher.kill()
        launcher.wait()
        setup.close()

    if status != 0:
        fail(f"the launcher ended with status {status}, not 0")
    if setup.launcher_bytes() != setup.old_bytes:
        fail(f"the launcher's path holds {'nothing' if setup.launcher_bytes() is None else 'another file'}, "
             "not the old launcher")
    print("self-update: the window closed as the download ended, no swap and no restart; the old launcher kept")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="brimwheel-windows-update-")
    try:
        with Xvfb():
            check_swap(build, work)
            check_close_while_download_ends(build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
