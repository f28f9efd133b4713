#!/usr/bin/env python3
"""Does quobrin keep up? Runs quobrin's readers with the ramp check against the test
publisher and reports, per topic, the samples sent and counted, the sample-id mismatches
and how busy the listener was.

Run it inside a private network namespace, from the source tree, after a build with the
benchmarks:
    scripts/netns-run python3 bench/quobrin/throughput.py BUILD_DIR [--debug]

Two cases: 1 KB samples on one topic as fast as the publisher can write them, and 64 KB
samples at 1 kHz on 16 topics; the publisher is best effort, so a reader that falls behind
loses samples and counts mismatches. By default the readers are those of
quobrinListenerThroughput: quobrin's set-up and listener at its default threshold (ERROR),
which build no INFO record. With --debug it runs quobrin itself with --debug, whose
statistics are INFO records, and which then also logs one INFO record per sample.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
debug = "--debug" in sys.argv[2:]
QUOBRIN = os.path.join(build, "standaloneTools/quobrin/quobrin")
LISTENER = os.path.join(build, "bench/quobrin/quobrinListenerThroughput")
PUBLISHER = os.path.join(build, "tests/agnosticPublisher")
QUOBRIN_STATISTICS = re.compile(r"zenka quobrin:  \[(\S+)\]\[(\d+)\] #samples: (-?\d+) "
                                r"#lost samples: (\d+) \[")


def publish(topics, count, size, rate):
    pub = subprocess.Popen([PUBLISHER, "-t", *topics, "-n", str(count), "-s", str(size),
                            "-r", str(rate), "--pattern", "ramp", "--reliability", "best_effort",
                            "-w", "1", "--linger", "60"], stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    for line in pub.stdout:
        if line.startswith("sent "):
            break
    elapsed = time.monotonic() - started
    # Time to drain what is still on its way; the readers stop while the publisher is still
    # matched, since its exit would reset their counts.
    time.sleep(2)
    return pub, elapsed


def run_case(name, topics, count, size, rate):
    with tempfile.TemporaryFile("w+") as log:
        readers = subprocess.Popen([LISTENER, *topics], stdout=subprocess.PIPE, stderr=log,
                                   text=True)
        readers.stdout.readline()  # "ready"
        pub, elapsed = publish(topics, count, size, rate)
        readers.send_signal(signal.SIGINT)
        out = readers.communicate(timeout=60)[0]
        pub.send_signal(signal.SIGINT)
        pub.wait(timeout=60)
        log.seek(0)
        errors = [line for line in log if " ERROR " in line]
    print(f"{name}: {count} samples per topic sent in {elapsed:.2f} s; "
          f"{len(errors)} ERROR record(s)")
    for line in out.splitlines():
        print("  " + line)


def run_debug_case(name, topics, count, size, rate):
    with tempfile.TemporaryFile("w+") as log:
        tool = subprocess.Popen([QUOBRIN, "-d", "-c", "-t", *topics], stdout=subprocess.DEVNULL,
                                stderr=log)
        time.sleep(1)
        pub, elapsed = publish(topics, count, size, rate)
        tool.send_signal(signal.SIGINT)
        tool.wait(timeout=60)
        pub.send_signal(signal.SIGINT)
        pub.wait(timeout=60)
        log.seek(0)
        stats = [m for m in (QUOBRIN_STATISTICS.search(line) for line in log) if m]
    print(f"{name} (quobrin --debug): {count} samples per topic sent in {elapsed:.2f} s")
    for match in stats:
        topic, index, samples, mismatches = match.groups()
        # The subscription match set the count to -1.
        print(f"  [{topic}][{index}] counted {int(samples) + 1} mismatches {mismatches}")


case = run_debug_case if debug else run_case
case("1 KB as fast as possible, 1 topic", ["Bench"], 200000, 1024, 0)
case("64 KB at 1 kHz, 16 topics", [f"Bench{i}" for i in range(16)], 5000, 65536, 1000)
