"""The event channel when things go wrong: a subscriber whose output is not read, a subscriber
killed or stopped mid-burst, events nested too deep, and lines written while events arrive;
inside a private network namespace."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tarnhop"))
import sinkSemaphore  # noqa: E402
from zenkatest import Running, run, test_program, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")
SOVILEK = tool("sovilek")
EVENT_PROBE = test_program("eventProbe")
RAW_WRITER = test_program("rawSampleWriter")
EVENT_TYPE = "zenka::componentFramework::JsonEvent"
TOO_DEEP = ("event service: the event is nested deeper than 10000 levels, the most the event "
            "channel carries\n")


def nested(depth):
    return "[" * depth + "]" * depth


def announced_probe(topic, *options):
    """An eventProbe subscriber, subscribed and announced on the sink semaphore (it cannot
    announce itself)."""
    subscriber = Running([EVENT_PROBE, "subscribe", topic, *options])
    subscriber.wait_for_line("subscribed")
    sinkSemaphore.make(topic, 1)
    return subscriber


def callbacks(lines):
    return [line for line in lines if line.startswith("callback: ")]


class SlowSubscriber(zenkatest.TestCase):
    def test_output_not_read_until_the_publisher_has_ended_loses_nothing(self):
        # sovilek writes into a pipe that nobody reads: it fills after a few thousand lines
        # and the callback blocks. The publisher must still get every event acknowledged.
        topic = sinkSemaphore.unique_topic("slowReader")
        subscriber = subprocess.Popen(
            [SOVILEK, topic, "--notify-sources", "-n", "20000", "-t", "240000"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            publisher = run([TARNHOP, topic, '{"burst":true,"n":[1,2,3]}', "--await-sinks", "1",
                             "-r", "20000", "-d", "0"], timeout=300)
            self.assertEqual((publisher.returncode, publisher.stdout, publisher.stderr),
                             (0, "waiting for sinks\npublish 20000\npublish 20000 done\n", ""))
            out, err = subscriber.communicate(timeout=300)
        finally:
            if subscriber.poll() is None:
                subscriber.kill()
                subscriber.communicate()
        lines = out.decode().splitlines()
        self.assertEqual((subscriber.returncode, err.decode()), (0, ""))
        self.assertEqual(callbacks(lines), [f'callback: {n} {{"burst":true,"n":[1,2,3]}}'
                                            for n in range(1, 20001)])


class LostSubscriber(zenkatest.TestCase):
    def test_a_subscriber_killed_mid_burst_makes_the_publisher_fail(self):
        topic = sinkSemaphore.unique_topic("killedSink")
        with tempfile.TemporaryFile("w+") as out:
            subscriber = subprocess.Popen(
                [SOVILEK, topic, "--notify-sources", "-n", "200000", "-t", "240000"],
                stdout=out, stderr=subprocess.DEVNULL)
            publisher = Running([TARNHOP, topic, "[1]", "--await-sinks", "1", "-r", "200000",
                                 "-d", "0"])
            try:
                # Killed once events flow: a few stdio buffers' worth have reached the file.
                deadline = time.monotonic() + 120
                while os.fstat(out.fileno()).st_size < 20000 and time.monotonic() < deadline:
                    time.sleep(0.01)
                subscriber.kill()
                killed = time.monotonic()
                status, lines, err = publisher.finish(timeout=180)
                elapsed = time.monotonic() - killed
            finally:
                subscriber.kill()
                subscriber.wait()
                publisher.kill()
        self.assertEqual((status, lines), (1, ["waiting for sinks", "publish 200000"]))
        self.assertRegex(err, f"^event service: cannot publish on topic '{topic}': up to "
                              "[0-9]+ of the [0-9]+ events published were not acknowledged by "
                              "every subscriber within 10 s\n$")
        # Its bound, not the subscriber's 20 s lease, after which it would have gone on.
        self.assertLess(elapsed, 60)

    def test_a_subscriber_stopped_while_matched_makes_the_release_fail(self):
        # Stopped after its first event, it acknowledges nothing more. A short run is
        # released while the subscriber still counts as present; a long one outlives its
        # 20 s lease, after which the subscriber is dropped as lost.
        cases = (("8", "by every subscriber within 10 s"),
                 ("120", r"by a subscriber that was lost \(not heard of for 20 s\)"))
        for repeat, how in cases:
            with self.subTest(repeat=repeat):
                topic = sinkSemaphore.unique_topic("stoppedSink")
                subscriber = announced_probe(topic, "--count", repeat, "--timeout-ms", "240000")
                publisher = Running([TARNHOP, topic, "0", "-r", repeat, "-d", "250",
                                     "--await-sinks", "1"])
                try:
                    subscriber.wait_for_line("event 0", timeout=120)
                    subscriber.proc.send_signal(signal.SIGSTOP)
                    status, lines, err = publisher.finish(timeout=180)
                finally:
                    subscriber.proc.send_signal(signal.SIGCONT)
                    subscriber.kill()
                    publisher.kill()
                self.assertEqual((status, lines), (1, ["waiting for sinks", f"publish {repeat}",
                                                       f"publish {repeat} done"]))
                self.assertRegex(err, f"^event service: topic '{topic}': up to [0-9]+ of the "
                                      f"{repeat} events published were not acknowledged {how}\n$")


    def test_a_subscriber_that_deleted_its_reader_and_was_killed_later_is_no_failure(self):
        # Its reader goes while events are in flight: it has said it is done. Its participant
        # is dropped 20 s after the kill, while the publisher still publishes.
        topic = sinkSemaphore.unique_topic("releasedThenKilled")
        subscriber = announced_probe(topic, "--release-after", "20", "--linger-ms", "600000")
        publisher = Running([TARNHOP, topic, "0", "-r", "3000", "-d", "10", "--await-sinks", "1"])
        try:
            subscriber.wait_for_line("released", timeout=120)
            subscriber.kill()
            result = publisher.finish()
        finally:
            publisher.kill()
        self.assertEqual(result, (0, ["waiting for sinks", "publish 3000", "publish 3000 done"],
                                  ""))

    def test_a_subscriber_lost_after_it_had_every_event_is_no_failure(self):
        # It acknowledges the one event (answering the writer's next heartbeat, a tenth of a
        # second later) and stops a while after; its lease runs out while the publisher still
        # pauses after the event.
        topic = sinkSemaphore.unique_topic("lostAfterAll")
        subscriber = announced_probe(topic, "--count", "2", "--timeout-ms", "240000")
        publisher = Running([TARNHOP, topic, "0", "-d", "30000", "--await-sinks", "1"])
        try:
            subscriber.wait_for_line("event 0", timeout=120)
            time.sleep(3)
            subscriber.proc.send_signal(signal.SIGSTOP)
            result = publisher.finish()
        finally:
            subscriber.proc.send_signal(signal.SIGCONT)
            subscriber.kill()
            publisher.kill()
        self.assertEqual(result, (0, ["waiting for sinks", "publish 1", "publish 1 done"], ""))


class DeepEvents(zenkatest.TestCase):
    def test_an_event_nested_to_the_limit_arrives_and_a_deeper_one_is_refused(self):
        topic = sinkSemaphore.unique_topic("deepEvent")
        subscriber = Running([SOVILEK, topic, "--notify-sources", "-t", "20000"])
        sinkSemaphore.await_count(topic, 1)
        refused = run([TARNHOP, topic, nested(10001), "--await-sinks", "1"])
        self.assertEqual((refused.returncode, refused.stdout, refused.stderr), (1, "", TOO_DEEP))
        self.assertEqual(sinkSemaphore.count(topic), 1)
        deepest = run([TARNHOP, topic, nested(10000), "--await-sinks", "1", "-d", "0"])
        self.assertEqual((deepest.returncode, deepest.stderr), (0, ""))
        status, lines, err = subscriber.finish(timeout=60)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(callbacks(lines), [f"callback: 1 {nested(10000)}"])


def event_sample(cbor):
    """A JsonEvent sample as a writer sends it: little-endian CDR, the CBOR as a sequence."""
    data = bytes([0, 1, 0, 0]) + len(cbor).to_bytes(4, "little") + cbor
    return data.hex()


def dropped_records(err, topic):
    return re.findall(rf"^\S+ \S+ ERROR zenka sovilek: event service: dropped an event on "
                      rf"topic '{re.escape(topic)}': (.*) \[\S+:[0-9]+ .*\]$", err, re.M)


class EventsFromTheWire(zenkatest.TestCase):
    def test_what_does_not_decode_costs_one_record_and_the_next_events_arrive(self):
        topic = sinkSemaphore.unique_topic("wireEvents")
        subscriber = Running([SOVILEK, topic, "--notify-sources", "-n", "2", "-t", "60000"])
        sinkSemaphore.await_count(topic, 1)
        samples = [
            "ff ff ff ff 01 00 00 00 01",  # no encapsulation header
            event_sample(bytes([0x01])),  # 1
            event_sample(bytes([0x81]) * 10001 + bytes([0x80])),  # nested one level too deep
            event_sample(bytes([0xff])),  # not CBOR
            event_sample(bytes.fromhex("3bffffffffffffffff")),  # -2**64, read as 0
            event_sample(bytes.fromhex("9bffffffffffffffff01ff")),  # read as [1]
            event_sample(bytes([0x02])),  # 2
        ]
        writer = run([RAW_WRITER, topic, EVENT_TYPE, *samples], timeout=120)
        self.assertEqual((writer.returncode, writer.stdout), (0, "sent 7\n"), writer.stderr)
        status, lines, err = subscriber.finish(timeout=120)
        self.assertEqual((status, callbacks(lines)), (0, ["callback: 1 1", "callback: 2 2"]))
        self.assertEqual(dropped_records(err, topic), [
            "its bytes are not an event",
            "the event is nested deeper than 10000 levels, the most the event channel carries",
            "[json.exception.parse_error.112] parse error at byte 1: syntax error while parsing "
            "CBOR value: invalid byte: 0xFF",
            "the event holds a negative integer below -9223372036854775808, the least JSON holds "
            "here",
            "the event declares an array or object of 18446744073709551615 members, more than it "
            "holds"])
        self.assertEqual(len(err.splitlines()), 5, err)


class WholeLines(zenkatest.TestCase):
    def test_lines_stay_whole_while_events_arrive_during_subscribe(self):
        # Events already flowing when the subscriber subscribes: its callback lines and main's
        # "subscribed" are written at the same time.
        line_pattern = re.compile(r"callback: [0-9]+ \[7\]|subscribed|ok, got all samples|"
                                  r"unsubscribed")
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                topic = sinkSemaphore.unique_topic("wholeLines")
                publisher = Running([TARNHOP, topic, "[7]", "-r", "60000", "-d", "0"])
                try:
                    result = run([SOVILEK, topic, "-n", "1000", "-t", "60000"], timeout=120)
                finally:
                    publisher.kill()
                lines = result.stdout.splitlines()
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual([line for line in lines if not line_pattern.fullmatch(line)], [])
                self.assertEqual(lines.count("subscribed"), 1)

    def test_records_come_between_lines_on_a_pipe_shared_with_standard_error(self):
        # As with "2>&1 | tee log": each undecodable sample's ERROR record is written at
        # once, while the callback lines of 300 characters wait in standard output's buffer.
        topic = sinkSemaphore.unique_topic("sharedPipe")
        text = "x" * 288
        subscriber = Running([SOVILEK, topic, "--notify-sources", "-n", "60", "-t", "60000"],
                             stderr=subprocess.STDOUT)
        sinkSemaphore.await_count(topic, 1)
        good = event_sample(bytes([0x79]) + len(text).to_bytes(2, "big") + text.encode())
        bad = event_sample(bytes([0xff]))
        writer = run([RAW_WRITER, topic, EVENT_TYPE, *[good, bad] * 60], timeout=120)
        self.assertEqual((writer.returncode, writer.stdout), (0, "sent 120\n"), writer.stderr)
        status, lines, _ = subscriber.finish(timeout=120)
        callback = re.compile(rf'callback: [0-9]+ "{text}"')
        record = re.compile(rf"\S+ \S+ ERROR zenka sovilek: event service: dropped an event on "
                            rf"topic '{re.escape(topic)}': .* \[\S+:[0-9]+ .*\]")
        self.assertEqual(status, 0)
        self.assertEqual([line for line in lines if not (
            callback.fullmatch(line) or record.fullmatch(line) or line in (
                "subscribed", "notifying sources", "ok, got all samples", "unsubscribed"))], [])
        self.assertEqual(len(callbacks(lines)), 60)
        self.assertEqual(len([line for line in lines if record.fullmatch(line)]), 60)


if __name__ == "__main__":
    unittest.main()
