#!/usr/bin/env bash
# Builds the project and runs every benchmark of bench/ on this machine, inside a private
# network namespace (all traffic on loopback); prints the table and writes bench/RESULTS.md.
# Takes about a quarter of an hour. Use a release build directory (no sanitizers).
# Usage: bench/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-"$root/build"}")
cmake -S "$root" -B "$build" -G Ninja -DZENKA_BUILD_TESTS=ON -DZENKA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${ZENKA_BUILD_JOBS:-$(nproc)}"
exec "$root/scripts/netns-run" python3 "$root/bench/run.py" "$build" "bench/run.sh $*"
