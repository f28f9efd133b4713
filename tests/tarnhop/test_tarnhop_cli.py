"""tarnhop's command line and payload: help, CLI11's errors and codes, invalid payloads.

None of these runs reaches the event service, so none touches the network or a semaphore."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import sinkSemaphore  # noqa: E402
from zenkatest import run, tool  # noqa: E402
import zenkatest  # noqa: E402

TARNHOP = tool("tarnhop")

HELP = f"""Zenka Generic Publisher to send JSON events to Event Channel.
Usage: {TARNHOP} [OPTIONS] topic payload

Positionals:
  topic TEXT REQUIRED         topic name
  payload TEXT REQUIRED       payload (JSON)

Options:
  -h,--help                   Print this help message and exit
  --help-all                  Expand all help
  -r,--repeat UINT=1          send sample multiple times
  -d,--delay UINT=10          delay after sample in ms
  --await-sinks INT=0         await number of sinks

"""

HINT = "Run with --help or --help-all for more information.\n"


class CommandLine(zenkatest.TestCase):
    def test_help(self):
        for args in (["-h"], ["--help"], ["--help-all"], ["topic", "--help"],
                     ["--help", "topic", "1", "surplus"]):
            with self.subTest(args=args):
                result = run([TARNHOP, *args])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, HELP, ""))

    def test_errors_end_with_cli11_codes(self):
        cases = [
            ([], 106, "topic is required\n"),
            (["topic"], 106, "payload is required\n"),
            (["topic", "1", "surplus"], 109, "The following argument was not expected: surplus\n"),
            (["topic", "1", "--bogus"], 109, "The following argument was not expected: --bogus\n"),
            (["topic", "1", "-r", "many"], 104, "Could not convert: --repeat = many\n"),
            (["topic", "1", "-r", "-1"], 104, "Could not convert: --repeat = -1\n"),
            (["topic", "1", "-r", "4294967296"], 104,
             "Could not convert: --repeat = 4294967296\n"),
            (["topic", "1", "-d", "1.5"], 104, "Could not convert: --delay = 1.5\n"),
            (["topic", "1", "--await-sinks", "2147483648"], 104,
             "Could not convert: --await-sinks = 2147483648\n"),
            (["topic", "1", "-r"], 114, "--repeat: 1 required UINT missing\n"),
            (["topic", "1", "--await-sinks"], 114, "--await-sinks: 1 required INT missing\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run([TARNHOP, *args])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, "", message + HINT))


class InvalidPayload(zenkatest.TestCase):
    def test_refused_before_anything_is_made(self):
        prefix = "[json.exception.parse_error.101] parse error at line 1, "
        cases = [
            ("", "column 1: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal"),
            ("{", "column 2: syntax error while parsing object key - unexpected end of input; "
                  "expected string literal"),
            ("1 2", "column 3: syntax error while parsing value - unexpected number literal; "
                    "expected end of input"),
            ('{"a":1} x', "column 9: syntax error while parsing value - invalid literal; "
                          "last read: '1} x'; expected end of input"),
            ("/* note */ 1", "column 1: syntax error while parsing value - invalid literal; "
                             "last read: '/'"),
            ("1 // note", "column 3: syntax error while parsing value - invalid literal; "
                          "last read: '1 /'; expected end of input"),
        ]
        for payload, message in cases:
            with self.subTest(payload=payload):
                topic = sinkSemaphore.unique_topic("tarnhopBadPayload")
                result = run([TARNHOP, topic, payload, "--await-sinks", "1"])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", prefix + message + "\n"))
                self.assertFalse(sinkSemaphore.exists(topic))


if __name__ == "__main__":
    unittest.main()
