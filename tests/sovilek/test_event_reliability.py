"""Reliability of the event channel as the two tools see it: back-to-back rounds and one
large burst, every event delivered once and in order; inside a private network namespace."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tarnhop"))
import sinkSemaphore  # noqa: E402
from zenkatest import HUNG_AFTER, run, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")
SOVILEK = tool("sovilek")


def deliver(topic, payload, repeat, timeout_ms):
    """One round: a sink, then a publisher awaiting it; returns both outcomes. The sink
    writes to a file, so that no full pipe holds back its deliveries."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        subscriber = subprocess.Popen([SOVILEK, topic, "--notify-sources", "-n", str(repeat),
                                       "-t", str(timeout_ms)], stdout=out, stderr=err, text=True)
        publisher = run([TARNHOP, topic, payload, "--await-sinks", "1", "-r", str(repeat),
                         "-d", "0"])
        status = subscriber.wait(timeout=HUNG_AFTER)
        out.seek(0)
        err.seek(0)
        return publisher, (status, out.read().splitlines(), err.read())


class Reliability(zenkatest.TestCase):
    def check(self, publisher, subscriber, payload, repeat):
        self.assertEqual((publisher.returncode, publisher.stdout, publisher.stderr),
                         (0, f"waiting for sinks\npublish {repeat}\npublish {repeat} done\n", ""))
        status, lines, err = subscriber
        events = [line for line in lines if line.startswith("callback: ")]
        self.assertEqual((status, err), (0, ""), f"{len(events)} events, ending {lines[-3:]}")
        # Counted in arrival order: one line per event, none missing, none twice.
        expected = [f"callback: {n} {payload}" for n in range(1, repeat + 1)]
        self.assertEqual(len(events), repeat)
        self.assertEqual(events, expected)
        self.assertEqual(lines[-2:], ["ok, got all samples", "unsubscribed"])

    def test_twenty_rounds_back_to_back(self):
        start = time.monotonic()
        for round_number in range(20):
            with self.subTest(round=round_number):
                payload = f'{{"round":{round_number}}}'
                topic = sinkSemaphore.unique_topic("reliabilityRound")
                publisher, subscriber = deliver(topic, payload, 200, 60000)
                self.check(publisher, subscriber, payload, 200)
        print(f"20 rounds took {time.monotonic() - start:.1f} s", file=sys.stderr)

    def test_burst_of_one_hundred_thousand(self):
        start = time.monotonic()
        topic = sinkSemaphore.unique_topic("reliabilityBurst")
        publisher, subscriber = deliver(topic, "[1,2.5,\"x\"]", 100000, 90000)
        self.check(publisher, subscriber, '[1,2.5,"x"]', 100000)
        print(f"burst took {time.monotonic() - start:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
