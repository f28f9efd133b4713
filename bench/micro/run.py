#!/usr/bin/env python3
"""Runs the Google Benchmark micro-benchmarks with repetitions and pairs each with its baseline.

Usage: bench/micro/run.py [BUILD_DIR] [REPETITIONS]
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchsupport as bs  # noqa: E402


def measurements(build, repetitions):
    """Per benchmark name, the list of its repetitions' results (dicts of Google Benchmark)."""
    result = subprocess.run(
        [bs.program(build, "bench", "micro", "microBench"), "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}", "--benchmark_min_time=0.2"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True)
    runs = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            runs.setdefault(entry["run_name"], []).append(entry)
    return runs


def run(build, repetitions=5):
    runs = measurements(build, repetitions)
    ns = {name: [r["cpu_time"] for r in entries] for name, entries in runs.items()}
    gbs = {name: [r["bytes_per_second"] / 1e9 for r in entries if "bytes_per_second" in r]
           for name, entries in runs.items()}
    rows = []
    summary = []

    def pair(what, name, base, unit, target=None, per_second=False):
        values = gbs[name] if per_second else ns[name]
        floor = gbs[base] if per_second else ns[base]
        m, f = bs.median(values), bs.median(floor)
        digits = 2 if per_second else 0
        rows.append([what, f"{m:.{digits}f} ({bs.spread(values, 1, digits)}) {unit}",
                     f"{f:.{digits}f} ({bs.spread(floor, 1, digits)}) {unit}", base.split("/")[0],
                     f"{bs.ratio(m, f):.2f}", target or "-"])
        return m, f

    speed, _ = pair("CheckRamp, 64 KB ramp", "BM_CheckRamp", "BM_PayloadPassFloor", "GB/s",
                    "≥ 1 GB/s", per_second=True)
    summary.append(("CheckRamp 64 KB, GB/s per core (absolute target 1)", speed, 1.0))
    speed, _ = pair("CheckExpectedPayloadPattern, 64 KB", "BM_CheckExpectedPayloadPattern",
                    "BM_PayloadPassFloor", "GB/s", "≥ 1 GB/s", per_second=True)
    summary.append(("CheckExpectedPayloadPattern 64 KB, GB/s per core (absolute target 1)",
                    speed, 1.0))
    for size in (64, 8800):
        pair(f"stream state machine, {size}-byte datagram", f"BM_TerviStreamOnDatagram/{size}",
             f"BM_LoopbackDatagram/{size}", "ns")
    pair("CheckRamp record, formatting layer vs snprintf", "BM_FormatCheckRampRecord",
         "BM_SnprintfCheckRampRecord", "ns")
    pair("mismatch record, formatting layer vs snprintf", "BM_FormatMismatchRecord",
         "BM_SnprintfMismatchRecord", "ns")
    pair("CheckRamp record logged as the tools log, vs a bare one-write appender", "BM_LogCheckRampRecord",
         "BM_LogCheckRampRecordOneWrite", "ns")
    text = (bs.table(["benchmark", "measured (spread)", "baseline (spread)", "baseline",
                      "ratio", "target"], rows)
            + f"\n\nCPU time per operation, {repetitions} repetitions; one core.")
    return text, summary


if __name__ == "__main__":
    print(run(bs.build_dir(sys.argv), int(sys.argv[2]) if len(sys.argv) > 2 else 5)[0])
