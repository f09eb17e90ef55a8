#!/usr/bin/env bash
# Starts the cross-built "Brimwheel Launcher.exe" under Wine on a private Xvfb display, in a
# fresh folder (so it makes its own game folder there and finds no update server), and
# checks that its window appears with the title "Brimwheel" and the inner size 560 x 420.
# Leaves a screenshot in <build folder>/launcher-window.png.
# Usage: tests/windows/window_smoke.sh <build folder>   (WINEPREFIX etc. set by the caller)
set -euo pipefail
build=$(cd "$1" && pwd)
wine=/usr/lib/wine/wine64

if [ -z "${BRIMWHEEL_SMOKE_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env BRIMWHEEL_SMOKE_INNER=1 "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/Brimwheel Launcher.exe" "$work/"
# No update server: the launcher then only opens its window and searches.
mkdir -p "$work/Brimwheel"
printf 'UPDATE_URL=\r\nSERVER=\r\n' >"$work/Brimwheel/brimwheel.cfg"

(cd "$work" && exec "$wine" "$work/Brimwheel Launcher.exe") >"$build/launcher-window.log" 2>&1 &
launcher=$!

window=""
for _ in $(seq 1 120); do
  window=$(xdotool search --name '^Brimwheel$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$launcher" 2>/dev/null; then break; fi
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "The launcher's window did not appear; its output:" >&2
  cat "$build/launcher-window.log" >&2
  exit 1
fi

# Give it a few frames to draw, then look.
sleep 3
geometry=$(xdotool getwindowgeometry "$window")
import -window root "$build/launcher-window.png"
kill "$launcher" 2>/dev/null || true
echo "$geometry"
if ! grep -q 'Geometry: 560x420' <<<"$geometry"; then
  echo "The window's inner size is not 560x420" >&2
  exit 1
fi
echo "Window seen; screenshot in $build/launcher-window.png"
