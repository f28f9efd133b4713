#!/usr/bin/env python3
"""quobrin with the ramp check on against a bare Fast DDS subscriber, on the same QoS profile.

Both subscribers read the same topics, one after the other, fed by the test publisher
(best-effort writers, ramp payloads) in rising rate steps of a second; the sample ids run on
without a break from one step to the next. Each step is a new publisher, so a new writer.
A subscriber sustains a step when every sample of the step after its first tenth arrived on
every topic (no sample-id mismatch, nothing lost at the end). The first tenth is the start of
a new writer, whose losses say nothing about a rate and are counted apart: the steps whose
first tenth lost samples.
quobrin runs with --debug: only then does it log its sample-id mismatches (and, with the ramp
check, its one CheckRamp line per sample), so the figure is that of the run that shows them.
The rate shown is the one the publisher reached (lower than asked when it is the bottleneck).
Each pair of trials is repeated; medians and spreads are over the repetitions.
Run inside scripts/netns-run.  Usage: bench/quobrin/run.py [BUILD_DIR] [REPETITIONS]
"""

import bisect
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchsupport as bs  # noqa: E402

QOS_FILE = os.path.join(bs.ROOT, "componentFramework", "qos", "telemDataPathDdsQos.xml")
PROFILE = "Zenka_Default_Profile"
STEP_SECONDS = 1.0
WARM_UP_SECONDS = 0.5
# (payload bytes, topics, rate steps per topic in samples/s; (0, n) is n samples as fast as
#  the publisher can write them)
CONFIGS = [
    (1024, 1, [10_000, 20_000, 30_000, 45_000, (0, 100_000)]),
    (1024, 16, [500, 1_000, 2_000, 2_500, 3_000, 4_000]),
    (65536, 1, [500, 1_000, 2_000, 3_000, 4_000, 6_000]),
    (65536, 16, [125, 250, 500, 750, 1_000, 1_500]),
]
# The machine may be shared: the publisher and both subscribers run at a real-time priority
# when the runner may give it (as vellokar's benchmark does), so that other work does not
# preempt them into losses (a paced publisher that was held up catches up in a burst).
PRIORITY = ["chrt", "-f", "10"] if os.geteuid() == 0 else []
CHECK_RAMP_LINE = re.compile(rb"\[(bq\w+)\]\[\d+\] SampleId: (\d+)\. CheckRamp length")


def subscriber_args(build, kind, topics):
    if kind == "quobrin":
        return [bs.program(build, "standaloneTools", "quobrin", "quobrin"), "-c", "-d", "-t",
                *topics]
    return [bs.program(build, "bench", "quobrin", "bareAgnosticSubscriber"), QOS_FILE, PROFILE,
            *topics]


def publish(build, topics, size, rate, count, first_id):
    """Runs one step of the publisher; returns the rate it reached per topic."""
    args = PRIORITY + [bs.program(build, "tests", "agnosticPublisher"), "-t", *topics, "-n", str(count),
            "-r", str(rate), "-s", str(size), "--pattern", "ramp", "--first-id", str(first_id),
            "-w", "1", "--reliability", "best_effort", "--settle", "0.2", "--linger", "0.2"]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            bufsize=1)
    matched = sent = None
    for line in proc.stdout:
        if line.startswith("matched"):
            matched = time.monotonic()
        elif line.startswith("sent"):
            sent = time.monotonic()
    err = proc.stderr.read()
    if proc.wait() != 0 or matched is None or sent is None:
        raise RuntimeError(f"publisher failed: {err.strip()}")
    return count / (sent - matched)


def received_runs(kind, text):
    """Per topic, the sorted list of (first, last) runs of consecutive ids received."""
    runs = {}
    if kind == "quobrin":
        ids = {}
        for match in CHECK_RAMP_LINE.finditer(text):
            ids.setdefault(match.group(1).decode(), []).append(int(match.group(2)))
        for topic, values in ids.items():
            values.sort()
            merged = []
            for value in values:
                if merged and value == merged[-1][1] + 1:
                    merged[-1][1] = value
                elif not merged or value > merged[-1][1]:
                    merged.append([value, value])
            runs[topic] = [tuple(run) for run in merged]
    else:
        for line in text.decode().splitlines():
            words = line.split()
            if len(words) >= 4 and words[1] == "received":
                pairs = sorted(tuple(map(int, word.split("-"))) for word in words[4:])
                runs[words[0]] = pairs
    return runs


def count_in(runs, first, last):
    """How many ids of first..last the runs hold."""
    starts = [run[0] for run in runs]
    total = 0
    for run in runs[max(0, bisect.bisect_right(starts, first) - 1):]:
        if run[0] > last:
            break
        total += max(0, min(run[1], last) - max(run[0], first) + 1)
    return total


def trial(build, kind, size, topic_count, steps, tag):
    topics = [f"bq{tag}t{i}" for i in range(topic_count)]
    with bs.scratch_file() as out:
        stream = {"stderr": out, "stdout": subprocess.DEVNULL} if kind == "quobrin" else \
            {"stdout": out, "stderr": subprocess.DEVNULL}
        sub = bs.Measured(PRIORITY + subscriber_args(build, kind, topics), **stream)
        first_id = 1
        done = []
        # Not judged: the first samples of a reader find its history not yet grown to their
        # size, and both subscribers lose a few of them at any rate.
        warm_up = steps[0] if isinstance(steps[0], int) else 1000
        first_id += int(warm_up * WARM_UP_SECONDS)
        publish(build, topics, size, warm_up, first_id - 1, 1)
        for step in steps:
            rate, count = step if isinstance(step, tuple) else (step, int(step * STEP_SECONDS))
            try:
                reached = publish(build, topics, size, rate, count, first_id)
            except RuntimeError as error:
                sub.signal(signal.SIGKILL)
                sub.finish()
                out.seek(0)
                raise RuntimeError(f"{kind} on {topics[0]}, {size} bytes at {rate}/s: {error};"
                                   f" subscriber status {sub.proc.returncode}, output ends"
                                   f" {out.read()[-800:]!r}") from None
            done.append((rate, count, first_id, reached))
            first_id += count
        sub.signal(signal.SIGINT)
        finished = sub.finish(timeout=30)
        out.seek(0)
        runs = received_runs(kind, out.read())
    results = []
    for rate, count, first, reached in done:
        lead = count // 10
        complete = all(count_in(runs.get(topic, []), first + lead, first + count - 1)
                       == count - lead for topic in topics)
        start_lost = any(count_in(runs.get(topic, []), first, first + lead - 1) < lead
                         for topic in topics)
        results.append((rate, reached, complete, start_lost))
    return results, finished


def sustained(results):
    """The reached rate of the highest step up to which every step was complete."""
    best = 0.0
    for _, reached, complete, _ in results:
        if not complete:
            break
        best = reached
    return best


def run(build, repetitions=5):
    rows = []
    summary = []
    for size, topic_count, steps in CONFIGS:
        rates = {"quobrin": [], "bare": []}
        memory = {"quobrin": [], "bare": []}
        cpu = {"quobrin": [], "bare": []}
        top = {"quobrin": [], "bare": []}
        start_lost = {"quobrin": 0, "bare": 0}
        for repetition in range(repetitions):
            for kind in ("quobrin", "bare"):
                results, finished = trial(build, kind, size, topic_count, steps,
                                          f"{size}x{topic_count}r{repetition}{kind[0]}")
                rates[kind].append(sustained(results))
                memory[kind].append(finished.peak_rss)
                cpu[kind].append(finished.cpu)
                top[kind].append(results[-1][1])
                start_lost[kind] += sum(1 for result in results if result[3])
        q, b = bs.median(rates["quobrin"]), bs.median(rates["bare"])
        ratio = bs.ratio(q, b)
        mq, mb = bs.median(memory["quobrin"]), bs.median(memory["bare"])
        rows.append([f"{size // 1024} KB", topic_count,
                     f"{q:.0f} ({bs.spread(rates['quobrin'])})",
                     f"{b:.0f} ({bs.spread(rates['bare'])})",
                     f"{ratio:.2f}" if b else "n/a (baseline lost at every step)",
                     f"{bs.median(top['bare']):.0f}",
                     f"{mq / 2**20:.1f} ({bs.spread(memory['quobrin'], 2**20, 1)})",
                     f"{mb / 2**20:.1f} ({bs.spread(memory['bare'], 2**20, 1)})",
                     f"{bs.ratio(mq, mb):.2f}",
                     f"{bs.ratio(bs.median(cpu['quobrin']), bs.median(cpu['bare'])):.2f}",
                     f"{start_lost['quobrin']} / {start_lost['bare']} of "
                     f"{len(steps) * repetitions}"])
        summary.append((f"quobrin -c -d, {size // 1024} KB x {topic_count} topic(s): highest rate "
                        "without mismatch", ratio if b else None, 0.9))
        print(rows[-1], file=sys.stderr, flush=True)
    header = ["payload", "topics", "quobrin -c -d max/s per topic (spread)",
              "bare max/s per topic (spread)", "ratio", "publisher top step/s",
              "quobrin peak MiB (spread)", "bare peak MiB (spread)", "memory ratio",
              "CPU ratio (whole trial)", "steps with losses at the writer's start, quobrin / bare"]
    steps = "; ".join(f"{size // 1024} KB x {n}: "
                      + ", ".join(("max" if isinstance(s, tuple) else str(s)) for s in steps)
                      for size, n, steps in CONFIGS)
    text = (bs.table(header, rows)
            + f"\n\nRate steps per topic ({STEP_SECONDS} s each, 'max' = publisher unpaced): "
            + steps + f". {repetitions} repetitions.")
    return text, summary


if __name__ == "__main__":
    print(run(bs.build_dir(sys.argv), int(sys.argv[2]) if len(sys.argv) > 2 else 5)[0])
