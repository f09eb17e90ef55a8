#!/usr/bin/env python3
"""Shows the launcher's whole road on this machine, with nothing from outside.

Usage: demo.py LAUNCHER DEMO_DIR [--screenshots DIR]

Builds DEMO_DIR afresh: a demo release (a stand-in game and converter made of shell
scripts, and some data to download) served by a throttled update server on 127.0.0.1,
the launcher copied in with a `Brimwheel/defaults.cfg` that points at that server, and a
profile folder holding a World of Warcraft folder and a disc image for the search to find.
Then it opens the launcher there: the download with its progress bar, the conversion and
an enabled PLAY follow; PLAY starts the stand-in game, which says so on the terminal.

With --screenshots the launcher runs on the current display without anyone at it: the
window is saved at each stage of the road as DIR/demo-*.png and then closed.
"""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

SCRIPTS = os.path.dirname(os.path.abspath(__file__))

GAME = """#!/bin/sh
# The demo's stand-in for the game: tells what the launcher handed it.
{
  echo "The Brimwheel demo game started in $(pwd) with"
  echo "  WOW_DATA=$WOW_DATA"
  echo "  WOW_KART_DATA=$WOW_KART_DATA"
  echo "  VELMORA_HOME=$VELMORA_HOME"
  echo "  WOW_HOST=$WOW_HOST"
} | tee "$(dirname "$0")/../game-started.txt"
"""

CONVERTER = """#!/bin/sh
# The demo's stand-in for the converter: takes its time, then writes the kart data.
# Arguments: <disc image> <kart-data folder> --all
touch "$(dirname "$0")/../converter-started"
sleep 4
mkdir -p "$2" && echo '{"kart": "demo"}' > "$2/kart.json"
"""

DEMO_DATA_BYTES = 6_000_000     # random, so gzip leaves it as big: about four seconds at
DOWNLOAD_RATE = 1_500_000       # this many bytes per second
DISC_BYTES = 301_000_000        # the search takes only images above 300,000,000 bytes


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    if mode is not None:
        os.chmod(path, mode)


def release_entry(release, name, data):
    data = data.encode() if isinstance(data, str) else data
    write(os.path.join(release, name + ".gz"), gzip.compress(data))
    return {"path": name, "sha256": hashlib.sha256(data).hexdigest(), "gz": name + ".gz",
            "gz_size": os.path.getsize(os.path.join(release, name + ".gz"))}


def prepare(demo, launcher_binary):
    shutil.rmtree(demo, ignore_errors=True)
    release = os.path.join(demo, "server", "release")
    files = [
        release_entry(release, "Brimwheel.exe", GAME),
        release_entry(release, "dev-ozudiri.exe", CONVERTER),
        release_entry(release, "velmora-data.bin", os.urandom(DEMO_DATA_BYTES)),
    ]
    write(os.path.join(release, "manifest.json"), json.dumps({"version": "demo-1", "files": files}, indent=1))

    home = os.path.join(demo, "home")
    write(os.path.join(home, "Games", "World of Warcraft", "Data", "dbc.MPQ"), "demo")
    disc = os.path.join(home, "Downloads", "Crash Team Racing (USA).bin")
    write(disc, "")
    os.truncate(disc, DISC_BYTES)  # sparse: takes no room on the disk

    launcher = os.path.join(demo, "Brimwheel Launcher")
    shutil.copy(launcher_binary, launcher)
    return launcher, home


def start_server(demo):
    server = subprocess.Popen([sys.executable, os.path.join(SCRIPTS, "demo_server.py"),
                               os.path.join(demo, "server"), str(DOWNLOAD_RATE)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = server.stdout.readline().strip()
    if not port:
        sys.exit("the demo update server did not start")
    return server, port


def wait_until(condition, timeout, proc):
    deadline = time.monotonic() + timeout
    while not condition():
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def window_id(env):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brimwheel$"],
                       env=env, capture_output=True, text=True, timeout=20)
    ids = r.stdout.split()
    return ids[0] if ids else None


def take_screenshots(proc, env, game_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    if not wait_until(lambda: window_id(env), 30, proc):
        sys.exit("the launcher's window did not open")
    window = window_id(env)

    def shot(name):
        time.sleep(0.4)  # the window draws a new frame at least every 100 ms
        path = os.path.join(out_dir, f"demo-{name}.png")
        try:
            subprocess.run(["import", "-window", window, path], env=env, check=True, timeout=20)
        except subprocess.TimeoutExpired:
            sys.exit(f"timed out after 20 s waiting for import to take the {name} screenshot")
        print(f"saved {path}")

    shot("start")
    downloading = lambda: any(n.endswith(".download") for n in os.listdir(game_dir)) \
        if os.path.isdir(game_dir) else False
    if wait_until(downloading, 30, proc):
        time.sleep(1.0)
        shot("download")
    if wait_until(lambda: os.path.exists(os.path.join(game_dir, "..", "converter-started")), 60, proc):
        shot("converting")
    if wait_until(lambda: os.path.exists(os.path.join(game_dir, "kart-data", "kart.json")), 60, proc):
        shot("ready")
    proc.terminate()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("launcher")
    ap.add_argument("demo_dir")
    ap.add_argument("--screenshots")
    args = ap.parse_args()

    demo = os.path.abspath(args.demo_dir)
    launcher, home = prepare(demo, args.launcher)
    server, port = start_server(demo)
    game_dir = os.path.join(demo, "Brimwheel")
    # The game folder of a launcher that lies alone in its folder is the Brimwheel
    # folder beside it; its defaults.cfg names the update server.
    write(os.path.join(game_dir, "defaults.cfg"),
          f"UPDATE_URL=http://127.0.0.1:{port}/release\r\nSERVER=127.0.0.1\r\n")
    env = dict(os.environ, HOME=home, USERPROFILE=home)
    print(f"Demo folder: {demo}\nUpdate server: http://127.0.0.1:{port}/release")
    try:
        proc = subprocess.Popen([launcher], cwd=demo, env=env)
        if args.screenshots:
            take_screenshots(proc, env, game_dir, args.screenshots)
        status = proc.wait()
        if not args.screenshots and not os.path.exists(os.path.join(demo, "game-started.txt")):
            print(f"The launcher closed (status {status}) without starting the game.")
    finally:
        server.stdin.close()
        server.wait(10)


if __name__ == "__main__":
    main()
