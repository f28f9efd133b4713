"""Helpers for the process-level tests: run the built programs, read their output."""

import os
import select
import subprocess
import time


def tool(name):
    """Path of a built program, from the environment ctest sets (TARNHOP, QUOBRIN, ...)."""
    return os.environ[name.upper()]


def test_program(name):
    """Path of a test-only program built under tests/."""
    return os.path.join(os.environ["ZENKA_TEST_BIN_DIR"], name)


def run(args, timeout=60, **kwargs):
    """Runs a program to its end; returns the CompletedProcess with text stdout and stderr."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


class Running:
    """A program running in the background whose standard output is read line by line."""

    def __init__(self, args, **kwargs):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1, **kwargs)
        self.lines = []

    def wait_for_line(self, wanted, timeout=30):
        """Reads standard output until a line equal to `wanted` (or matching it, if callable)."""
        deadline = time.monotonic() + timeout
        match = wanted if callable(wanted) else (lambda line: line == wanted)
        for line in self.lines:
            if match(line):
                return line
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if not ready:
                continue
            line = self.proc.stdout.readline()
            if line == "":
                break
            line = line.rstrip("\n")
            self.lines.append(line)
            if match(line):
                return line
        raise AssertionError(f"no line {wanted!r} within {timeout} s; got {self.lines!r}")

    def finish(self, timeout=60):
        """Waits for the end; returns (status, all stdout lines, stderr text)."""
        out, err = self.proc.communicate(timeout=timeout)
        self.lines.extend(out.splitlines())
        return self.proc.returncode, self.lines, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()
