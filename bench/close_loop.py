#!/usr/bin/env python3
"""Closes the Windows launcher's window under Wine many times while its worker threads are
busy, and counts how each close ended (bench/close_loop.sh builds what it needs and runs it).

The worker threads are never joined: the process ends with them wherever they are. Each
close starts "Brimwheel Launcher.exe" in one of these game folders, waits for its window,
waits a random moment and asks the window to close, as a window manager's close button does:

  update     the update downloads a large file from a loopback server that sends it slowly,
             while the search lists a game folder of 20,000 files for a disc image
  flood      no update server; the converter writes to standard output and standard error
             without pause while the launcher reads both
  tabs       no update server; the converter's message is 17,000 tabs
  con        CTR_DISC=CON, with the slow update and the busy search

Every Wine process of the prefix is ended between closes, so no converter outlives its round.

Usage: bench/close_loop.py [--closes N] [--build FOLDER] [--seed N] [--log FILE] [--only SCENARIO]
(WINEPREFIX defaults to the prefix that scripts/test-windows makes in the build folder; the
launcher's output goes to FOLDER/close-loop.log unless --log says otherwise.)
"""
import argparse
import collections
import gzip
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "windows"))
from display import Xvfb, request_close, run_tool  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64") else "wineserver"
LAUNCHER = "Brimwheel Launcher.exe"
SCENARIOS = ("update", "flood", "tabs", "con")
BIG_FILE_BYTES = 64 << 20
SEND_CHUNK, SEND_PAUSE = 64 << 10, 0.05  # about 1.3 MB/s


def win(path):
    return "Z:" + path.replace("/", "\\")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)


def slow_server(served):
    """A loopback HTTP server of the folder that sends every body in small, spaced chunks."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = os.path.join(served, self.path.lstrip("/"))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for at in range(0, len(body), SEND_CHUNK):
                    self.wfile.write(body[at:at + SEND_CHUNK])
                    time.sleep(SEND_PAUSE)
            except OSError:
                pass  # the launcher is gone

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def make_release(served):
    content = os.urandom(BIG_FILE_BYTES)
    body = gzip.compress(content, compresslevel=1)
    with open(os.path.join(served, "big.gz"), "wb") as f:
        f.write(body)
    manifest = {"version": "close-1", "files": [{"path": "data/big.pak", "sha256": hashlib.sha256(content).hexdigest(),
                                                 "gz": "big.gz", "gz_size": len(body)}]}
    with open(os.path.join(served, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def make_folder(work, build, scenario, update_url):
    """The game folder of a scenario, and the brimwheel.cfg that each close starts from."""
    folder = os.path.join(work, f"game-{scenario}")  # "con" alone names a device
    os.makedirs(folder)
    shutil.copy(os.path.join(build, LAUNCHER), folder)
    fake = os.path.join(build, "tests", "fake_program.exe")
    shutil.copy(fake, os.path.join(folder, "Brimwheel.exe"))  # its own folder is the game folder
    shutil.copy(fake, os.path.join(folder, "dev-ozudiri.exe"))
    disc = os.path.join(work, "ctr.bin")
    if scenario in ("update", "con"):
        for i in range(20_000):
            open(os.path.join(folder, f"not-a-disc-{i}.bin"), "w").close()
        cfg = f"UPDATE_URL={update_url}\r\nSERVER=\r\n"
        if scenario == "con":
            cfg += "CTR_DISC=CON\r\n"
    else:
        script = "flood 1000000000\n" if scenario == "flood" else "err dev-ozudiri: " + "\t" * 17_000 + "\nexit 3\n"
        write(os.path.join(folder, "dev-ozudiri.exe.script"), script)
        cfg = f"UPDATE_URL=\r\nSERVER=\r\nCTR_DISC={win(disc)}\r\n"
    return folder, cfg


def reset(folder, cfg):
    for name in ("kart-data", "data"):
        shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    write(os.path.join(folder, "brimwheel.cfg"), cfg)


def end_wine():
    run_tool([WINESERVER, "-k"], "the wineserver to stop", timeout=60, capture_output=True)
    run_tool([WINESERVER, "-w"], "the wineserver to end", timeout=60, capture_output=True)


def launcher_window():
    out = run_tool(["xdotool", "search", "--onlyvisible", "--name", "^Brimwheel$"], "xdotool to look for the window",
                   capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def close_once(folder, log_path, rng):
    """Starts the launcher, closes its window after a random moment; how that ended."""
    with open(log_path, "ab") as log:
        launcher = subprocess.Popen([WINE, os.path.join(folder, LAUNCHER)], cwd=folder, stdout=log,
                                    stderr=subprocess.STDOUT, env=dict(os.environ, LC_ALL="C.UTF-8"))
        try:
            end = time.monotonic() + 60
            window = None
            while not window and time.monotonic() < end and launcher.poll() is None:
                window = launcher_window()
                time.sleep(0.1)
            if not window:
                return "no window" if launcher.poll() is None else f"ended before its window ({launcher.returncode})"
            time.sleep(rng.uniform(0.0, 2.5))
            if launcher.poll() is not None:
                return f"ended by itself ({launcher.returncode})"
            request_close(os.environ["DISPLAY"], window)
            try:
                return str(launcher.wait(timeout=60))
            except subprocess.TimeoutExpired:
                return "did not end within 60 s"
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--closes", type=int, default=400)
    ap.add_argument("--build", default="build-windows")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--log")
    ap.add_argument("--only", choices=SCENARIOS, action="append", help="these scenarios only, in turn")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("WINEPREFIX", os.path.join(build, "wine-prefix"))
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"{args.closes} closes, seed {seed}, prefix {os.environ['WINEPREFIX']}")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # the clean-up below runs then too
    work = tempfile.mkdtemp(prefix="brimwheel-close-loop-")
    counts = collections.Counter()
    try:
        served = os.path.join(work, "served")
        os.makedirs(served)
        make_release(served)
        with open(os.path.join(work, "ctr.bin"), "w") as f:
            f.write("not really a disc")
        server = slow_server(served)
        url = f"http://127.0.0.1:{server.server_address[1]}"
        scenarios = args.only or SCENARIOS
        folders = {s: make_folder(work, build, s, url) for s in scenarios}
        log_path = os.path.abspath(args.log or os.path.join(build, "close-loop.log"))
        open(log_path, "w").close()
        with Xvfb():
            end_wine()  # a wineserver started without our display must not serve the window
            for i in range(args.closes):
                scenario = scenarios[i % len(scenarios)]
                reset(*folders[scenario])
                with open(log_path, "a") as log:
                    log.write(f"== close {i + 1}: {scenario}\n")
                outcome = close_once(folders[scenario][0], log_path, rng)
                end_wine()
                counts[(scenario, outcome)] += 1
                print(f"{i + 1:4} {scenario:7} {outcome}", flush=True)
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\nHow the closes ended (exit status, or what happened instead):")
    for (scenario, outcome), n in sorted(counts.items()):
        print(f"  {scenario:7} {outcome:28} {n}")
    failed = sum(n for (_, outcome), n in counts.items() if outcome != "0")
    print(f"{args.closes - failed} of {args.closes} closes ended with status 0; the launcher's output is in {log_path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
