#!/usr/bin/env python3
"""Start-up: wall time of each tool's help path beside /bin/true, the floor of a process.

The help paths are quobrin --help, tarnhop --help, sovilek --help and vellokar's usage line
(vellokar without arguments). Each program is started RUNS times, in turn with the others,
with its output sent to /dev/null; the time runs from the spawn to the end of the wait.
Usage: bench/startup/run.py [BUILD_DIR] [RUNS]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchsupport as bs  # noqa: E402


def commands(build):
    tool = lambda name: bs.program(build, "standaloneTools", name, name)  # noqa: E731
    return {
        "/bin/true": ["/bin/true"],
        "vellokar (usage line)": [tool("vellokar")],
        "quobrin --help": [tool("quobrin"), "--help"],
        "tarnhop --help": [tool("tarnhop"), "--help"],
        "sovilek --help": [tool("sovilek"), "--help"],
    }


def wall_time(args, null):
    start = time.perf_counter()
    pid = os.posix_spawn(args[0], args, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                       (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{args} ended with status {status}")
    return elapsed


def run(build, runs=60):
    programs = commands(build)
    times = {name: [] for name in programs}
    null = os.open(os.devnull, os.O_WRONLY)
    for name, args in programs.items():  # once each, so that the files are in the page cache
        wall_time(args, null)
    for _ in range(runs):
        for name, args in programs.items():
            times[name].append(wall_time(args, null))
    os.close(null)
    floor = bs.median(times["/bin/true"])
    rows = [[name, f"{bs.median(values) * 1e3:.2f}", bs.spread(values, 1e-3, 2),
             f"{bs.ratio(bs.median(values), floor):.1f}",
             f"{(bs.median(values) - floor) * 1e3:.2f}"] for name, values in times.items()]
    text = (bs.table(["program", "median ms", "spread ms", "ratio to /bin/true",
                      "above /bin/true ms"], rows) + f"\n\n{runs} runs of each, interleaved.")
    return text, []


if __name__ == "__main__":
    print(run(bs.build_dir(sys.argv), int(sys.argv[2]) if len(sys.argv) > 2 else 60)[0])
