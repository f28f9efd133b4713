"""The event service between processes: one eventProbe publishes, another subscribes."""

import json
import time
import unittest

from eventprobe import PROBE, subscriber
from zenkatest import HUNG_AFTER, Running, run
import zenkatest


def publish(topic, *items, timeout=120):
    """Publishes like the publisher tool: the first event 110 ms after the writer exists,
    and 1 s before the publisher is released."""
    return run([PROBE, "publish", topic, "--sleep-ms", "110", *items, "--sleep-ms", "1000"],
               timeout=timeout)


def events(lines):
    return [json.loads(line[len("event "):]) for line in lines if line.startswith("event ")]


class EventServiceTest(zenkatest.TestCase):
    def assert_published(self, result, count):
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, f"published {count}\n", ""))

    def test_every_json_value_arrives_as_published(self):
        # (published text, the subscriber's compact rendering of it)
        table = [
            ('{"b":1,"a":[true,false,null]}', '{"a":[true,false,null],"b":1}'),
            ('  [ ]  ', '[]'),
            ('{}', '{}'),
            ('"caf\\u00e9 \\u65e5\\u672c \\ud83d\\ude00"', '"café 日本 😀"'),
            ('"quote\\" backslash\\\\ tab\\t nul\\u0000"', '"quote\\" backslash\\\\ tab\\t nul\\u0000"'),
            ('18446744073709551615', '18446744073709551615'),
            ('-9223372036854775808', '-9223372036854775808'),
            ('9223372036854775807', '9223372036854775807'),
            ('0.1', '0.1'),
            ('-0.0', '-0.0'),
            ('5e-324', '5e-324'),
            ('1.7976931348623157e308', '1.7976931348623157e+308'),
            ('3.141592653589793', '3.141592653589793'),
            ('42', '42'),
            ('null', 'null'),
            ('{"\\u00fc":{"z":[1.5,"x"],"a":-1}}', '{"ü":{"a":-1,"z":[1.5,"x"]}}'),
            # larger than one datagram: sent in fragments
            ('{"big":"' + "x" * 100000 + '"}', '{"big":"' + "x" * 100000 + '"}'),
        ]
        sub = subscriber("roundTrip", "--count", str(len(table) + 1))
        # Awaited: the point is what arrives, not whether discovery beats the publisher.
        result = publish("roundTrip", "--await", "1", *[text for text, _ in table],
                         "--invalid-utf8")
        status, lines, err = sub.finish()
        self.assert_published(result, len(table) + 1)
        self.assertEqual((status, err), (0, ""))
        received = [line for line in lines if line.startswith(("event ", "undumpable "))]
        self.assertEqual(received, [f"event {rendered}" for _, rendered in table] +
                         # {"text": "caf\xC3(\xFF"} as CBOR: the bytes arrive untouched
                         ["undumpable a1647465787466636166c328ff"])
        for (text, _), value in zip(table, events(lines)):
            self.assertEqual(value, json.loads(text))
        self.assertEqual(lines[-1], f"received {len(table) + 1}")

    def test_events_arrive_once_in_order_even_before_discovery_completes(self):
        # Published at once, with no pause after the writer was made: most of these are
        # written before the subscriber is discovered, more than the writer's history holds.
        sub = subscriber("order", "--count", "3000", "--linger-ms", "500")
        result = run([PROBE, "publish", "order", "--count", "3000"], timeout=HUNG_AFTER)
        status, lines, err = sub.finish()
        self.assert_published(result, 3000)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(events(lines), list(range(3000)))
        self.assertEqual(lines[-1], "received 3000")

    def test_two_publishers_and_two_subscribers(self):
        # Each publisher awaits both subscribers: a publisher told of none relies on discovery
        # within its few seconds, which a loaded machine under a sanitizer may miss.
        subs = [subscriber("pair", "--count", "20", "--linger-ms", "500") for _ in range(2)]
        first = Running([PROBE, "publish", "pair", "--await", "2", "--sleep-ms", "110",
                         "--count", "10", "--sleep-ms", "1000"])
        second = publish("pair", "--await", "2", '"a"', '"b"', '"c"', '"d"', '"e"', '"f"',
                         '"g"', '"h"', '"i"', '"j"')
        self.assertEqual(first.finish()[0], 0)
        self.assert_published(second, 10)
        for sub in subs:
            status, lines, err = sub.finish()
            self.assertEqual((status, err), (0, ""))
            received = events(lines)
            # Each publisher's events in its own order, none lost or repeated.
            self.assertEqual([e for e in received if isinstance(e, int)], list(range(10)))
            self.assertEqual([e for e in received if isinstance(e, str)], list("abcdefghij"))

    def test_no_callback_after_unsubscribe_and_publisher_not_held_back(self):
        sub = subscriber("unsubscribe", "--unsubscribe-after", "100", "--linger-ms", "1500")
        pub = Running([PROBE, "publish", "unsubscribe", "--await", "1", "--sleep-ms", "110",
                       "--count", "20000", "--sleep-ms", "1000"])
        status, lines, err = sub.finish()
        self.assertEqual((status, err), (0, ""))
        self.assertIn("unsubscribed", lines)
        self.assertEqual(lines[-1], "late callbacks 0")
        # Once unsubscribed, the subscriber drops what arrives instead of letting the
        # publisher's history fill.
        pub_status, pub_lines, pub_err = pub.finish()
        self.assertEqual((pub_status, pub_lines, pub_err), (0, ["published 20000"], ""))
        got = events(lines)
        self.assertGreaterEqual(len(got), 100)
        self.assertEqual(got, list(range(len(got))))

    def test_publishing_without_subscribers_does_not_block(self):
        start = time.monotonic()
        result = run([PROBE, "publish", "nobody", "--count", "5000"], timeout=HUNG_AFTER)
        self.assert_published(result, 5000)
        # The history holds 1000 events; past that, and when released, a writer younger than
        # 3 s waits until it is 3 s old before it lets the oldest go, and no longer: not the
        # 10 s a writer waits for acknowledgments, nor a wait per event.
        self.assertLess(time.monotonic() - start, 15)


if __name__ == "__main__":
    unittest.main()
