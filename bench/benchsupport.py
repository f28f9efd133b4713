"""Shared helpers of the benchmark scripts: paths, processes, medians and tables."""

import os
import resource
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_dir(argv):
    """The build directory: the first argument, else <root>/build."""
    return os.path.abspath(argv[1]) if len(argv) > 1 else os.path.join(ROOT, "build")


def program(build, *parts):
    path = os.path.join(build, *parts)
    if not os.access(path, os.X_OK):
        raise SystemExit(f"missing {path}: build the project with tests and benchmarks")
    return path


class Measured:
    """A program started in the background; finish() gives its status, CPU time and peak RSS."""

    def __init__(self, args, **kwargs):
        self.proc = subprocess.Popen(args, **kwargs)
        self.started = time.monotonic()

    def finish(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.proc.kill()
                _, status, usage = os.wait4(self.proc.pid, 0)
                break
            time.sleep(0.005)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.ended = time.monotonic()
        return Finished(self.proc.returncode, usage.ru_utime + usage.ru_stime,
                        usage.ru_maxrss * 1024, self.ended - self.started)


class Finished:
    def __init__(self, status, cpu, peak_rss, wall):
        self.status = status
        self.cpu = cpu              # seconds, user + system
        self.peak_rss = peak_rss    # bytes
        self.wall = wall            # seconds


def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values, unit=1.0, digits=0):
    """'min–max' of the values, scaled by unit."""
    if not values:
        return "-"
    return f"{min(values) / unit:.{digits}f}–{max(values) / unit:.{digits}f}"


def ratio(a, b):
    return a / b if b else float("nan")


def table(header, rows):
    """A Markdown table."""
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def cores():
    return os.cpu_count()


def no_core_limit():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
