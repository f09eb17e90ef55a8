#!/usr/bin/env bash
# Builds the launcher in release mode and times the game file search on a synthetic machine
# of about 100,000 entries against find(1) over the same folders. Arguments go to the
# benchmark (--runs N, --dir FOLDER, --keep).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target search_bench
exec ./build-bench/bench/search_bench "$@"
