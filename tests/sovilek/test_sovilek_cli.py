"""sovilek's command line: help and CLI11's errors end it before any event service exists."""

import unittest

from zenkatest import run, tool
import zenkatest

SOVILEK = tool("sovilek")

HELP = f"""Zenka Generic Subscriber to receive JSON events from Event Channel.
Usage: {SOVILEK} [OPTIONS] topic

Positionals:
  topic TEXT REQUIRED         topic name

Options:
  -h,--help                   Print this help message and exit
  --help-all                  Expand all help
  -n,--num-samples UINT=1     await specific number of samples
  -t,--timeout UINT=10000     terminate after timeout in ms
  --notify-sources            notify sources that subscriber is ready

"""

HINT = "Run with --help or --help-all for more information.\n"


class CommandLine(zenkatest.TestCase):
    def test_help(self):
        for args in (["-h"], ["--help"], ["--help-all"], ["topic", "-n", "3", "--help"]):
            with self.subTest(args=args):
                result = run([SOVILEK, *args])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, HELP, ""))

    def test_errors_end_with_cli11_codes(self):
        cases = [
            ([], 106, "topic is required\n"),
            (["--notify-sources"], 106, "topic is required\n"),
            (["topic", "surplus"], 109, "The following argument was not expected: surplus\n"),
            (["topic", "--bogus"], 109, "The following argument was not expected: --bogus\n"),
            (["topic", "-n", "all"], 104, "Could not convert: --num-samples = all\n"),
            (["topic", "-n", "-1"], 104, "Could not convert: --num-samples = -1\n"),
            (["topic", "-t", "4294967296"], 104, "Could not convert: --timeout = 4294967296\n"),
            (["topic", "-t"], 114, "--timeout: 1 required UINT missing\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run([SOVILEK, *args])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, "", message + HINT))


if __name__ == "__main__":
    unittest.main()
