#!/usr/bin/env python3
"""Runs every benchmark of bench/ and writes the table to standard output and bench/RESULTS.md.

Called by bench/run.sh inside a private network namespace (scripts/netns-run), after the
build.  Usage: bench/run.py BUILD_DIR COMMAND_LINE
"""

import datetime
import importlib.util
import os
import platform
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import benchsupport as bs  # noqa: E402


def part(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", os.path.join(HERE, name, "run.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def vellokar(build):
    """Runs vellokar's own benchmark script; its table, and the rate ratio of each size."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "vellokar", "run.py"), build],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    summary = []
    lines = out.splitlines()
    header = re.split(r"\s{2,}", lines[0].strip()) if lines else []
    try:
        size_at = header.index("bytes")
        ratio_at = header.index("vellokar max/s") + 1
        for line in lines[1:]:
            cells = line.split()
            if len(cells) == len(header) and cells[size_at].isdigit():
                summary.append((f"vellokar, {cells[size_at]}-byte datagrams: highest rate "
                                "without loss", float(cells[ratio_at]), 0.9))
    except (ValueError, IndexError):
        pass  # the table is still shown as it came
    return "```\n" + out.rstrip() + "\n```", summary


def machine():
    model = ""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = os.getloadavg()
    return (f"{bs.cores()} cores ({model}), Linux {platform.release()}, load average at start "
            f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")


def main():
    build, command = sys.argv[1], sys.argv[2]
    started = time.monotonic()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    host = machine()
    sections = []
    summary = []
    plan = [
        ("1. vellokar against a bare recvfrom loop (bench/vellokar/run.py)", lambda: vellokar(build)),
        ("2. quobrin against a bare Fast DDS subscriber (bench/quobrin/run.py)",
         lambda: part("quobrin").run(build)),
        ("3. Event channel: tarnhop into sovilek against a bare Fast DDS pair (bench/events/run.py)",
         lambda: part("events").run(build)),
        ("4. Micro-benchmarks (bench/micro/microBench, bench/micro/run.py)",
         lambda: part("micro").run(build)),
        ("5. Start-up of the help paths (bench/startup/run.py)", lambda: part("startup").run(build)),
    ]
    for title, measure in plan:
        print(f"== {title}", file=sys.stderr, flush=True)
        begun = time.monotonic()
        text, figures = measure()
        sections.append(f"## {title}\n\n{text}\n\n({time.monotonic() - begun:.0f} s)")
        summary += figures
        print(sections[-1] + "\n", flush=True)

    # No value: the baseline itself never got through, so there is no ratio.
    rows = [[what, "n/a", f"≥ {target:g}", "n/a"] if value is None else
            [what, f"{value:.2f}", f"≥ {target:g}", "yes" if value >= target else "**no**"]
            for what, value, target in summary]
    notes_path = os.path.join(HERE, "NOTES.md")
    notes = open(notes_path).read().strip() if os.path.exists(notes_path) else ""
    report = "\n\n".join([
        "# Benchmark results",
        f"Measured {when} on {host}.  \nCommand: `{command}`  \n"
        f"Whole run: {time.monotonic() - started:.0f} s.",
        "Every figure is a ratio of two things measured side by side in the same run; absolute "
        "rates stand beside them for orientation only. Medians, with the spread (lowest–highest "
        "of the repetitions) in brackets.",
        "## Summary: ratios against their targets\n\n"
        + bs.table(["figure", "ratio", "target", "met"], rows),
        *sections,
        notes,
    ]).rstrip() + "\n"
    with open(os.path.join(HERE, "RESULTS.md"), "w") as results:
        results.write(report)
    print("## Summary\n\n" + bs.table(["figure", "ratio", "target", "met"], rows))


if __name__ == "__main__":
    main()
