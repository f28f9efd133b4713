"""Shared helpers of the benchmark scripts: paths, processes, medians and tables."""

import os
import signal
import statistics
import subprocess
import tempfile
import time

SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None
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
    """A program started in the background under GNU time; finish() gives its status, CPU
    time and peak RSS. The program is time's child, not ours: a child of this process would
    carry this process's own peak RSS, which Linux keeps across exec."""

    def __init__(self, args, **kwargs):
        self.usage = tempfile.NamedTemporaryFile(prefix="bench-usage-", dir=SCRATCH)
        self.proc = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", self.usage.name,
                                      *args], **kwargs)
        self.started = time.monotonic()

    def signal(self, number):
        """Sends the signal to the program (time itself ignores SIGINT)."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as children:
                    pids = children.read().split()
            except FileNotFoundError:
                return
            if pids:
                os.kill(int(pids[0]), number)
                return
            time.sleep(0.005)

    def finish(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.signal(signal.SIGKILL)
            self.proc.wait()
        self.ended = time.monotonic()
        words = open(self.usage.name).read().split()[-3:]
        self.usage.close()
        return Finished(self.proc.returncode, float(words[1]) + float(words[2]),
                        int(words[0]) * 1024, self.ended - self.started)


class Finished:
    def __init__(self, status, cpu, peak_rss, wall):
        self.status = status
        self.cpu = cpu              # seconds, user + system
        self.peak_rss = peak_rss    # bytes
        self.wall = wall            # seconds


def scratch_file():
    """A file for a program's output, in memory: a disk that stalls is not what is measured."""
    return tempfile.TemporaryFile(dir=SCRATCH)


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
