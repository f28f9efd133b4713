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


# How long a harness waits before it takes a program for hung: longer than any of the tools'
# own waits (the sink wait's 45 s, a publisher's 20 s for its subscribers and 10 s for their
# acknowledgments), three times over for a loaded machine under the sanitizers.
HUNG_AFTER = 300


def run(args, timeout=HUNG_AFTER, **kwargs):
    """Runs a program to its end; returns the CompletedProcess with text stdout and stderr."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


# What a tool whose standard output cannot be written says on standard error.
UNWRITABLE = "cannot write standard output: No space left on device"


def into_full(args, **kwargs):
    """Starts a program with its standard output on /dev/full, where every write fails, and
    its standard error on a pipe."""
    with open("/dev/full", "wb") as full:
        return subprocess.Popen(args, stdout=full, stderr=subprocess.PIPE, text=True, **kwargs)


class Running:
    """A program running in the background whose standard output is read line by line."""

    def __init__(self, args, **kwargs):
        kwargs.setdefault("stderr", subprocess.PIPE)  # or STDOUT: both on one pipe
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, **kwargs)
        self.lines = []
        self._partial = b""

    def wait_for_line(self, wanted, timeout=60):
        """Reads standard output until a line equal to `wanted` (or matching it, if callable)."""
        deadline = time.monotonic() + timeout
        match = wanted if callable(wanted) else (lambda line: line == wanted)
        for line in self.lines:
            if match(line):
                return line
        # Raw reads: a buffered reader could hold back lines that select() no longer sees.
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            *complete, self._partial = (self._partial + chunk).split(b"\n")
            found = None
            for raw in complete:
                line = raw.decode()
                self.lines.append(line)
                if found is None and match(line):
                    found = line
            if found is not None:
                return found
        raise AssertionError(f"no line {wanted!r} within {timeout} s; got {self.lines!r}")

    def finish(self, timeout=HUNG_AFTER):
        """Waits for the end; returns (status, all stdout lines, stderr text, "" when it
        shares stdout's pipe)."""
        out, err = self.proc.communicate(timeout=timeout)
        rest = (self._partial + out).decode()
        self._partial = b""
        self.lines.extend(rest.splitlines())
        return self.proc.returncode, self.lines, (err or b"").decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()
