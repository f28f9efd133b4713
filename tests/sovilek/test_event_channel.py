"""The event channel end to end: tarnhop publishing to sovilek on one topic, the two meeting
on the sink semaphore; inside a private network namespace."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tarnhop"))
import sinkSemaphore  # noqa: E402
from zenkatest import UNWRITABLE, Running, into_full, run, test_program, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")
SOVILEK = tool("sovilek")
EVENT_PROBE = test_program("eventProbe")


def sink(topic, *args, timeout_ms=60000):
    """A sovilek that announces itself on the sink semaphore once it has subscribed."""
    return Running([SOVILEK, topic, "--notify-sources", "-t", str(timeout_ms), *args])


def received(lines):
    return [line for line in lines if line.startswith("callback: ")]


class OneEvent(zenkatest.TestCase):
    def test_exact_output_of_both_tools(self):
        topic = sinkSemaphore.unique_topic("channelOne")
        subscriber = sink(topic)
        publisher = run([TARNHOP, topic, '{"b": 1, "a": [true, null]}', "--await-sinks", "1"])
        self.assertEqual((publisher.returncode, publisher.stdout, publisher.stderr),
                         (0, "waiting for sinks\npublish 1\npublish 1 done\n", ""))
        self.assertEqual(subscriber.finish(), (0, [
            "subscribed", "notifying sources", 'callback: 1 {"a":[true,null],"b":1}',
            "ok, got all samples", "unsubscribed"], ""))
        self.assertFalse(sinkSemaphore.exists(topic))

    def test_two_sinks_each_get_every_sample_in_order(self):
        topic = sinkSemaphore.unique_topic("channelTwo")
        subscribers = [sink(topic, "-n", "5") for _ in range(2)]
        publisher = run([TARNHOP, topic, '"x"', "--await-sinks", "2", "-r", "5"])
        self.assertEqual((publisher.returncode, publisher.stdout, publisher.stderr),
                         (0, "waiting for sinks\npublish 5\npublish 5 done\n", ""))
        for subscriber in subscribers:
            status, lines, err = subscriber.finish()
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(received(lines), [f'callback: {n} "x"' for n in range(1, 6)])

    def test_count_left_by_an_earlier_run_is_raised_further(self):
        topic = sinkSemaphore.unique_topic("channelLeft")
        sinkSemaphore.make(topic, 1)
        # The publisher waits its 20 s for the second subscriber that the count announces.
        subscriber = sink(topic, timeout_ms=90000)
        sinkSemaphore.await_count(topic, 2)
        publisher = run([TARNHOP, topic, "7", "--await-sinks", "2"])
        # The one real sink gets the event, but the run has not reached the two it was told of.
        self.assertEqual((publisher.returncode, publisher.stdout, publisher.stderr),
                         (1, "waiting for sinks\npublish 1\npublish 1 done\n",
                          f"topic '{topic}': the sink semaphore counts 2 sinks, but only 1 "
                          "subscribers were found; the count may be left by earlier runs whose "
                          "sinks are gone\n"))
        status, lines, _ = subscriber.finish()
        self.assertEqual((status, received(lines)), (0, ["callback: 1 7"]))

    def test_repeat_zero_publishes_nothing(self):
        topic = sinkSemaphore.unique_topic("channelZero")
        subscriber = Running([SOVILEK, topic, "--notify-sources", "-t", "2000"])
        publisher = run([TARNHOP, topic, "1", "-r", "0", "--await-sinks", "1"])
        self.assertEqual((publisher.returncode, publisher.stdout),
                         (0, "waiting for sinks\npublish 0\npublish 0 done\n"))
        self.assertEqual(subscriber.finish(), (1, [
            "subscribed", "notifying sources", "timeout", "unsubscribed"], ""))

    def test_invalid_payload_publishes_nothing(self):
        topic = sinkSemaphore.unique_topic("channelInvalid")
        subscriber = sink(topic, timeout_ms=2500)
        sinkSemaphore.await_count(topic, 1)
        publisher = run([TARNHOP, topic, "[1,]"])
        self.assertEqual((publisher.returncode, publisher.stdout), (1, ""))
        self.assertEqual(subscriber.finish(), (1, [
            "subscribed", "notifying sources", "timeout", "unsubscribed"], ""))


class EventsBeforeSubscribe(zenkatest.TestCase):
    """A subscriber is known to publishers only once it has subscribed, so that no event is
    counted delivered that arrived during its pause and was dropped."""

    def assert_delivered(self, publisher, subscriber, count):
        status, _, err = publisher.finish()
        self.assertEqual((status, err), (0, ""))
        status, lines, err = subscriber.finish()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(received(lines), [f"callback: {n} 1" for n in range(1, count + 1)])

    def test_a_publisher_started_during_the_subscribers_pause(self):
        topic = sinkSemaphore.unique_topic("earlyPause")
        subscriber = Running([SOVILEK, topic, "-t", "30000"])
        self.assert_delivered(Running([TARNHOP, topic, "1"]), subscriber, 1)

    def test_a_subscriber_started_after_the_publisher(self):
        topic = sinkSemaphore.unique_topic("earlyPublisher")
        publisher = Running([TARNHOP, topic, "1", "-r", "3"])
        subscriber = Running([SOVILEK, topic, "-n", "3", "-t", "30000"])
        self.assert_delivered(publisher, subscriber, 3)

    def test_a_count_left_by_a_killed_sink_lets_the_publisher_in_during_the_pause(self):
        topic = sinkSemaphore.unique_topic("earlyLeftCount")
        sinkSemaphore.make(topic, 1)
        # The count is read at once; the sink raises it only after its 1 s pause.
        publisher = Running([TARNHOP, topic, "1", "--await-sinks", "1", "-r", "3"])
        self.assert_delivered(publisher, sink(topic, "-n", "3"), 3)


class UnwritableOutput(zenkatest.TestCase):
    def test_both_tools_end_with_status_1_when_their_lines_cannot_be_written(self):
        # Status 1 too where it would have been 0 (all samples) or was 1 (time-out).
        topic = sinkSemaphore.unique_topic("channelFull")
        subscriber = into_full([SOVILEK, topic, "--notify-sources", "-n", "3", "-t", "60000"])
        timing_out = into_full([SOVILEK, topic, "-t", "0"])
        try:
            publisher = into_full([TARNHOP, topic, "[1]", "--await-sinks", "1", "-r", "3"])
            self.assertEqual((publisher.wait(timeout=120), publisher.stderr.read()),
                             (1, UNWRITABLE + "\n"))
            for sovilek in (subscriber, timing_out):
                self.assertEqual((sovilek.wait(timeout=120), sovilek.stderr.read()),
                                 (1, UNWRITABLE + "\n"))
        finally:
            for proc in (subscriber, timing_out):
                proc.kill()
                proc.communicate()


class LineBuffering(zenkatest.TestCase):
    def test_stdbuf_line_or_no_buffering_hands_each_line_on_as_it_ends(self):
        # As a script that reads the lines as they come does: each is there while the tool
        # still runs, for both tools. stdbuf preloads its library, which AddressSanitizer
        # must be told to let come before its own runtime.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0"]))
        for mode in ("-oL", "-o0"):
            with self.subTest(mode=mode):
                topic = sinkSemaphore.unique_topic("channelLines")
                subscriber = Running(["stdbuf", mode, SOVILEK, topic, "--notify-sources",
                                      "-t", "60000"], env=env)
                publisher = Running(["stdbuf", mode, TARNHOP, topic, "1", "--await-sinks", "1",
                                     "-d", "30000"], env=env)
                try:
                    subscriber.wait_for_line("notifying sources")
                    publisher.wait_for_line("publish 1")
                    subscriber.wait_for_line("callback: 1 1")
                    self.assertIsNone(publisher.proc.poll())
                finally:
                    subscriber.kill()
                    publisher.kill()


class TopicNames(zenkatest.TestCase):
    def test_the_longest_topic_dds_carries_works_end_to_end(self):
        # Too long for a sink semaphore: the publisher sends for a while instead, and the
        # subscriber takes the first event that comes after it has subscribed.
        topic = "t" * 251
        publisher = Running([TARNHOP, topic, '"long"', "-r", "600", "-d", "100"])
        try:
            result = run([SOVILEK, topic, "-t", "30000"], timeout=120)
        finally:
            publisher.kill()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn('callback: 1 "long"', result.stdout.splitlines())


class Rendering(zenkatest.TestCase):
    def test_events_come_out_as_compact_sorted_json(self):
        cases = [
            ('{"zeta": 1, "alpha": {"y": [], "x": {}}, "Beta": 0}',
             '{"Beta":0,"alpha":{"x":{},"y":[]},"zeta":1}'),
            ('"Grüße, 東京 😀"', '"Grüße, 東京 😀"'),
            ("[18446744073709551615, -9223372036854775808, -1, 9007199254740993]",
             "[18446744073709551615,-9223372036854775808,-1,9007199254740993]"),
            ("[0.1, 1e100, -2.5e-300, 1.0, 123456.789]",
             "[0.1,1e+100,-2.5e-300,1.0,123456.789]"),
            (r'"tab\t quote\" backslash\\ slash\/ nl\n ctl\u0001"',
             r'"tab\t quote\" backslash\\ slash/ nl\n ctl\u0001"'),
            (" 42 ", "42"),
            ("null", "null"),
            ("false", "false"),
            ('"bare"', '"bare"'),
            ("[ ]", "[]"),
        ]
        # One subscriber, one publisher after the other: each event shows up in its turn.
        # Each publisher awaits the one sink, as announced anew for it.
        topic = sinkSemaphore.unique_topic("channelRender")
        subscriber = sink(topic, "-n", str(len(cases)), timeout_ms=180000)
        sinkSemaphore.await_count(topic, 1)
        for payload, _ in cases:
            sinkSemaphore.make(topic, 1)
            publisher = run([TARNHOP, topic, payload, "-d", "0", "--await-sinks", "1"])
            self.assertEqual((publisher.returncode, publisher.stderr), (0, ""), payload)
        status, lines, err = subscriber.finish()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(received(lines), [f"callback: {n} {rendered}"
                                           for n, (_, rendered) in enumerate(cases, 1)])


class UnrenderableEvent(zenkatest.TestCase):
    def test_is_reported_not_kept_and_not_counted(self):
        topic = sinkSemaphore.unique_topic("channelUnrenderable")
        subscriber = sink(topic, "-n", "2")
        sinkSemaphore.await_count(topic, 1)
        probe = run([EVENT_PROBE, "publish", topic, "--sleep-ms", "1500",
                     "1", "--invalid-utf8", "2"])
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(subscriber.finish(), (0, [
            "subscribed", "notifying sources", "callback: 1 1", "callback: 2 ", "callback: 2 2",
            "ok, got all samples", "unsubscribed"],
            "callback: event 2 not kept: [json.exception.type_error.316] "
            "invalid UTF-8 byte at index 4: 0x28\n"))


if __name__ == "__main__":
    unittest.main()
