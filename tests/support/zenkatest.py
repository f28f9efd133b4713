"""Helpers for the process-level tests: run the built programs, read their output, and tell
what every program a failed test started wrote and how it ended."""

import codecs
import os
import signal
import subprocess
import sys
import threading
import time
import unittest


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

# The programs the running test started, in order, for the report on its failure.
_started = []


def _ending(returncode):
    if returncode is None:
        return "still running"
    if returncode < 0:
        try:
            return f"killed by {signal.Signals(-returncode).name}"
        except ValueError:
            return f"killed by signal {-returncode}"
    return f"exit status {returncode}"


class _Finished:
    """A program run to its end by run(), as the report shows it."""

    def __init__(self, args, returncode, out, err, note=""):
        self.args = args
        self._state = _ending(returncode) + note
        self._texts = {"out": out or "", "err": err or ""}

    def state(self):
        return self._state

    def text(self, stream):
        return self._texts[stream]


def _decoded(data):
    if isinstance(data, bytes):
        return data.decode(errors="replace")
    return data


def run(args, timeout=HUNG_AFTER, **kwargs):
    """Runs a program to its end; returns the CompletedProcess with text stdout and stderr."""
    try:
        result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as expired:
        _started.append(_Finished(args, -signal.SIGKILL, _decoded(expired.stdout),
                                  _decoded(expired.stderr), f", after {timeout} s"))
        raise
    _started.append(_Finished(args, result.returncode, result.stdout, result.stderr))
    return result


# What a tool whose standard output cannot be written says on standard error.
UNWRITABLE = "cannot write standard output: No space left on device"


def into_full(args, **kwargs):
    """Starts a program with its standard output on /dev/full, where every write fails, and
    its standard error on a pipe."""
    with open("/dev/full", "wb") as full:
        return subprocess.Popen(args, stdout=full, stderr=subprocess.PIPE, text=True, **kwargs)


class Running:
    """A program in the background whose standard output and standard error are collected on
    threads of their own, so that a test can wait for a line of either and the program never
    stalls on a full pipe."""

    def __init__(self, args, **kwargs):
        self.args = args
        # stderr=subprocess.STDOUT puts both streams on one pipe, read as standard output.
        kwargs.setdefault("stderr", subprocess.PIPE)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, **kwargs)
        self.started = time.monotonic()
        self._texts = {"out": "", "err": ""}
        self._changed = threading.Condition()
        streams = [(self.proc.stdout, "out"), (self.proc.stderr, "err")]
        self._readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                         for stream, name in streams if stream is not None]
        for reader in self._readers:
            reader.start()
        _started.append(self)

    def _read(self, stream, name):
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        fd = stream.fileno()
        while chunk := os.read(fd, 65536):
            with self._changed:
                self._texts[name] += decoder.decode(chunk)
                self._changed.notify_all()
        with self._changed:
            self._texts[name] += decoder.decode(b"", final=True)
            self._changed.notify_all()

    def text(self, stream):
        """All that the program wrote on the stream ("out" or "err") so far."""
        with self._changed:
            return self._texts[stream]

    def _ended(self):
        return self.proc.poll() is not None and not any(r.is_alive() for r in self._readers)

    def lines(self, stream):
        """The lines of the stream so far; the last one only once the program has ended."""
        with self._changed:
            lines = self._texts[stream].split("\n")
            ended = self._ended()
        return lines if ended and lines[-1] else lines[:-1]

    def wait_for(self, match, stream="out", timeout=60):
        """Waits for a line of the stream for which match(line) is true; returns it."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines(stream):
                    if match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._ended():
                    raise AssertionError(
                        f"{os.path.basename(self.args[0])}: no such line on std{stream} within "
                        f"{timeout} s ({self.state()})")
                self._changed.wait(min(left, 0.2))

    def wait_for_line(self, wanted, timeout=60):
        """Waits for a line of standard output equal to `wanted` (or matching it, if callable)."""
        return self.wait_for(wanted if callable(wanted) else (lambda line: line == wanted),
                             "out", timeout)

    def state(self):
        return f"{_ending(self.proc.poll())} after {time.monotonic() - self.started:.1f} s"

    def _finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            for reader in self._readers:
                reader.join(timeout=10)
            for stream in (self.proc.stdout, self.proc.stderr):
                if stream is not None:
                    stream.close()

    def finish(self, timeout=HUNG_AFTER):
        """Waits for the end (kills it after `timeout`); returns (status, all stdout lines,
        stderr text, "" when it shares stdout's pipe)."""
        self._finish(timeout)
        return self.proc.returncode, self.text("out").splitlines(), self.text("err")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self._finish(None)


def report(programs, failed_states, out=sys.stderr):
    """Writes each program's arguments, how it stood when the test failed and how it ended,
    and all it wrote on standard output and standard error."""
    for number, (program, at_failure) in enumerate(zip(programs, failed_states), 1):
        print(f"---- program {number} of the failed test: {' '.join(map(str, program.args))}\n"
              f"     when the test failed: {at_failure}; at its end: {program.state()}",
              file=out)
        for stream in ("out", "err"):
            text = program.text(stream)
            print(f"---- its std{stream} ({len(text)} characters):", file=out)
            print(text, end="" if text.endswith("\n") or not text else "\n", file=out)
    out.flush()


class _FailureWatch:
    """Passes everything to the test result, and notes how the programs stood at the moment
    a test or subtest failed, before tearDown and the cleanups stop them."""

    def __init__(self, result):
        self._result = result
        self.states = None

    def __getattr__(self, name):
        return getattr(self._result, name)

    def _note(self):
        if self.states is None:
            self.states = [program.state() for program in _started]

    def addFailure(self, test, err):
        self._note()
        self._result.addFailure(test, err)

    def addError(self, test, err):
        self._note()
        self._result.addError(test, err)

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self._note()
        self._result.addSubTest(test, subtest, err)


class TestCase(unittest.TestCase):
    """Base of every process test: when a test fails, it writes out every program the test
    started through Running or run(), so that a failure on a machine nobody can log into
    explains itself."""

    def run(self, result=None):
        if result is None:
            return super().run(result)
        _started.clear()
        watch = _FailureWatch(result)
        try:
            super().run(watch)
            return result
        finally:
            if watch.states is not None:
                programs = list(_started)
                later = len(programs) - len(watch.states)
                states = watch.states + ["started after the failure"] * later
                report(programs, states)
            _started.clear()
