#!/usr/bin/env python3
"""vellokar (without -v) against a bare recvfrom loop with the same socket options, on loopback.

For each datagram size both receivers are fed by the Tervi sender (sendmmsg batches of a
valid stream, one frame per sample, so vellokar prints one sample line per datagram, to a
file). The two are measured side by side, in alternation at the same rates:
  - the highest paced rate at which every datagram arrives (a search between bounds),
  - CPU time per datagram (user + system, from the receiver's rusage) at one rate both take,
  - whether 100 000 datagrams/s of 8800 bytes arrive without loss.
Usage: bench/vellokar/run.py [BUILD_DIR]   (the build needs the tests: terviSender)
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
VELLOKAR = os.path.join(BUILD, "standaloneTools", "vellokar", "vellokar")
BARE = os.path.join(BUILD, "bench", "vellokar", "bareRecvLoop")
SENDER = os.path.join(BUILD, "tests", "terviSender")
HOST = "127.0.0.1"
HEADER = 32
SECONDS_PER_TRIAL = 0.6


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def bound(port):
    with open("/proc/net/udp") as table:
        next(table)
        return any(int(line.split()[1].split(":")[1], 16) == port for line in table)


def trial(kind, size, rate, count):
    """Sends `count` datagrams of `size` bytes at `rate`/s; returns (no loss, CPU seconds)."""
    port = free_port()
    with tempfile.TemporaryFile() as out:
        if kind == "bare":
            args = [BARE, HOST, str(port), str(count)]
        else:
            args = [VELLOKAR, "-l", str(count), HOST, str(port)]
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        while not bound(port):
            time.sleep(0.005)
        subprocess.run([SENDER, HOST, str(port), "-n", str(count), "-f", "1",
                        "-p", str(size - HEADER), "-r", str(rate), "-b", "16"],
                       check=True, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 1.0
        status = None
        while time.monotonic() < deadline:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.01)
        else:
            proc.terminate()
            _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode()
    complete = os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    if kind == "vellokar" and "Illegal" in text:
        complete = False
    return complete, usage.ru_utime + usage.ru_stime


def highest_rates(size, low, high, steps):
    """The highest rate without loss of each receiver, searched side by side."""
    bounds = {"bare": [low, high], "vellokar": [low, high]}
    for _ in range(steps):
        for kind, (ok, bad) in bounds.items():
            rate = (ok + bad) // 2
            count = max(2000, int(rate * SECONDS_PER_TRIAL))
            # Two passes out of three: the machine is shared, one unlucky trial does not count.
            passes = sum(trial(kind, size, rate, count)[0] for _ in range(3))
            if passes >= 2:
                bounds[kind][0] = rate
            else:
                bounds[kind][1] = rate
    return bounds["bare"][0], bounds["vellokar"][0]


def cpu_per_datagram(size, rate, count, rounds=3):
    """Median CPU time per datagram of each receiver in microseconds, at the same rate."""
    times = {"bare": [], "vellokar": []}
    for _ in range(rounds):
        for kind in times:
            complete, cpu = trial(kind, size, rate, count)
            times[kind].append(cpu / count * 1e6)
    return {kind: sorted(values)[len(values) // 2] for kind, values in times.items()}


def main():
    for program in (VELLOKAR, BARE, SENDER):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build the project with tests and benchmarks")
    print(f"{'bytes':>6} {'bare max/s':>11} {'vellokar max/s':>15} {'ratio':>6}"
          f" {'at rate/s':>10} {'bare us/dgram':>14} {'vellokar us/dgram':>18} {'ratio':>6}")
    for size, high in ((64, 1_000_000), (1500, 800_000), (8800, 400_000)):
        bare, vellokar = highest_rates(size, 1000, high, steps=8)
        rate = max(1000, min(bare, vellokar) // 2)
        cpu = cpu_per_datagram(size, rate, max(20000, int(rate * 1.0)))
        print(f"{size:>6} {bare:>11} {vellokar:>15} {vellokar / bare:>6.2f}"
              f" {rate:>10} {cpu['bare']:>14.3f} {cpu['vellokar']:>18.3f}"
              f" {cpu['vellokar'] / cpu['bare']:>6.2f}", flush=True)
    results = {kind: trial(kind, 8800, 100_000, 300_000)[0] for kind in ("bare", "vellokar")}
    print("300000 datagrams of 8800 bytes at 100000/s without loss: "
          + ", ".join(f"{kind} {'yes' if ok else 'NO'}" for kind, ok in results.items()))


if __name__ == "__main__":
    main()
