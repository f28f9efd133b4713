"""quobrin's command line: help, option errors, the topic limit and the settings records."""

import signal
import unittest

from quobrintest import (CTRL_C_LINE, messages, quobrin, records, run, run_into_full,
                         statistics)
from zenkatest import UNWRITABLE
import zenkatest

HELP = """quobrin Usage:
  -h [ --help ]                         Help
  -s [ --sleep-period-in-msec ] arg (=0)
                                        Sleep period in msec
  -c [ --check-ramp ]                   Check contents of packet contains 
                                        floating point ramp
  --expected-payload-pattern arg        Expected payload pattern to validate. 
                                        Supported: alternating_float_ramp
  -d [ --debug ]                        debugging
  -t [ --topic ] arg (=TestTopic)       Topic names (separated by space)
  --domain-id arg (=0)                  DDS domain Id
  --qos-profile arg (=Zenka_Default_Profile)
                                        DDS QoS Profile from XML
  --qos-file arg (=telemDataPathDdsQos.xml)
                                        DDS QoS XML file
  -m [ --multicast ] arg                Multicast address
  -a [ --allow-interfaces ] arg         interfaces white list (separated by 
                                        space)
  -i [ --expected-sample-id-increment ] arg (=1)
                                        Expected sample id increment

"""


def started_and_stopped(*args):
    """Runs quobrin until its set-up is under way, then stops it with SIGINT."""
    tool = quobrin(*args)
    tool.wait_for_record(lambda m: m.startswith("Going to create "))
    return tool.stop(signal.SIGINT)


class Help(zenkatest.TestCase):
    def test_help_alone_and_with_other_options(self):
        for args in (["--help"], ["-h"], ["-h", "-d", "-t", "a", "-s", "5"]):
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, HELP)
                self.assertEqual(done.stderr, "")

    def test_help_that_cannot_be_written_ends_with_status_1(self):
        status, err = run_into_full("--help")
        self.assertEqual((status, records(err)), (1, [("ERROR", f"ERROR: {UNWRITABLE}")]))


class OptionErrors(zenkatest.TestCase):
    def test_errors_end_with_the_parsers_text_and_status_1(self):
        cases = [
            (["--help", "--bogus"], "ERROR: unrecognised option '--bogus'"),
            (["stray"], "ERROR: too many positional options have been specified on the "
                        "command line"),
            (["-t", "a", "--", "b"], "ERROR: too many positional options have been specified "
                                     "on the command line"),
            (["-s", "1", "-s", "2"], "ERROR: option '--sleep-period-in-msec' cannot be "
                                     "specified more than once"),
            (["-s", "abc"], "ERROR: the argument ('abc') for option '--sleep-period-in-msec' "
                            "is invalid"),
            (["--domain-id"], "ERROR: the required argument for option '--domain-id' is "
                              "missing"),
            (["-i", "4294967296"], "ERROR: the argument ('4294967296') for option "
                                   "'--expected-sample-id-increment' is invalid"),
            (["--check-ramp=yes"], "ERROR: option '--check-ramp' does not take any "
                                   "arguments"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertEqual(records(done.stderr), [("ERROR", text)])

    def test_more_than_16_topics(self):
        topics = [f"T{i}" for i in range(17)]
        done = run("-d", "-t", *topics)
        self.assertEqual(done.returncode, 254)
        self.assertEqual(done.stdout, "")
        self.assertEqual(records(done.stderr),
                         [("ERROR", "ERROR: number of topics (readers) must be less than 16")])

    def test_dds_set_up_failures(self):
        # The texts are the DDS set-up's; quobrin adds "ERROR: " and stops before its readers.
        cases = [
            (["--qos-file", "no-such-file.xml"], "no-such-file.xml"),
            (["--qos-profile", "No_Such_Profile"], "No_Such_Profile"),
            (["-a", "no-such-interface0"], "no-such-interface0"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                done = run("-d", "-t", "a", *args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                errors = messages(done.stderr, "ERROR")
                self.assertEqual(len(errors), 1, done.stderr)
                self.assertTrue(errors[0].startswith("ERROR: "), errors)
                self.assertIn(named, errors[0])
                self.assertIsNone(statistics(done.stderr))


class Settings(zenkatest.TestCase):
    def test_settings_records_with_debug(self):
        status, out, err = started_and_stopped(
            "-s", "4294967295", "-c", "--expected-payload-pattern", "alternating_float_ramp",
            "-i", "4294967294", "-m", "239.255.0.7", "-t", "a", "b")
        self.assertEqual(status, 0)
        self.assertEqual(out, CTRL_C_LINE + "\n")
        self.assertEqual(messages(err, "INFO")[:6], [
            "sleep-period-in-msec: -1",
            "check ramp is: true",
            "expected payload pattern: alternating_float_ramp",
            "expected-sample-id-increment: -2",
            "Multicast address: 239.255.0.7",
            "Going to create 2 topic(s) and reader(s): a b ",
        ])
        self.assertEqual(statistics(err), [" [a][0] #samples: 0 #lost samples: 0",
                                           " [b][1] #samples: 0 #lost samples: 0"])

    def test_defaults_and_repeated_topic_options(self):
        status, out, err = started_and_stopped("--topic", "a", "--topic", "b")
        self.assertEqual(status, 0)
        self.assertEqual(messages(err, "INFO")[:5], [
            "sleep-period-in-msec: 0",
            "check ramp is: false",
            "expected payload pattern: ",
            "expected-sample-id-increment: 1",
            "Going to create 2 topic(s) and reader(s): a b ",
        ])

    def test_no_topic_runs_without_readers(self):
        status, out, err = started_and_stopped()
        self.assertEqual(status, 0)
        self.assertEqual(out, CTRL_C_LINE + "\n")
        found = messages(err, "INFO")
        self.assertIn("Going to create 0 topic(s) and reader(s): ", found)
        self.assertEqual(found[-2:], ["Exiting ....", "Statistics: "])

    def test_16_topics_run(self):
        topics = [f"T{i}" for i in range(16)]
        status, out, err = started_and_stopped("-t", *topics)
        self.assertEqual(status, 0)
        self.assertEqual(statistics(err),
                         [f" [T{i}][{i}] #samples: 0 #lost samples: 0" for i in range(16)])


if __name__ == "__main__":
    unittest.main()
