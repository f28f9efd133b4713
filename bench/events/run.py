#!/usr/bin/env python3
"""The event channel: tarnhop -r N -d 0 into sovilek -n N against a bare Fast DDS pair.

Both sides meet as the tools do (sovilek --notify-sources, tarnhop --await-sinks 1; the bare
writer waits for its reader). Events per second end to end: N divided by the time from the
publisher's first event (tarnhop's "publish N" line, made visible at once with stdbuf's line
buffering, which costs two lines; the bare writer's "start") to the end of the receiving
process, whose teardown is thus counted on both sides. sovilek's memory per stored event is
the growth of its peak RSS from a run of one event to a run of N, divided by N - 1.
tarnhop's writer, once matched with the sink it awaited, holds back no event for discovery,
so the time counted is the events' own.
Run inside scripts/netns-run.  Usage: bench/events/run.py [BUILD_DIR] [REPETITIONS]
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchsupport as bs  # noqa: E402

EVENTS = 100_000
EVENT = {"component": "probe", "ok": True, "seq": 42, "unit": "m/s", "values": [1.5, 2.5, 3.5]}
TEXT = json.dumps(EVENT, separators=(",", ":"), sort_keys=True)


def tools_trial(build, topic, count):
    with bs.scratch_file() as out:
        sovilek = bs.Measured([bs.program(build, "standaloneTools", "sovilek", "sovilek"),
                               "-n", str(count), "-t", "120000", "--notify-sources", topic],
                              stdout=out, stderr=subprocess.DEVNULL)
        tarnhop = subprocess.Popen(
            ["stdbuf", "-oL", bs.program(build, "standaloneTools", "tarnhop", "tarnhop"),
             "-r", str(count), "-d", "0", "--await-sinks", "1", topic, TEXT],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        start = timed_line(tarnhop, "publish ")
        received = sovilek.finish(timeout=120)
        rest = tarnhop.communicate(timeout=60)[0]
        out.seek(0)
        ok = received.status == 0 and b"ok, got all samples" in out.read()
    if not ok or start is None or tarnhop.returncode != 0:
        raise RuntimeError(f"tarnhop into sovilek failed: {received.status} {rest!r}")
    return count / (sovilek.ended - start), received


def timed_line(proc, prefix):
    """The time of the first line of proc that starts with prefix (None if it never comes)."""
    while True:
        line = proc.stdout.readline()
        if not line:
            return None
        if line.startswith(prefix):
            return time.monotonic()


def bare_trial(build, topic, count):
    pair = bs.program(build, "bench", "events", "bareEventPair")
    reader = bs.Measured([pair, "read", topic, str(count)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    writer = subprocess.Popen([pair, "write", topic, TEXT, str(count)], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    start = timed_line(writer, "start")
    received = reader.finish(timeout=120)
    writer.communicate(timeout=60)
    if received.status != 0 or start is None or writer.returncode != 0:
        raise RuntimeError("bare event pair failed")
    return count / (reader.ended - start), received


def run(build, repetitions=3):
    rates = {"tools": [], "bare": []}
    memory = {"tools": [], "bare": [], "one": []}
    for repetition in range(repetitions):
        rate, finished = tools_trial(build, f"bev{repetition}t", EVENTS)
        rates["tools"].append(rate)
        memory["tools"].append(finished.peak_rss)
        rate, finished = bare_trial(build, f"bev{repetition}b", EVENTS)
        rates["bare"].append(rate)
        memory["bare"].append(finished.peak_rss)
        finished = tools_trial(build, f"bev{repetition}o", 1)[1]
        memory["one"].append(finished.peak_rss)
        print(rates, memory, file=sys.stderr, flush=True)
    t, b = bs.median(rates["tools"]), bs.median(rates["bare"])
    per_event = [(n - one) / (EVENTS - 1) for n, one in zip(memory["tools"], memory["one"])]
    stored = bs.median(per_event)
    rows = [
        ["events/s end to end", f"{t:.0f} ({bs.spread(rates['tools'])})",
         f"{b:.0f} ({bs.spread(rates['bare'])})", f"{bs.ratio(t, b):.2f}", "≥ 0.50"],
        ["peak RSS, MiB", f"{bs.median(memory['tools']) / 2**20:.1f} "
         f"({bs.spread(memory['tools'], 2**20, 1)})",
         f"{bs.median(memory['bare']) / 2**20:.1f} ({bs.spread(memory['bare'], 2**20, 1)})",
         f"{bs.ratio(bs.median(memory['tools']), bs.median(memory['bare'])):.2f}", "-"],
        ["sovilek bytes per stored event (vs the JSON text)",
         f"{stored:.0f} ({bs.spread(per_event)})", f"{len(TEXT)} (text length)",
         f"{bs.ratio(stored, len(TEXT)):.1f}", "-"],
    ]
    text = (bs.table(["measure", f"tarnhop -r {EVENTS} -d 0 → sovilek -n {EVENTS}",
                      "bare Fast DDS pair", "ratio", "target"], rows)
            + f"\n\nEvent: `{TEXT}` ({len(TEXT)} bytes). {repetitions} repetitions.")
    return text, [("event channel: events/s end to end", bs.ratio(t, b), 0.5)]


if __name__ == "__main__":
    print(run(bs.build_dir(sys.argv), int(sys.argv[2]) if len(sys.argv) > 2 else 3)[0])
