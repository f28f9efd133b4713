#!/usr/bin/env bash
# Builds the tools and runs their main job end to end on this machine, inside a private
# network namespace so that no DDS or multicast traffic leaves it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build"}
if [ "${ZENKA_IN_NETNS:-}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  exec "$root/scripts/netns-run" env BUILD_DIR="$build" "$0" "$@"
fi
cd "$(mktemp -d)"
bin="$build/standaloneTools"

echo "== tarnhop publishes one JSON event on topic demo"
"$bin/tarnhop/tarnhop" demo '{"hello": "world"}'
