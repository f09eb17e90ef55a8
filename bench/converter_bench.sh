#!/usr/bin/env bash
# Builds the launcher in release mode and measures a failing converter that writes 200 MB of
# bare line feeds to standard error before its message: the launcher's peak memory, and the
# longest time the window would wait for the shared-state lock. Arguments go to the
# benchmark (--megabytes N, --dir FOLDER).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target converter_bench
exec ./build-bench/bench/converter_bench "$@"
