#!/usr/bin/env python3
"""The cross-built launcher's own update under Wine, on an X display of our own (WINEPREFIX
and WINEDEBUG come from the caller): a manifest on a loopback HTTP server names a different
"Brimwheel Launcher.exe"; the running launcher downloads it through libcurl, moves itself
aside to "Brimwheel Launcher.exe.old" while it runs, puts the new one in its place, starts
it and closes. The new launcher here is the tests' fake program, which records that it ran.

Usage: tests/windows/update_test.py <build folder>
"""
import functools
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

from display import Xvfb, fail, wait_for

WINE = "/usr/lib/wine/wine64"
LAUNCHER = "Brimwheel Launcher.exe"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="brimwheel-windows-update-")
    try:
        served = os.path.join(work, "served")
        folder = os.path.join(work, "launcher")
        os.makedirs(served)
        os.makedirs(os.path.join(folder, "Brimwheel"))

        old_exe = os.path.join(build, LAUNCHER)
        with open(os.path.join(build, "tests", "fake_program.exe"), "rb") as f:
            new_bytes = f.read()
        with open(old_exe, "rb") as f:
            old_bytes = f.read()
        with open(os.path.join(served, "launcher.gz"), "wb") as f:
            f.write(gzip.compress(new_bytes))
        manifest = {
            "version": "9.9.9",
            "files": [{"path": LAUNCHER, "sha256": hashlib.sha256(new_bytes).hexdigest(), "gz": "launcher.gz",
                       "gz_size": os.path.getsize(os.path.join(served, "launcher.gz"))}],
        }
        with open(os.path.join(served, "manifest.json"), "w") as f:
            json.dump(manifest, f)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=served))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]

        shutil.copy(old_exe, folder)
        with open(os.path.join(folder, "Brimwheel", "brimwheel.cfg"), "w") as f:
            f.write(f"UPDATE_URL=http://127.0.0.1:{port}\r\n")
        record = os.path.join(folder, "new-launcher-ran.txt")
        # What the new launcher (the fake program) does when it starts: record its start.
        with open(os.path.join(folder, LAUNCHER + ".script"), "w") as f:
            f.write("record Z:" + record.replace("/", "\\") + "\n")

        with Xvfb(), open(os.path.join(build, "launcher-update.log"), "wb") as log:
            launcher = subprocess.Popen([WINE, os.path.join(folder, LAUNCHER)], cwd=folder, stdout=log,
                                        stderr=subprocess.STDOUT)
            try:
                wait_for("the new launcher to start", lambda: os.path.exists(record), timeout=90.0)
                status = launcher.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail("the old launcher did not close after starting the new one")
            finally:
                launcher.kill()
        server.shutdown()

        if status != 0:
            fail(f"the old launcher ended with status {status}, not 0")
        with open(os.path.join(folder, LAUNCHER), "rb") as f:
            if f.read() != new_bytes:
                fail("the launcher's file does not hold the new launcher")
        with open(os.path.join(folder, LAUNCHER + ".old"), "rb") as f:
            if f.read() != old_bytes:
                fail("the old launcher was not kept as .old beside the new one")
        if os.path.exists(os.path.join(folder, LAUNCHER + ".new")):
            fail("the .new file is still there after the swap")
        print("self-update: downloaded, swapped while running, restarted, old copy kept as .old")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
