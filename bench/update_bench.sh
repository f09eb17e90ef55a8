#!/usr/bin/env bash
# Builds the launcher in release mode and times the updater's install of a 512 MB release
# from the test server on 127.0.0.1 against curl | gzip -d; sha256sum, and its up-to-date
# check against sha256sum. Arguments go to the benchmark (--dir FOLDER, --runs N, --keep);
# the release is made once in the folder and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target update_bench
exec ./build-bench/bench/update_bench "$@"
