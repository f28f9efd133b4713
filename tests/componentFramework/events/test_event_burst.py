"""A burst of 100 000 events with no pause between them: the writer blocks rather than drops."""

import json
import unittest

from eventprobe import PROBE, subscriber
from zenkatest import run
import zenkatest

COUNT = 100000


class EventBurstTest(zenkatest.TestCase):
    def test_every_event_of_a_burst_arrives_in_order(self):
        sub = subscriber("burst", "--count", str(COUNT), "--linger-ms", "500",
                         "--timeout-ms", "240000")
        result = run([PROBE, "publish", "burst", "--sleep-ms", "110", "--count", str(COUNT),
                      "--sleep-ms", "1000"], timeout=300)
        status, lines, err = sub.finish(timeout=300)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, f"published {COUNT}\n", ""))
        self.assertEqual((status, err), (0, ""))
        received = [json.loads(line[6:]) for line in lines if line.startswith("event ")]
        self.assertEqual(len(received), COUNT)
        self.assertEqual(received, list(range(COUNT)))
        self.assertEqual(lines[-1], f"received {COUNT}")


if __name__ == "__main__":
    unittest.main()
