"""vellokar on a loopback socket: real streams from the Tervi sender, bind failures."""

import concurrent.futures
import os
import signal
import socket
import subprocess
import unittest

import zenkatest
from vellokarsupport import (HUNG_AFTER, SENDER, STOP, VELLOKAR, free_udp_port, run, send,
                             tervi, wait_bound, wait_idle, without_timing)

HOST = "127.0.0.1"


class Stream(zenkatest.TestCase):
    def setUp(self):
        self.port = free_udp_port()
        self.binding = (f"Binding to port {self.port} on host {HOST} "
                        "(multicast_group not specified)")

    def start(self, *words):
        running = zenkatest.Running([VELLOKAR, *words])
        self.addCleanup(running.kill)
        wait_bound(running.proc, self.port)
        return running

    def send_stream(self, *options):
        # Not paced: each stream fits whole in the receive buffer of a stock host (416 KiB, as
        # net.core.rmem_max caps it, about 500 small datagrams), so that none is lost however
        # slowly the tool takes them.
        result = run([SENDER, HOST, str(self.port), *options])
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_lost_frame_then_resynchronised_until_the_limit(self):
        # Samples of 3 frames, frame 2 of sample 5 lost: samples 5 and 6 are not reported.
        # 4 * 3 + 1 + 14 * 3 frames are accepted up to the end of sample 20.
        running = self.start("-l", "55", HOST, str(self.port))
        self.send_stream("-n", "30", "-f", "3", "-p", "500", "--lose", "5:2")
        status, lines, err = running.finish(HUNG_AFTER)
        expected = [self.binding, "Enter receive loop", "inSynch"]
        expected += [f"sample {i} complete, size 1500" for i in range(1, 5)]
        expected += ["Illegal frame id id", "Illegal sample id when in synch",
                     "Illegal sample id when not in synch", "Illegal sample id when not in synch",
                     "inSynch"]
        expected += [f"sample {i} complete, size 1500" for i in range(7, 21)]
        self.assertEqual((status, without_timing(lines), err), (0, expected, ""))

    def test_long_stream_reported_in_full(self):
        # Many times stdio's buffer and a pipe's: every line arrives, in order. The output is
        # read as it comes, and the stream goes in rounds that the receive buffer holds whole.
        samples, round_size = 3000, 400
        rounds = -(-samples // round_size)
        running = self.start("-l", str(samples), HOST, str(self.port))
        with concurrent.futures.ThreadPoolExecutor(1) as reader:
            # Outlasts the bounds of the rounds: a send and a wait each.
            finished = reader.submit(running.finish, HUNG_AFTER * (2 * rounds + 1))
            for first in range(1, samples + 1, round_size):
                self.send_stream("-n", str(min(round_size, samples + 1 - first)), "-p", "4",
                                 "--first-id", str(first))
                if first + round_size <= samples:
                    wait_idle(running.proc, self.port)
            status, lines, err = finished.result()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(without_timing(lines), [self.binding, "Enter receive loop", "inSynch"] +
                         [f"sample {i} complete, size 4" for i in range(1, 3001)])

    def test_repeated_and_swapped_frames(self):
        running = self.start(HOST, str(self.port))
        self.send_stream("-n", "6", "-f", "2", "-p", "10", "--repeat", "2:1", "--swap", "5:1")
        send([STOP], HOST, self.port)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(without_timing(lines), [
            self.binding, "Enter receive loop", "inSynch", "sample 1 complete, size 20",
            # sample 2: frame 1 twice
            "Illegal frame id id", "Illegal sample id when in synch",
            # sample 3 resynchronises, sample 4 follows
            "inSynch", "sample 3 complete, size 20", "sample 4 complete, size 20",
            # sample 5: frame 2 before frame 1; sample 6 follows the id of frame 1
            "Illegal frame id id", "Illegal sample id when in synch",
            "inSynch", "sample 6 complete, size 20",
            "Illegal frame id gt num fames"])

    def test_limit_and_increment_options_after_the_positional_words(self):
        running = self.start(HOST, str(self.port), "-i", "3", "-l12abc")
        self.send_stream("-n", "10", "-f", "4", "-p", "8", "--first-id", "3", "-i", "3")
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, without_timing(lines), err), (0, [
            self.binding, "Enter receive loop", "inSynch", "sample 3 complete, size 32",
            "sample 6 complete, size 32", "sample 9 complete, size 32"], ""))

    def test_limit_abc_means_no_limit(self):
        running = self.start("-l", "abc", HOST, str(self.port))
        self.send_stream("-n", "40", "-p", "0")
        send([STOP], HOST, self.port)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(without_timing(lines)[2:],
                         ["inSynch"] + [f"sample {i} complete, size 0" for i in range(1, 41)] +
                         ["Illegal frame id gt num fames"])

    def test_negative_limit_ends_after_the_first_accepted_frame(self):
        running = self.start("-l", "-3", HOST, str(self.port))
        send([tervi(7, 1, 2), tervi(8, 1, 2, b"abcd")], HOST, self.port)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, lines, err), (0, [
            self.binding, "Enter receive loop", "Illegal sample id when not in synch",
            "inSynch"], ""))

    def test_verbose_lines(self):
        running = self.start("-v", HOST, str(self.port))
        payload = bytes(range(1, 17))
        send([tervi(1, 1, 1, payload, topic=-2),
              # longer than the buffer: cut to 8800 bytes, last word beyond it
              tervi(2, 1, 1, bytes(9000 - 32)),
              b"", STOP], HOST, self.port)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(without_timing(lines)[2:], [
            "Received 48 bytes Payload 16 topic -2 frame_id 1 sample_id 1 "
            "4030201, 8070605, ... 100f0e0d",
            "inSynch", "sample 1 complete, size 16",
            # longer than the buffer: cut to 8800 bytes, its last word beyond the buffer
            "Received 8800 bytes Payload 8968 topic 1 frame_id 1 sample_id 2 0, 0, ... "
            "beyond-buffer",
            "sample 2 complete, size 8968",
            # the empty datagram is read with the header the one before left in the buffer
            "Received 0 bytes Payload 8968 topic 1 frame_id 1 sample_id 2 0, 0, ... beyond-buffer",
            "Illegal sample id when in synch",
            "Received 32 bytes Payload 0 topic 1 frame_id 2 sample_id 0 0, 0, ... 0",
            "Illegal frame id gt num fames"])


# glibc's BUFSIZ: stdio gives a stream that is no terminal a buffer of its file's block size,
# at most this.
BUFSIZ = 8192
# Refused by the frame order, whatever came before: each gives the same line.
OUT_OF_ORDER = tervi(0, 2, 2)
OUT_OF_ORDER_LINE = "Illegal frame id id\n"


def stdio_buffer_size(fd):
    return min(BUFSIZ, os.fstat(fd).st_blksize)


def lines_worth_one_and_a_half(stdio_buffer):
    """How many such datagrams give lines worth one and a half stdio buffers; a stock host's
    receive buffer holds them all at once."""
    return 3 * stdio_buffer // 2 // len(OUT_OF_ORDER_LINE)


class UnfinishedOutput(zenkatest.TestCase):
    def setUp(self):
        self.port = free_udp_port()
        self.binding = (f"Binding to port {self.port} on host {HOST} "
                        "(multicast_group not specified)\n")

    def test_kill_loses_no_more_than_stdio_holds(self):
        running = zenkatest.Running([VELLOKAR, HOST, str(self.port)])
        self.addCleanup(running.kill)
        wait_bound(running.proc, self.port)
        stdio_buffer = stdio_buffer_size(running.proc.stdout.fileno())
        # At least one buffer's worth is written by the kill.
        count = lines_worth_one_and_a_half(stdio_buffer)
        send([OUT_OF_ORDER] * count, HOST, self.port)
        wait_idle(running.proc, self.port)
        running.proc.send_signal(signal.SIGTERM)
        running.finish(HUNG_AFTER)
        out, err = running.text("out").encode(), running.text("err").encode()
        expected = (self.binding + "Enter receive loop\n" + OUT_OF_ORDER_LINE * count).encode()
        self.assertEqual((running.proc.returncode, err), (-signal.SIGTERM, b""))
        self.assertEqual(out, expected[:len(out)])
        self.assertLessEqual(len(expected) - len(out), stdio_buffer,
                             f"{len(out)} of {len(expected)} bytes written")

    def test_receive_error_keeps_its_text_when_standard_output_fails(self):
        # LeakSanitizer cannot stop the process's threads under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        with open("/dev/full", "wb") as full:
            # Lines that stdio must try to write, and fail, before strace fails the receive
            # that follows them.
            count = lines_worth_one_and_a_half(stdio_buffer_size(full.fileno()))
            proc = subprocess.Popen(
                ["strace", "-o", "/dev/null", "-e", "trace=recvfrom",
                 "-e", f"inject=recvfrom:error=ENOMEM:when={count + 1}",
                 VELLOKAR, HOST, str(self.port)],
                stdout=full, stderr=subprocess.PIPE, env=env)
        self.addCleanup(lambda: (proc.kill(), proc.communicate()))
        wait_bound(proc, self.port)
        send([OUT_OF_ORDER] * count, HOST, self.port)
        _, err = proc.communicate(timeout=HUNG_AFTER)
        self.assertEqual((proc.returncode, err),
                         (1, b"ERROR in recvfrom: Cannot allocate memory\n"))


class BindFailure(zenkatest.TestCase):
    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind((HOST, 0))
            port = taken.getsockname()[1]
            result = run([VELLOKAR, HOST, str(port)])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (
            1, f"Binding to port {port} on host {HOST} (multicast_group not specified)\n",
            "ERROR on binding: Address already in use\n"))


if __name__ == "__main__":
    unittest.main()
