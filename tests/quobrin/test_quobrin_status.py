"""quobrin's DDS status reports provoked for real, and its behaviour when publishers die."""

import os
import re
import signal
import unittest

from quobrintest import (TEST_QOS, callback_logged, messages, publisher, quobrin, statistics,
                         wait_matched)
import zenkatest

OWN_QOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quobrinTestQos.xml")
# A killed publisher of this profile is given up after 2 s, not Fast DDS's default 20 s.
SHORT_LEASE = ["--qos-file", OWN_QOS, "--qos-profile", "Short_Lease_Publisher"]


def reader_profile(name):
    return ["--qos-file", TEST_QOS, "--qos-profile", name]


def ramp_sample(topic, index, sample_id):
    return lambda m: m.startswith(f"[{topic}][{index}] SampleId: {sample_id}. CheckRamp length")


LIVELINESS_REPORT = re.compile(r"^\[A\]\[0\] Total sample received: (\d+) Avg: (\S+)\. "
                               r"Freq: (\S+)\. Total sample errors: (\d+)$")


class StatusReports(zenkatest.TestCase):
    def setUp(self):
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.proc.poll() is None:
                process.stop(signal.SIGINT)

    def start(self, process):
        self.processes.append(process)
        return process

    def test_subscription_match_and_unmatch(self):
        tool = self.start(quobrin("-t", "A"))
        pub = self.start(publisher("-t", "A", "-n", "3", "-r", "50", "-w", "1"))
        status, _, _ = pub.finish()
        self.assertEqual(status, 0)
        # The clean exit unmatches: the second record, which resets the count to -1.
        tool.wait_for_record(lambda m: messages_so_far(tool).count("[A][0]") >= 2 and
                             m == "[A][0]")
        status, _, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(messages(err, "INFO").count("[A][0]"), 2)
        self.assertEqual(statistics(err), [" [A][0] #samples: -1 #lost samples: 0"])

    def test_liveliness_lost_when_the_publisher_is_killed(self):
        tool = self.start(quobrin("-c", "-t", "A", *reader_profile("Test_Liveliness_Reader")))
        pub = self.start(publisher("-t", "A", "-n", "0", "-r", "50", "--pattern", "ramp",
                                   "--liveliness-lease", "1", "-w", "1"))
        tool.wait_for_record(ramp_sample("A", 0, 40))
        pub.kill()
        lost = ("[A][0] alive_count: 0 not_alive_count: 1 alive_count_change: -1 "
                "not_alive_count_change: 1")
        tool.wait_for_record(lost, timeout=30)
        report = tool.wait_for_record(lambda m: LIVELINESS_REPORT.match(m) is not None)
        status, _, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        found = messages(err, "INFO")
        after = found[found.index(lost) + 1]
        match = LIVELINESS_REPORT.match(after)
        self.assertIsNotNone(match, found)
        samples, avg, freq, errors = match.groups()
        self.assertGreaterEqual(int(samples), 10)
        self.assertEqual(errors, "0")
        # About 50 samples a second.
        self.assertTrue(10 < float(freq) < 200, after)
        self.assertAlmostEqual(float(avg) * float(freq), 1.0, places=6)
        # A fresh period: nothing counted since.
        self.assertEqual(statistics(err), [" [A][0] #samples: 0 #lost samples: 0"])
        del report

    def test_requested_deadline_missed(self):
        tool = self.start(quobrin("-t", "A", *reader_profile("Test_Deadline_Reader")))
        self.start(publisher("-t", "A", "-n", "3", "-r", "20", "--deadline", "0.5", "-w", "1",
                             "--linger", "60"))
        tool.wait_for_record(lambda m: m.startswith("[A][0] SampleId: 0 Payload size"))
        missed = lambda text: callback_logged(text, "on_requested_deadline_missed")
        tool.wait_for_text(missed)
        status, _, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)

    def test_requested_incompatible_qos(self):
        tool = self.start(quobrin("-t", "A", *reader_profile("Test_Incompatible_Reader")))
        pub = self.start(publisher("-t", "A", "--reliability", "best_effort", "-w", "1",
                                   "--wait-timeout", "60"))
        incompatible = lambda text: callback_logged(text, "on_requested_incompatible_qos")
        tool.wait_for_text(incompatible)
        pub.stop(signal.SIGINT)
        status, _, err = tool.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        # They never matched: no subscription record, nothing counted.
        self.assertFalse(callback_logged(err, "on_subscription_matched"))
        self.assertEqual(statistics(err), [" [A][0] #samples: 0 #lost samples: 0"])

    def test_publisher_killed_and_restarted_three_times(self):
        # A reliable reader, so that the last publisher's count is exact.
        tool = self.start(quobrin("-c", "-t", "A", *reader_profile("Test_Reliable_Reader")))
        for run in range(3):
            first = 1000 * (run + 1)
            pub = self.start(publisher("-t", "A", "-n", "0", "-r", "100", "--pattern", "ramp",
                                       "--first-id", str(first), "-w", "1", *SHORT_LEASE))
            tool.wait_for_record(f"[A][0] SampleId: {first} Payload size: 16")
            tool.wait_for_record(ramp_sample("A", 0, first + 20))
            matches = messages_so_far(tool).count("[A][0]")
            pub.kill()
            # The dead writer is unmatched once its participant's lease has run out.
            tool.wait_for_record(lambda m, seen=matches: m == "[A][0]" and
                                 messages_so_far(tool).count("[A][0]") > seen, timeout=30)

        last = self.start(publisher("-t", "A", "-n", "50", "-r", "100", "--pattern", "ramp",
                                    "--first-id", "9000", "-w", "1", "--linger", "60",
                                    *SHORT_LEASE))
        tool.wait_for_record("[A][0] SampleId: 9000 Payload size: 16")
        tool.wait_for_record(ramp_sample("A", 0, 9049))
        self.assertIsNone(tool.proc.poll())
        status, _, err = tool.stop(signal.SIGINT)
        last.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(messages(err, "ERROR"), [])
        # Each restart began a fresh period: its first sample was not compared.
        self.assertEqual([m for m in messages(err, "INFO") if "mismatch" in m], [])
        self.assertEqual(statistics(err), [" [A][0] #samples: 49 #lost samples: 0"])


def messages_so_far(process):
    return messages(process.text("err"))


if __name__ == "__main__":
    unittest.main()
