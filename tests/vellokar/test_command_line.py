"""vellokar's command line: usage line, option errors and number conversion."""

import subprocess
import unittest

from vellokarsupport import HUNG_AFTER, VELLOKAR, run
import zenkatest

USAGE = f"usage: {VELLOKAR} -l<limitOfFrames> -g<multicast_group> <host>  <port>\n"
# An address of no local interface: the bind fails at once, so the run ends and the
# binding line shows how the command line was read.
NOT_LOCAL = "192.0.2.1"
BIND_FAILS = "ERROR on binding: Cannot assign requested address\n"


class UsageLine(zenkatest.TestCase):
    def test_wrong_number_of_positional_words(self):
        for words in ([], ["127.0.0.1"], ["127.0.0.1", "5000", "extra"], ["-v", "-l", "3", "x"]):
            with self.subTest(words=words):
                result = run([VELLOKAR, *words])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", USAGE))

    def test_program_name_as_invoked(self):
        result = run(["vellokar"], executable=VELLOKAR)
        self.assertEqual(result.stderr,
                         "usage: vellokar -l<limitOfFrames> -g<multicast_group> <host>  <port>\n")


class OptionErrors(zenkatest.TestCase):
    def test_platform_diagnostic_then_own_line(self):
        cases = [
            (["-h"], "invalid option -- 'h'", "Unknown option character `\\x68'."),
            (["-h", "127.0.0.1", "5000"], "invalid option -- 'h'",
             "Unknown option character `\\x68'."),
            (["127.0.0.1", "5000", "-x"], "invalid option -- 'x'",
             "Unknown option character `\\x78'."),
            (["127.0.0.1", "5000", "-i"], "option requires an argument -- 'i'",
             "Option -i requires an argument."),
            (["127.0.0.1", "5000", "-l"], "option requires an argument -- 'l'",
             "Unknown option character `\\x6c'."),
            (["-v", "127.0.0.1", "5000", "-g"], "option requires an argument -- 'g'",
             "Unknown option character `\\x67'."),
            # A negative port is read as options unless "--" ends them.
            (["127.0.0.1", "-1"], "invalid option -- '1'", "Unknown option character `\\x31'."),
        ]
        for words, diagnostic, own in cases:
            with self.subTest(words=words):
                result = run([VELLOKAR, *words])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"{VELLOKAR}: {diagnostic}\n{own}\n"))

    def test_byte_above_ascii_is_a_negative_code(self):
        result = subprocess.run([VELLOKAR.encode(), b"-\xc3", b"127.0.0.1", b"5000"],
                                capture_output=True, timeout=HUNG_AFTER)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, VELLOKAR.encode() + b": invalid option -- '\xc3'\n"
                         b"Unknown option character `\\x-3d'.\n")


class BindingLine(zenkatest.TestCase):
    def run_not_local(self, *words):
        result = run([VELLOKAR, *words])
        self.assertEqual((result.returncode, result.stderr), (1, BIND_FAILS))
        return result.stdout

    def test_port_read_as_strtol_narrowed_to_32_bits(self):
        cases = [
            ("5000", "5000"), ("abc", "0"), ("12abc", "12"), ("  +77", "77"), ("-1", "-1"),
            ("70000", "70000"), ("4294967297", "1"), ("99999999999999999999", "-1"),
            ("-99999999999999999999", "0"),
        ]
        for text, shown in cases:
            with self.subTest(port=text):
                self.assertEqual(
                    self.run_not_local("--", NOT_LOCAL, text),
                    f"Binding to port {shown} on host {NOT_LOCAL} (multicast_group not specified)\n")


class UnwritableStandardError(zenkatest.TestCase):
    def test_status_and_output_as_with_a_writable_one(self):
        cases = [([], 0), (["-h"], 1), (["127.0.0.1", "5000", "-i"], 1),
                 (["--", NOT_LOCAL, "5000"], 1)]
        for words, status in cases:
            with self.subTest(words=words):
                writable = run([VELLOKAR, *words])
                with open("/dev/full", "w") as full:
                    unwritable = subprocess.run([VELLOKAR, *words], stdout=subprocess.PIPE,
                                                stderr=full, text=True, timeout=HUNG_AFTER)
                self.assertEqual(writable.returncode, status)
                self.assertEqual((unwritable.returncode, unwritable.stdout),
                                 (status, writable.stdout))


if __name__ == "__main__":
    unittest.main()
