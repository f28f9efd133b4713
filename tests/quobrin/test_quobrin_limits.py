"""What DDS can carry: the highest domain id the port settings allow and the longest topic
name, each used at the limit and refused past it."""

import signal
import unittest

from quobrintest import (CTRL_C_LINE, RELIABLE, messages, publisher, quobrin, records, run,
                         wait_sent)
import zenkatest


def carries_samples(test, topic, *options):
    """quobrin with these options reads a ramp that the test publisher writes with them."""
    tool = quobrin("-c", "-t", topic, *RELIABLE, *options)
    pub = publisher("-t", topic, *options, "--pattern", "ramp", "-n", "3", "-r", "50", "-w", "1",
                    "--linger", "60")
    try:
        wait_sent(pub)
        tool.wait_for_record(f"[{topic}][0] SampleId: 2. CheckRamp length: 16 "
                             f"[0 0.001 0.002 0.003]")
    finally:
        status, out, err = tool.stop(signal.SIGINT)
        pub.stop(signal.SIGINT)
    test.assertEqual(status, 0)
    test.assertEqual(out, CTRL_C_LINE + "\n")
    test.assertEqual(messages(err, "ERROR"), [])


def assert_refused(test, args, error):
    done = run(*args)
    test.assertEqual(done.returncode, 1)
    test.assertEqual(done.stdout, "")
    test.assertEqual(records(done.stderr), [("ERROR", error)])


class DomainIds(zenkatest.TestCase):
    def test_the_highest_domain_id_carries_samples(self):
        carries_samples(self, "A", "--domain-id", "232")

    def test_a_domain_id_past_the_ports_is_refused_before_dds_starts(self):
        # Past port 65535 Fast DDS would end the process on its own, and from about 2^24 on
        # its 32-bit port sum wraps round onto the ports of other domains.
        for domain_id in ("233", "2147483647", "2147483648", "4294967295"):
            with self.subTest(domain_id=domain_id):
                assert_refused(self, ["-t", "A", "--domain-id", domain_id],
                               f"ERROR: DDS domain id {domain_id} is out of range: the highest "
                               f"that the port settings (port base 7400, domain id gain 250) "
                               f"allow is 232")


class TopicNames(zenkatest.TestCase):
    def test_the_longest_topic_name_carries_samples(self):
        carries_samples(self, "L" * 251)

    def test_a_topic_name_dds_cannot_carry_is_refused_before_dds_starts(self):
        too_long = "ERROR: topic name of 252 bytes is too long: DDS carries at most 251"
        empty = "ERROR: topic name is empty: DDS carries no empty name"
        for topics, error in ((["L" * 252], too_long), (["A", "L" * 252, "B"], too_long),
                              ([""], empty), (["A", "", "B"], empty)):
            with self.subTest(topics=[len(topic) for topic in topics]):
                assert_refused(self, ["-t", *topics], error)


if __name__ == "__main__":
    unittest.main()
