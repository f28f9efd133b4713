#!/usr/bin/env bash
# Builds the fuzz target of vellokar's stream state machine with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes it for a bounded time, starting
# from the committed corpus (new inputs go to the build directory, not into the corpus).
# Usage: tests/vellokar/fuzz.sh [BUILD_DIR [SECONDS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/build-fuzz"}
seconds=${2:-60}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DFMT_HEADER_ONLY -I "$root/standaloneTools/vellokar/src" \
  "$root/standaloneTools/vellokar/src/terviStream.cpp" "$root/tests/vellokar/terviStreamFuzz.cpp" \
  -o "$out/terviStreamFuzz"
"$out/terviStreamFuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=20000 \
  -print_final_stats=1 "$out/corpus" "$root/tests/vellokar/corpus"
