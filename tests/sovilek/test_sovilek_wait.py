"""sovilek's wait for events: the time-out test comes first in every 10 ms pass, counts whole
milliseconds strictly above -t, and both ends unsubscribe and remove the semaphore name.

Runs with the real event service, inside a private network namespace."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tarnhop"))
import sinkSemaphore  # noqa: E402
from zenkatest import run, tool  # noqa: E402
import zenkatest  # noqa: E402

SOVILEK = tool("sovilek")


def result_of(result):
    return result.returncode, result.stdout, result.stderr


class Wait(zenkatest.TestCase):
    def test_time_out_below_one_pass_wins_over_enough_events(self):
        ok = (0, "subscribed\nok, got all samples\nunsubscribed\n", "")
        timed_out = (1, "subscribed\ntimeout\nunsubscribed\n", "")
        for args, expected in ((["-n", "0"], ok), (["-n", "0", "-t", "0"], timed_out),
                               (["-n", "0", "-t", "9"], timed_out)):
            with self.subTest(args=args):
                topic = sinkSemaphore.unique_topic("sovilekFirstPass")
                self.assertEqual(result_of(run([SOVILEK, topic, *args])), expected)
                self.assertFalse(sinkSemaphore.exists(topic))

    def test_time_out_counts_from_the_start_of_the_wait(self):
        start = time.monotonic()
        result = run([SOVILEK, sinkSemaphore.unique_topic("sovilekNoEvents"), "-t", "300"])
        elapsed = time.monotonic() - start
        self.assertEqual(result_of(result), (1, "subscribed\ntimeout\nunsubscribed\n", ""))
        self.assertGreaterEqual(elapsed, 1.3)  # the 1 s pause does not count

    def test_name_is_removed_after_a_time_out(self):
        topic = sinkSemaphore.unique_topic("sovilekNotifyTimeout")
        sinkSemaphore.make(topic, 1)
        result = run([SOVILEK, topic, "--notify-sources", "-t", "0"])
        self.assertEqual(result_of(result),
                         (1, "subscribed\nnotifying sources\ntimeout\nunsubscribed\n", ""))
        self.assertFalse(sinkSemaphore.exists(topic))

    def test_semaphore_that_cannot_be_opened_ends_the_run_unannounced(self):
        # The long one is a topic DDS carries, but too long for a semaphore name.
        for topic, reason in (("a/b", "Invalid argument"), ("x" * 251, "File name too long")):
            with self.subTest(topic=topic[:10]):
                result = run([SOVILEK, topic, "--notify-sources", "-n", "0"])
                self.assertEqual(
                    result_of(result),
                    (1, "subscribed\nunsubscribed\n",
                     f"cannot open sink semaphore /Sem_{topic}: {reason}\n"))

    def test_a_file_in_place_of_the_semaphore_ends_the_run_unannounced(self):
        topic = sinkSemaphore.unique_topic("sovilekNotASemaphore")
        sinkSemaphore.make_not_a_semaphore(topic)
        try:
            result = run([SOVILEK, topic, "--notify-sources", "-n", "0"])
            self.assertEqual(result_of(result), (
                1, "subscribed\nunsubscribed\n",
                f"cannot open sink semaphore /Sem_{topic}: not a semaphore\n"))
        finally:
            sinkSemaphore.remove(topic)

    def test_a_topic_dds_cannot_carry_is_refused_before_subscribing(self):
        for topic, error in (
                ("t" * 252, "topic name of 252 bytes is too long: DDS carries at most 251\n"),
                ("", "topic name is empty: DDS carries no empty name\n")):
            with self.subTest(length=len(topic)):
                result = run([SOVILEK, topic, "--notify-sources"])
                self.assertEqual(result_of(result), (1, "", error))


if __name__ == "__main__":
    unittest.main()
