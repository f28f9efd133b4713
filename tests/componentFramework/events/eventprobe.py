"""The subscribing eventProbe, with its output going to a file: a subscriber that printed into
a pipe nobody reads yet would stall and hold back the publisher under test."""

import os
import subprocess
import tempfile
import time

from zenkatest import HUNG_AFTER, test_program

PROBE = test_program("eventProbe")


class Subscriber:
    def __init__(self, args):
        self.out = tempfile.TemporaryFile(mode="w+", dir=os.getcwd())
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.PIPE, text=True)

    def wait_for_subscribed(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.out.seek(0)
            if "subscribed\n" in self.out.read():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        self.proc.kill()
        _, err = self.proc.communicate()
        raise AssertionError(f"no 'subscribed' line within {timeout} s; stderr: {err}")

    def finish(self, timeout=HUNG_AFTER):
        """Waits for the end; returns (status, all stdout lines, stderr text)."""
        _, err = self.proc.communicate(timeout=timeout)
        self.out.seek(0)
        lines = self.out.read().splitlines()
        self.out.close()
        return self.proc.returncode, lines, err


def subscriber(topic, *options):
    """Starts `eventProbe subscribe` and returns once it has subscribed."""
    sub = Subscriber([PROBE, "subscribe", topic, *options])
    sub.wait_for_subscribed()
    return sub
