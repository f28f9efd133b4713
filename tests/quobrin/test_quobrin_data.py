"""quobrin against the test publisher over real Fast DDS: first-sample and mismatch records,
payload checks that stop the tool, signals, several topics and the network options."""

import signal
import time
import unittest

from quobrintest import (CTRL_C_LINE, RELIABLE, WAIT, agnostic_sample, messages, publisher,
                         quobrin, raw_writer, statistics, wait_matched, wait_sent)
import zenkatest


def listener_records(err, topic, index, level=None):
    prefix = f"[{topic}][{index}] "
    return [m for m in messages(err, level) if m.startswith(prefix)]


def ramp_line(topic, index, sample_id):
    return (f"[{topic}][{index}] SampleId: {sample_id}. CheckRamp length: 16 "
            f"[0 0.001 0.002 0.003]")


RAMP = [k * 0.001 for k in range(4)]


class DataPath(zenkatest.TestCase):
    def tearDown(self):
        for process in getattr(self, "processes", []):
            if process.proc.poll() is None:
                process.stop(signal.SIGINT)

    def start(self, process):
        self.processes = getattr(self, "processes", []) + [process]
        return process

    def test_first_sample_and_mismatch_records(self):
        tool = self.start(quobrin("-c", "-t", "A", *RELIABLE))
        pub = self.start(publisher("-t", "A", "--ids", "5,6,9,10", "--pattern", "ramp",
                                   "-r", "50", "-w", "1", "--linger", "60"))
        wait_sent(pub)
        tool.wait_for_record(ramp_line("A", 0, 10))
        status, out, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(out, CTRL_C_LINE + "\n")
        self.assertEqual([m for m in listener_records(err, "A", 0) if "SampleId" in m or
                          "mismatch" in m], [
            ramp_line("A", 0, 5),
            "[A][0] SampleId: 5 Payload size: 16",
            ramp_line("A", 0, 6),
            ramp_line("A", 0, 9),
            "[A][0] sample id mismatch last: 6 current: 9",
            ramp_line("A", 0, 10),
        ])
        # The subscription match set the count to -1: four samples count 3.
        self.assertEqual(statistics(err), [" [A][0] #samples: 3 #lost samples: 1"])

    def test_a_failing_check_stops_every_reader_with_status_1(self):
        tool = self.start(quobrin("-c", "-t", "A", "B"))
        good = self.start(publisher("-t", "A", "-n", "0", "-r", "50", "--pattern", "ramp",
                                    "-w", "1"))
        bad = self.start(publisher("-t", "B", "-n", "0", "-r", "50", "--pattern", "ramp",
                                   "--first-id", "100", "--corrupt-element", "2",
                                   "--corrupt-samples", "20", "-w", "1"))
        wait_matched(good)
        wait_matched(bad)
        tool.wait_for_record(lambda m: m.startswith("[B][1] SampleId: 120. CheckRamp error: 2 "
                                                    "[0 1.002 "), timeout=60)
        failed_at = time.monotonic()
        status, out, err = tool.finish(timeout=30)
        stopped_after = time.monotonic() - failed_at
        self.assertEqual(status, 1)
        # It polls the stop flag every 2 s; a tool that missed the failure would run on.
        self.assertLess(stopped_after, 10.0)
        self.assertEqual(out, CTRL_C_LINE + "\n")
        self.assertEqual(len(messages(err, "ERROR")), 1, err)
        stats = statistics(err)
        self.assertEqual([line.split(" #samples")[0] for line in stats], [" [A][0]", " [B][1]"])
        self.assertTrue(all(" #lost samples: 0" in line for line in stats), stats)

    def test_an_unsupported_pattern_fails_on_the_first_sample(self):
        tool = self.start(quobrin("--expected-payload-pattern", "Alternating_float_ramp",
                                  "-t", "A", *RELIABLE))
        self.start(publisher("-t", "A", "--pattern", "alternating_float_ramp", "-n", "3",
                             "--first-id", "4", "-r", "50", "-w", "1", "--linger", "60"))
        status, out, err = tool.finish(timeout=60)
        self.assertEqual(status, 1)
        self.assertEqual(messages(err, "ERROR")[0],
                         "[A][0] SampleId: 4. Unsupported expected payload pattern: "
                         "Alternating_float_ramp")
        self.assertEqual(len(statistics(err)), 1)

    def test_sigint_and_sigterm_end_with_status_0(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                tool = self.start(quobrin("-t", "A", *RELIABLE))
                pub = self.start(publisher("-t", "A", "-n", "0", "-r", "100", "-w", "1"))
                tool.wait_for_record(lambda m: m.startswith("[A][0] SampleId: ")
                                     and "Payload size" in m)
                status, out, err = tool.stop(number)
                self.assertEqual(status, 0)
                self.assertEqual(out, CTRL_C_LINE + "\n")
                self.assertEqual(messages(err, "ERROR"), [])
                self.assertEqual(messages(err, "INFO")[-3:-1], ["Exiting ....", "Statistics: "])
                self.assertRegex(statistics(err)[0], r"^ \[A\]\[0\] #samples: \d+ "
                                                     r"#lost samples: 0$")
                pub.stop(signal.SIGINT)

    def test_two_topics_with_reader_indexes_0_and_1(self):
        tool = self.start(quobrin("--expected-payload-pattern", "alternating_float_ramp",
                                  "-t", "A", "B", *RELIABLE))
        for topic, index in (("A", 0), ("B", 1)):
            self.start(publisher("-t", topic, "--pattern", "alternating_float_ramp",
                                 "--reader-index", str(index), "-n", "4", "-r", "50", "-w", "1",
                                 "--linger", "60"))
        verified = "SampleId: 3. Payload pattern verified: alternating_float_ramp length: 16"
        tool.wait_for_record(f"[A][0] {verified}")
        tool.wait_for_record(f"[B][1] {verified}")
        status, out, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(messages(err, "ERROR"), [])
        for topic, index in (("A", 0), ("B", 1)):
            self.assertEqual(
                [m for m in listener_records(err, topic, index) if "verified" in m],
                [f"[{topic}][{index}] SampleId: {i}. Payload pattern verified: "
                 f"alternating_float_ramp length: 16" for i in range(4)])
        self.assertEqual(statistics(err), [" [A][0] #samples: 3 #lost samples: 0",
                                           " [B][1] #samples: 3 #lost samples: 0"])

    def receives(self, *options):
        """quobrin with these options gets the publisher's samples; returns its stderr."""
        tool = self.start(quobrin("-t", "A", *RELIABLE, *options))
        pub = self.start(publisher("-t", "A", "-n", "3", "-r", "50", "-w", "1",
                                   "--linger", "60"))
        wait_sent(pub)
        tool.wait_for_record(lambda m: m.startswith("[A][0] SampleId: 0 Payload size: 16"))
        status, out, err = tool.stop(signal.SIGINT)
        pub.stop(signal.SIGINT)
        self.assertEqual(status, 0, err)
        self.assertEqual(messages(err, "ERROR"), [])
        return err

    def test_multicast(self):
        err = self.receives("-m", "239.255.0.1")
        self.assertIn("Multicast address: 239.255.0.1", messages(err, "INFO"))

    def test_allow_interfaces(self):
        for interfaces in (["127.0.0.1"], ["lo"]):
            with self.subTest(interfaces=interfaces):
                self.receives("-a", *interfaces)

    def test_sleep_period_is_in_microseconds(self):
        tool = self.start(quobrin("-t", "A", "-s", "200000", *RELIABLE))
        pub = self.start(publisher("-t", "A", "-n", "10", "-r", "100", "-w", "1",
                                   "--linger", "60"))
        tool.wait_for_record("[A][0] SampleId: 0 Going sleep for: 200000 us.")
        first = time.monotonic()
        tool.wait_for_record("[A][0] SampleId: 9 Going sleep for: 200000 us.")
        # Fast DDS delivers on the thread that sleeps: nine more calls of 0.2 s each.
        self.assertGreater(time.monotonic() - first, 1.5)
        status, out, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        sleeps = [m for m in listener_records(err, "A", 0, "INFO") if "Going sleep" in m]
        self.assertTrue(all(m.endswith(" Going sleep for: 200000 us.") for m in sleeps), sleeps)
        self.assertEqual(statistics(err), [" [A][0] #samples: 9 #lost samples: 0"])


class UndecodableSamples(zenkatest.TestCase):
    def test_a_sample_that_does_not_decode_costs_one_error_record(self):
        # No encapsulation; a payload that claims 2^32-1 bytes with none there; cut short.
        for bad in ("ff ff ff ff 01 00 00 00 01", "00 01 00 00 08 00 00 00 ff ff ff ff",
                    "00 01 00 00 01"):
            with self.subTest(sample=bad):
                tool = quobrin("-c", "-t", "A", *RELIABLE)
                try:
                    writer = raw_writer("A", agnostic_sample(1, RAMP), bad,
                                        agnostic_sample(2, RAMP), agnostic_sample(3, RAMP))
                    self.assertEqual(writer.finish(timeout=WAIT + 30)[:2], (0, "sent 4\n"))
                    tool.wait_for_record(ramp_line("A", 0, 3))
                finally:
                    status, out, err = tool.stop(signal.SIGINT)
                self.assertEqual(status, 0)
                self.assertEqual(out, CTRL_C_LINE + "\n")
                dropped = "[A][0] Error: a sample that does not decode was dropped."
                self.assertEqual(messages(err, "ERROR"), [dropped])
                self.assertEqual(
                    [m for m in listener_records(err, "A", 0) if "SampleId" in m or
                     "mismatch" in m or m == dropped],
                    [ramp_line("A", 0, 1), "[A][0] SampleId: 1 Payload size: 16", dropped,
                     ramp_line("A", 0, 2), ramp_line("A", 0, 3)])


if __name__ == "__main__":
    unittest.main()
