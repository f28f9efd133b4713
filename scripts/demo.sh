#!/usr/bin/env bash
# Builds the tools and runs their main job end to end on this machine, inside a private
# network namespace so that no DDS or multicast traffic leaves it:
#   the event channel (two sovilek subscribers, one tarnhop publisher),
#   quobrin reading two AgnosticTopic topics with the ramp check,
#   vellokar receiving a Tervi stream with a lost and a repeated frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build"}
if [ "${ZENKA_IN_NETNS:-}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  exec "$root/scripts/netns-run" env BUILD_DIR="$build" "$0" "$@"
fi
work=$(mktemp -d)
cd "$work"
tools="$build/standaloneTools"
tarnhop="$tools/tarnhop/tarnhop"
sovilek="$tools/sovilek/sovilek"
quobrin="$tools/quobrin/quobrin"
vellokar="$tools/vellokar/vellokar"

echo "== event channel: two sovilek --notify-sources, one tarnhop --await-sinks 2 -r 3"
"$sovilek" demo --notify-sources -n 3 > sovilek1.out &
s1=$!
"$sovilek" demo --notify-sources -n 3 > sovilek2.out &
s2=$!
"$tarnhop" demo '{"greeting": "hello", "n": 1}' --await-sinks 2 -r 3 | sed 's/^/tarnhop:   /'
wait $s1 $s2
sed 's/^/sovilek 1: /' sovilek1.out
sed 's/^/sovilek 2: /' sovilek2.out

echo
echo "== quobrin on topics A and B, ramp check on; the test publisher sends 5 samples each"
"$quobrin" --debug --check-ramp -t A B > quobrin.out 2> quobrin.err &
q=$!
# quobrin is stopped while the publisher lingers, before its leaving resets the statistics.
"$build/tests/agnosticPublisher" -t A B -w 1 -n 5 -r 20 --pattern ramp --linger 5 > publisher.out 2>&1 &
p=$!
until grep -q "^sent" publisher.out; do sleep 0.1; done
kill -INT $q
wait $q && status=0 || status=$?
wait $p || true
cat quobrin.out
# The records on standard error, without their time stamps and source positions.
sed -E 's/^[0-9-]+ [0-9:.]+ //; s/ \[[^]]*:[0-9]+ [^]]*\]$//' quobrin.err | grep -v '^fastdds' || true
echo "quobrin exit status: $status"

echo
echo "== vellokar on 127.0.0.1: 10 samples of 3 frames; frame 2 of sample 4 lost, frame 1 of sample 7 repeated"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$vellokar" -l 23 127.0.0.1 "$port" > vellokar.out &
v=$!
until ss -Hunl "sport = :$port" | grep -q .; do sleep 0.05; done
"$build/tests/terviSender" 127.0.0.1 "$port" -n 10 -f 3 -p 1000 -r 200 --lose 4:2 --repeat 7:1
wait $v && status=0 || status=$?
cat vellokar.out
echo "vellokar exit status: $status"
rm -rf "$work"
