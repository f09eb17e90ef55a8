#!/usr/bin/env bash
# Builds the Windows launcher as scripts/test-windows does and closes its window under Wine
# many times while its worker threads are busy (bench/close_loop.py), counting how each
# close ended. Arguments go to close_loop.py (--closes N, --seed N, --only SCENARIO).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build-windows-deps
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build build-windows -j "$(nproc)" --target brimwheel-launcher fake_program
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || timeout 300 /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
exec python3 bench/close_loop.py --build build-windows "$@"
