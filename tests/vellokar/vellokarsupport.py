"""Helpers of the vellokar process tests: Tervi datagrams, ports, readiness, sample lines."""

import re
import socket
import struct
import time

import zenkatest

VELLOKAR = zenkatest.tool("vellokar")
SENDER = zenkatest.test_program("terviSender")


def tervi(sample_id, frame_id, num_frames, payload=b"", topic=1, payload_size=None):
    """One Tervi datagram: the 32-byte big-endian header, then the payload."""
    size = len(payload) if payload_size is None else payload_size
    return struct.pack(">i8xI8xHHH2x", topic, sample_id, frame_id, num_frames, size) + payload


# Frame 2 of a one-frame sample: the tool ends at once, writing out what it printed before.
STOP = tervi(0, 2, 1)


def send(datagrams, host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for datagram in datagrams:
            s.sendto(datagram, (host, port))


def free_udp_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def bound_udp_sockets(port):
    """How many UDP sockets of this network namespace are bound to the port."""
    count = 0
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            local = line.split()[1]
            if int(local.split(":")[1], 16) == port:
                count += 1
    return count


def wait_bound(running, port, count=1, timeout=10):
    """Waits until `count` sockets are bound to the port (the tool is then receiving)."""
    deadline = time.monotonic() + timeout
    while bound_udp_sockets(port) < count:
        if running.proc.poll() is not None:
            raise AssertionError(f"vellokar ended first: {running.finish()!r}")
        if time.monotonic() > deadline:
            raise AssertionError(f"port {port} not bound within {timeout} s")
        time.sleep(0.01)


SAMPLE_LINE = re.compile(r"sample (\d+) complete, size (-?\d+) delta is (-?\d+) (\S+)$")


def without_timing(lines):
    """The lines with each sample line's elapsed time and rate checked and cut off.

    The rate must be the mean since the loop began: 1 / (elapsed / samples so far).
    """
    samples = 0
    result = []
    for line in lines:
        match = SAMPLE_LINE.match(line)
        if not match:
            result.append(line)
            continue
        samples += 1
        elapsed = int(match.group(3))
        rate = "inf" if elapsed == 0 else "%g" % (1 / (elapsed / samples))
        if match.group(4) != rate:
            raise AssertionError(f"rate {match.group(4)} after {samples} samples in {elapsed} s")
        if not 0 <= elapsed <= 60:
            raise AssertionError(f"elapsed time {elapsed} s in {line!r}")
        result.append(f"sample {match.group(1)} complete, size {match.group(2)}")
    return result
