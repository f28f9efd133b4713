"""Helpers of the vellokar process tests: Tervi datagrams, ports, readiness, sample lines."""

import re
import socket
import struct
import time

import zenkatest

VELLOKAR = zenkatest.tool("vellokar")
SENDER = zenkatest.test_program("terviSender")

# Seconds after which a run that should end, or a wait for the tool, counts as hung. Good runs
# take a small fraction of that even under sanitizers on a loaded machine; what it rules out
# is a run that never ends. The ctest TIMEOUT of each script outlasts all its bounds added up.
HUNG_AFTER = 10

# The tool cannot have run longer than the script that started it, however slow the machine.
SCRIPT_START = time.monotonic()


def tervi(sample_id, frame_id, num_frames, payload=b"", topic=1, payload_size=None):
    """One Tervi datagram: the 32-byte big-endian header, then the payload."""
    size = len(payload) if payload_size is None else payload_size
    return struct.pack(">i8xI8xHHH2x", topic, sample_id, frame_id, num_frames, size) + payload


# Frame 2 of a one-frame sample: the tool ends at once, writing out what it printed before.
STOP = tervi(0, 2, 1)


def run(args, **kwargs):
    """Runs a program to its end; returns the CompletedProcess with text stdout and stderr."""
    return zenkatest.run(args, timeout=HUNG_AFTER, **kwargs)


def send(datagrams, host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for datagram in datagrams:
            s.sendto(datagram, (host, port))


def free_udp_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def udp_sockets(port):
    """The bytes queued on each UDP socket of this network namespace bound to the port."""
    sockets = []
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                sockets.append(int(fields[4].split(":")[1], 16))
    return sockets


def wait_until(condition, proc, what, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if proc.poll() is not None:
            # What it wrote is in the failed test's report.
            raise AssertionError(f"vellokar ended before {what}: status {proc.returncode}")
        if time.monotonic() > deadline:
            raise AssertionError(f"not {what} within {timeout} s")
        time.sleep(0.01)


def wait_bound(proc, port, count=1, timeout=HUNG_AFTER):
    """Waits until `count` sockets are bound to the port (the tool is then receiving)."""
    wait_until(lambda: len(udp_sockets(port)) >= count, proc, f"port {port} was bound", timeout)


# The number of recvfrom on x86-64, as /proc/PID/syscall shows a call that blocks.
RECVFROM = 45


def wait_idle(proc, port, timeout=HUNG_AFTER):
    """Waits until the tool has taken every datagram queued for it and is blocked in the next
    receive: every datagram sent before has then been dealt with in full."""
    def idle():
        with open(f"/proc/{proc.pid}/syscall") as call:
            blocked = call.read().split()[0] == str(RECVFROM)
        return blocked and udp_sockets(port) == [0]
    wait_until(idle, proc, "idle", timeout)


SAMPLE_LINE = re.compile(r"sample (\d+) complete, size (-?\d+) delta is (-?\d+) (\S+)$")


def without_timing(lines):
    """The lines with each sample line's elapsed time and rate checked and cut off.

    The rate must be the mean since the loop began: 1 / (elapsed / samples so far), and the
    elapsed time whole seconds no longer than the script has run (one more, as a second may
    tick over between two readings of the clock).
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
        if not 0 <= elapsed <= time.monotonic() - SCRIPT_START + 1:
            raise AssertionError(f"elapsed time {elapsed} s in {line!r}")
        result.append(f"sample {match.group(1)} complete, size {match.group(2)}")
    return result
