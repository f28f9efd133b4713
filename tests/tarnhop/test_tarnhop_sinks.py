"""tarnhop's sink wait against real named semaphores, and the pauses around publishing.

Runs with the real event service, inside a private network namespace."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import sinkSemaphore  # noqa: E402
from zenkatest import run, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")


def too_few_found(topic, sinks, found):
    """The stderr line of a run whose sink count announced more subscribers than it found."""
    return (f"topic '{topic}': the sink semaphore counts {sinks} sinks, but only {found} "
            "subscribers were found; the count may be left by earlier runs whose sinks are "
            "gone\n")


def timed_run(args):
    start = time.monotonic()
    result = run(args)
    return result, time.monotonic() - start


class SinkWait(zenkatest.TestCase):
    def test_count_left_equal_to_n_ends_the_wait_at_once_but_the_run_fails(self):
        topic = sinkSemaphore.unique_topic("tarnhopLeftEqual")
        sinkSemaphore.make(topic, 2)
        result, elapsed = timed_run([TARNHOP, topic, "1", "--await-sinks", "2", "-d", "0"])
        # No sink is really there: the publisher waits its 20 s for the subscribers to show
        # up, says so, publishes all the same and fails.
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "waiting for sinks\npublish 1\npublish 1 done\n",
                          too_few_found(topic, 2, 0)))
        # A wait that did not end at its first reads would run to the 45 s time-out.
        self.assertLess(elapsed, 45, "the wait did not end at its first reads")
        self.assertFalse(sinkSemaphore.exists(topic))

    def test_no_await_sinks_touches_no_semaphore(self):
        left, absent = (sinkSemaphore.unique_topic("tarnhopNoWait") for _ in range(2))
        sinkSemaphore.make(left, 1)
        try:
            for topic, args in ((left, []), (absent, ["--await-sinks", "0"])):
                with self.subTest(topic=topic):
                    result = run([TARNHOP, topic, "null", "-d", "0", *args])
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, "publish 1\npublish 1 done\n", ""))
            self.assertEqual(sinkSemaphore.count(left), 1)
            self.assertFalse(sinkSemaphore.exists(absent))
        finally:
            sinkSemaphore.remove(left)

    def test_semaphore_that_cannot_be_opened_ends_the_run_before_publishing(self):
        too_long = "x" * 251  # a topic DDS carries, but too long for a semaphore name
        for topic, reason in (("a/b", "Invalid argument"), (too_long, "File name too long")):
            with self.subTest(topic=topic[:10]):
                result = run([TARNHOP, topic, "1", "--await-sinks", "1"])
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, "", f"cannot open sink semaphore /Sem_{topic}: {reason}\n"))

    def test_a_file_in_place_of_the_semaphore_ends_the_run_before_publishing(self):
        topic = sinkSemaphore.unique_topic("tarnhopNotASemaphore")
        sinkSemaphore.make_not_a_semaphore(topic)
        try:
            result = run([TARNHOP, topic, "1", "--await-sinks", "1"])
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (1, "", f"cannot open sink semaphore /Sem_{topic}: not a semaphore\n"))
        finally:
            sinkSemaphore.remove(topic)

    def test_semaphore_of_another_user_ends_the_run_before_publishing(self):
        topic = sinkSemaphore.unique_topic("tarnhopOtherUser")
        sinkSemaphore.make(topic, 1)  # ours, mode 0644: others may not open it for writing
        try:
            result = run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                          TARNHOP, topic, "1", "--await-sinks", "1"])
            self.assertEqual(
                (result.returncode, result.stdout, result.stderr),
                (1, "", f"cannot open sink semaphore /Sem_{topic}: Permission denied\n"))
            self.assertEqual(sinkSemaphore.count(topic), 1)
        finally:
            sinkSemaphore.remove(topic)


class TopicNames(zenkatest.TestCase):
    def test_a_topic_dds_cannot_carry_is_refused_before_anything_is_made(self):
        for topic, error in (
                ("t" * 252, "topic name of 252 bytes is too long: DDS carries at most 251\n"),
                ("", "topic name is empty: DDS carries no empty name\n")):
            with self.subTest(length=len(topic)):
                result = run([TARNHOP, topic, "1", "--await-sinks", "1"])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", error))
                self.assertFalse(sinkSemaphore.exists(topic))


class Pauses(zenkatest.TestCase):
    def test_each_sample_then_one_second_are_waited_for(self):
        # 100 ms before publishing, 3 x 200 ms after the samples, 1 s at the end.
        result, elapsed = timed_run([TARNHOP, sinkSemaphore.unique_topic("tarnhopPauses"),
                                     "[1]", "-r", "3", "-d", "200"])
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "publish 3\npublish 3 done\n", ""))
        self.assertGreaterEqual(elapsed, 1.7)

    def test_repeat_zero_still_waits_for_its_sinks_and_pauses(self):
        topic = sinkSemaphore.unique_topic("tarnhopRepeatZero")
        sinkSemaphore.make(topic, 1)
        result, elapsed = timed_run([TARNHOP, topic, "{}", "-r", "0", "--await-sinks", "1"])
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "waiting for sinks\npublish 0\npublish 0 done\n",
                          too_few_found(topic, 1, 0)))
        self.assertGreaterEqual(elapsed, 1.1)
        self.assertFalse(sinkSemaphore.exists(topic))


if __name__ == "__main__":
    unittest.main()
