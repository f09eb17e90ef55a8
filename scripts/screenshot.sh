#!/usr/bin/env bash
# Runs the demo road (scripts/demo.py) under its own Xvfb server and keeps the window at
# two of its stages for the README: docs/screenshot.png (ready to play) and
# docs/screenshot-download.png (the game downloading).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target brimwheel-launcher
# A demo folder with a short name, since its paths show in the window.
demo="${TMPDIR:-/tmp}/brimwheel-demo"
# timeout ends the whole road (its process group) if it hangs; Xvfb then removes its lock.
status=0
timeout 300 xvfb-run -a -s "-screen 0 800x600x24" \
    python3 scripts/demo.py build/brimwheel-launcher "$demo" --screenshots build/screenshots || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "timed out after 300 s waiting for the demo road's screenshots" >&2
  exit "$status"
fi
rm -rf "$demo"
mkdir -p docs
cp build/screenshots/demo-ready.png docs/screenshot.png
cp build/screenshots/demo-download.png docs/screenshot-download.png
echo "docs/screenshot.png and docs/screenshot-download.png updated"
