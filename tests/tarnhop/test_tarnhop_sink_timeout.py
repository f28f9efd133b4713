"""tarnhop's sink wait times out strictly after 45 s when the count is never read as N:
a count left above N by earlier runs, and a negative N. Both runs go side by side, with a
subscriber that sees nothing published."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import sinkSemaphore  # noqa: E402
from zenkatest import Running, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")
SOVILEK = tool("sovilek")


class SinkTimeout(zenkatest.TestCase):
    def test_count_never_equal_to_n_times_out_and_removes_the_name(self):
        above, negative = (sinkSemaphore.unique_topic("tarnhopTimeout") for _ in range(2))
        sinkSemaphore.make(above, 3)
        listener = Running([SOVILEK, above, "-t", "47000"])
        start = time.monotonic()
        runs = [Running([TARNHOP, above, "1", "--await-sinks", "2"]),
                Running([TARNHOP, negative, "1", "--await-sinks", "-1"])]
        for topic, publisher in zip((above, negative), runs):
            with self.subTest(topic=topic):
                status, lines, err = publisher.finish()
                elapsed = time.monotonic() - start
                self.assertEqual((status, lines, err), (1, ["waiting for sinks", "timeout"], ""))
                self.assertGreater(elapsed, 45)
                # Well before twice the time-out, even on a slow start.
                self.assertLess(elapsed, 90)
                self.assertFalse(sinkSemaphore.exists(topic))
        # Subscribed 1 s after its start, long before the publishers gave up.
        self.assertEqual(listener.finish(),
                         (1, ["subscribed", "timeout", "unsubscribed"], ""))


if __name__ == "__main__":
    unittest.main()
