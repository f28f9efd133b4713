"""Helpers for the process tests of quobrin: its log records on standard error, the test
publisher and the raw sample writer, and the shared-memory files that a killed DDS process
leaves."""

import os
import re
import signal
import struct
import time

import zenkatest

QUOBRIN = zenkatest.tool("quobrin")
PUBLISHER = zenkatest.test_program("agnosticPublisher")
RAW_WRITER = zenkatest.test_program("rawSampleWriter")
AGNOSTIC_TOPIC = "zenka::componentFramework::AgnosticTopic"
TEST_QOS = os.path.join(os.environ["ZENKA_TEST_BIN_DIR"], "testDdsQos.xml")
# A reliable reader: no sample is lost once the writer has matched it.
RELIABLE = ["--qos-file", TEST_QOS, "--qos-profile", "Test_Reliable_Reader"]
CTRL_C_LINE = "==> Ctrl-C to exit <=."
# Longer than the test programs wait for their readers (30 s) before they write; the raw
# sample writer then waits as long again for the acknowledgments.
WAIT = 60

# Sanitizer settings for programs that run Fast DDS 2.9. The library itself deletes its
# statistics readers through a base of another size (AddressSanitizer's new-delete type
# mismatch), and ThreadSanitizer cannot see how it synchronises (see tsan.supp): faults of
# the library, not of the programs under test.
TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
DDS_ENV = dict(os.environ)
DDS_ENV["ASAN_OPTIONS"] = ":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "new_delete_type_mismatch=0"]))
DDS_ENV["TSAN_OPTIONS"] = " ".join(
    filter(None, [os.environ.get("TSAN_OPTIONS", ""), f"suppressions={TSAN_SUPPRESSIONS}"]))

# time, level, logger, tool name, message, [file:line function]; the message and the source
# part are matched without the time, which a piece of Fast DDS's log may precede.
_RECORD = re.compile(r"(\w+) +zenka quobrin: ([^\x1b\n]*?) \[[\w.]+:\d+ [^\[\]\x1b\n]*\]"
                     r"(?=\n|\x1b|$)")
# A record of Fast DDS's own log, in colour, with none of quobrin's inside. Fast DDS writes
# from a thread of its own, piece by piece, so that its records and quobrin's can land in the
# middle of each other.
_FAST_DDS_RECORD = re.compile(r"\x1b\[37;1m\d{4}-\d\d-\d\d (?:(?!zenka quobrin: ).)*?\x1b\[m\n?",
                              re.DOTALL)


_ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


def callback_logged(stderr, callback):
    """Whether the listener's `callback` has logged a record. Looks for the function name of
    the record's source part alone, which log4cplus writes in one piece: Fast DDS logs its
    own warning at the moment of some status events, from a thread of its own and piece by
    piece, and the two records can then split each other anywhere else."""
    return f"GenSubReaderListener::{callback}(" in _ESCAPE.sub("", stderr)


def records(stderr):
    """The (level, message) pairs of quobrin's log records in a stderr text."""
    text = _FAST_DDS_RECORD.sub("", stderr)
    return [(match.group(1), match.group(2)) for match in _RECORD.finditer(text)]


def messages(stderr, level=None):
    return [m for lv, m in records(stderr) if level is None or lv == level]


class Process(zenkatest.Running):
    """A program in the background, with the sanitizer settings for Fast DDS; a test can wait
    for a line of its standard output or for a record on its standard error."""

    def __init__(self, args):
        super().__init__(args, env=DDS_ENV)

    def wait_for_record(self, message, timeout=WAIT, level=None):
        """Waits for a quobrin record whose message equals `message` (or matches it, if
        callable), of that level if one is given."""
        wanted = message if callable(message) else (lambda m: m == message)

        deadline = time.monotonic() + timeout
        while True:
            ended = self._ended()
            text = self.text("err")
            for found_level, found in records(text):
                if (level is None or found_level == level) and wanted(found):
                    return found
            if time.monotonic() > deadline or ended:
                raise AssertionError(f"quobrin: no such record within {timeout} s "
                                     f"({self.state()})")
            time.sleep(0.05)

    def wait_for_text(self, match, timeout=WAIT):
        """Waits until match(all of standard error so far) is true."""
        deadline = time.monotonic() + timeout
        while True:
            ended = self.proc.poll() is not None
            if match(self.text("err")):
                return
            if time.monotonic() > deadline or ended:
                raise AssertionError(f"no such text on stderr within {timeout} s "
                                     f"({self.state()})")
            time.sleep(0.05)

    def send_signal(self, number):
        self.proc.send_signal(number)

    def finish(self, timeout=60):
        """Waits for the end (kills it after `timeout`); returns (status, stdout text, stderr
        text)."""
        self._finish(timeout)
        return self.proc.returncode, self.text("out"), self.text("err")

    def stop(self, number=signal.SIGINT, timeout=60):
        self.send_signal(number)
        return self.finish(timeout)

    def kill(self):
        """Kills with SIGKILL and removes the shared-memory segment files it leaves."""
        leftovers = own_shm_files(self.proc.pid)
        self.proc.kill()
        self.finish()
        for path in leftovers:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


# The lock file of a participant's segment; the port files are shared by every participant
# on the machine and are left alone.
_OWN_SEGMENT_LOCK = re.compile(r"^/dev/shm/fastrtps_[0-9a-f]{16}_el$")


def own_shm_files(pid):
    """The segment files of a running DDS process's own participant."""
    paths = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                paths.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass
    except OSError:
        pass
    # It maps its peers' segments too, but holds open the lock file of its own only.
    locks = {p for p in paths if _OWN_SEGMENT_LOCK.match(p)}
    return locks | {p[:-len("_el")] for p in locks}


def run(*args):
    """Runs quobrin to its end (without --debug)."""
    return zenkatest.run([QUOBRIN, *args], timeout=60, env=DDS_ENV)


def run_into_full(*args):
    """Runs quobrin to its end with its standard output on /dev/full; returns (status, stderr)."""
    proc = zenkatest.into_full([QUOBRIN, *args], env=DDS_ENV)
    _, err = proc.communicate(timeout=60)
    return proc.returncode, err


def quobrin(*args):
    """Starts quobrin with --debug, so that its INFO records are written."""
    return Process([QUOBRIN, "-d", *args])


def publisher(*args):
    return Process([PUBLISHER, *args])


def raw_writer(topic, *samples):
    """The raw sample writer: each sample (hexadecimal text) written as it is on `topic`,
    as AgnosticTopic, to one reader."""
    return Process([RAW_WRITER, topic, AGNOSTIC_TOPIC, *samples])


def agnostic_sample(sample_id, elements):
    """An AgnosticTopic sample as its writers serialize it, as hexadecimal text: little-endian
    encapsulation, sample id, payload length and the elements as floats."""
    payload = struct.pack(f"<{len(elements)}f", *elements)
    return (b"\x00\x01\x00\x00" + struct.pack("<II", sample_id, len(payload)) + payload).hex(" ")


def wait_matched(pub, readers=1, timeout=WAIT):
    pub.wait_for(lambda line: line == f"matched {readers} reader(s)", "out", timeout)


def wait_sent(pub, timeout=WAIT + 30):
    return pub.wait_for(lambda line: line.startswith("sent "), "out", timeout)


def statistics(stderr):
    """quobrin's final statistics lines, in order."""
    found = messages(stderr, "INFO")
    if "Statistics: " not in found:
        return None
    return [m for m in found[found.index("Statistics: ") + 1:] if m.startswith(" [")]
