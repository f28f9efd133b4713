#!/usr/bin/env python3
"""vellokar (without -v) against a bare recvfrom loop with the same socket options.

Each trial sends two like streams at the same time, one to each receiver on loopback (in a
private network namespace), from two Tervi senders (sendmmsg batches of a valid stream, one
frame per sample, so vellokar prints one sample line per datagram, to a file): every trial
measures the two side by side, under the same load of the machine. For 64, 1500
and 8800-byte datagrams it climbs a ladder of rates and reports
  - the highest rate at which every datagram reached each receiver (in two trials of three;
    the rate is the one the sender reached, lower than asked when it is the bottleneck),
  - CPU time per datagram (user + system, from each receiver's rusage) at half the lower of
    the two,
  - the datagrams each receiver takes per CPU second when its sender outruns it (the
    sustainable rate, free of wake-ups and of preemption by other programs), and its ratio
    again for samples of 8 frames (one sample line per 8 datagrams),
and whether 100 000 datagrams/s of 8800 bytes arrive without loss. Receivers and senders
run pinned to CPUs 4 to 7.
The receivers run at normal priority: a real-time one would preempt the senders and take
their CPU, so that the senders, not the receivers, would set the highest rate.
Usage: bench/vellokar/run.py [BUILD_DIR]   (the build needs the tests: terviSender)
"""

import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
VELLOKAR = os.path.join(BUILD, "standaloneTools", "vellokar", "vellokar")
BARE = os.path.join(BUILD, "bench", "vellokar", "bareRecvLoop")
SENDER = os.path.join(BUILD, "tests", "terviSender")
HOST = "127.0.0.1"
PORT = 47100
HEADER = 32
SECONDS_PER_TRIAL = 0.6
KINDS = ("bare", "vellokar")


def bound_sockets(port):
    with open("/proc/net/udp") as table:
        next(table)
        return sum(int(line.split()[1].split(":")[1], 16) == port for line in table)


def pinned_cpus(swap):
    """{kind: (receiver CPU, sender CPU)}: each on a CPU of its own (the kernel's receive path
    of a loopback datagram runs on its sender's CPU). The CPUs of a shared host differ in
    speed, so the receivers swap them from run to run and every figure pairs a run with its
    swapped twin."""
    pairs = (("4", "6"), ("5", "7"))
    return dict(zip(KINDS, pairs[::-1] if swap else pairs))


def trial(size, rate, count, swap=False):
    """Two like streams of `count` datagrams of `size` bytes at `rate`/s, one to each receiver
    on a port of its own, sent at the same time.

    Returns ({kind: (every datagram arrived, CPU seconds)}, lower rate the senders reached).
    """
    ports = {"bare": PORT, "vellokar": PORT + 1}
    args = {"bare": [BARE, HOST, str(ports["bare"]), str(count)],
            "vellokar": [VELLOKAR, "-l", str(count), HOST, str(ports["vellokar"])]}
    cpus = pinned_cpus(swap)
    outs = {kind: tempfile.TemporaryFile() for kind in KINDS}
    procs = {kind: subprocess.Popen(["taskset", "-c", cpus[kind][0]] + args[kind],
                                    stdout=outs[kind], stderr=subprocess.STDOUT)
             for kind in KINDS}
    for kind in KINDS:
        while bound_sockets(ports[kind]) < 1:
            time.sleep(0.005)
    senders = [subprocess.Popen(["taskset", "-c", cpus[kind][1], SENDER, HOST,
                                 str(ports[kind]), "-n", str(count), "-f", "1",
                                 "-p", str(size - HEADER), "-r", str(rate), "-b", "16"],
                                stdout=subprocess.PIPE, text=True) for kind in KINDS]
    reached = []
    for sender in senders:
        words = sender.communicate()[0].split()
        reached.append(int(words[1]) / float(words[4]))
    results = {}
    deadline = time.monotonic() + 1.0
    for kind, proc in procs.items():
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                _, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        outs[kind].seek(0)
        text = outs[kind].read().decode()
        outs[kind].close()
        complete = proc.returncode == 0 and "Illegal" not in text
        results[kind] = (complete, usage.ru_utime + usage.ru_stime)
    return results, min(reached)


def socket_drops(port):
    """Datagrams the kernel dropped for the socket bound to the port (its buffer was full)."""
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[-1])
    raise AssertionError(f"no socket on port {port}")


def saturated_throughput(size, count, swap=False, frames=1):
    """Datagrams each receiver takes per CPU second when its sender outruns it.

    Both receivers are then never idle, so the figure is the rate each can sustain, free of
    the wake-ups of a paced stream and of the time other programs take from them. What a
    receiver took is what was sent less what the kernel dropped for its socket.
    """
    ports = {"bare": PORT, "vellokar": PORT + 1}
    args = {"bare": [BARE, HOST, str(ports["bare"]), str(10**12)],
            "vellokar": [VELLOKAR, HOST, str(ports["vellokar"])]}
    cpus = pinned_cpus(swap)
    procs = {kind: subprocess.Popen(["taskset", "-c", cpus[kind][0]] + args[kind],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
             for kind in KINDS}
    for kind in KINDS:
        while bound_sockets(ports[kind]) < 1:
            time.sleep(0.005)
    senders = [subprocess.Popen(["taskset", "-c", cpus[kind][1], SENDER, HOST,
                                 str(ports[kind]), "-n", str(count // frames), "-f", str(frames),
                                 "-p", str(size - HEADER), "-b", "64"],
                                stdout=subprocess.DEVNULL) for kind in KINDS]
    for sender in senders:
        sender.wait()
    time.sleep(0.5)
    received = {kind: count // frames * frames - socket_drops(ports[kind]) for kind in KINDS}
    throughput = {}
    for kind, proc in procs.items():
        proc.kill()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        throughput[kind] = received[kind] / (usage.ru_utime + usage.ru_stime)
    return throughput


def highest_rates(size, start):
    """Climbs rates by 15 % until neither receiver takes two trials of three, or the senders
    fall behind the asked rate."""
    best = {kind: 0.0 for kind in KINDS}
    rate = start
    while True:
        count = max(5000, int(rate * SECONDS_PER_TRIAL))
        trials = [trial(size, rate, count, swap=i % 2 == 1) for i in range(3)]
        passing = [kind for kind in KINDS if sum(t[0][kind][0] for t in trials) >= 2]
        for kind in passing:
            best[kind] = max(best[kind], min(reached for _, reached in trials))
        if not passing:
            return best
        # Once the senders can no longer reach the asked rate, asking more measures nothing.
        if min(reached for _, reached in trials) < 0.8 * rate:
            return best
        rate = int(rate * 1.15)


def paired(measure, pairs=3):
    """{kind: value} over pairs of runs on swapped CPUs: each pair's mean, then the median."""
    means = []
    for _ in range(pairs):
        runs = [measure(False), measure(True)]
        means.append({kind: (runs[0][kind] + runs[1][kind]) / 2 for kind in KINDS})
    return {kind: sorted(m[kind] for m in means)[len(means) // 2] for kind in KINDS}


def cpu_per_datagram(size, rate, count):
    """CPU time per datagram of each receiver in microseconds, at the same rate."""
    def measure(swap):
        results, _ = trial(size, rate, count, swap)
        return {kind: results[kind][1] / count * 1e6 for kind in KINDS}
    return paired(measure)


def main():
    if os.environ.get("ZENKA_IN_NETNS") != "1":
        # Fixed ports, and nothing of the machine's own traffic on this loopback.
        os.execv(os.path.join(ROOT, "scripts", "netns-run"),
                 ["netns-run", sys.executable, os.path.abspath(__file__), BUILD])
    for program in (VELLOKAR, BARE, SENDER):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build the project with tests and benchmarks")
    print(f"{'bytes':>6} {'bare max/s':>11} {'vellokar max/s':>15} {'ratio':>6}"
          f" {'at rate/s':>10} {'bare us/dgram':>14} {'vellokar us/dgram':>18} {'ratio':>6}"
          f" {'bare dgram/cpu-s':>17} {'vellokar dgram/cpu-s':>21} {'ratio':>6}"
          f" {'ratio, 8 frames/sample':>23}", flush=True)
    for size, start in ((64, 60_000), (1500, 40_000), (8800, 20_000)):
        best = highest_rates(size, start)
        rate = max(1000, int(min(best.values())) // 2)
        cpu = cpu_per_datagram(size, rate, max(20000, rate))
        sat = paired(lambda swap: saturated_throughput(size, 300_000, swap))
        sat8 = paired(lambda swap: saturated_throughput(size, 300_000, swap, frames=8))
        print(f"{size:>6} {best['bare']:>11.0f} {best['vellokar']:>15.0f}"
              f" {best['vellokar'] / max(best['bare'], 1):>6.2f} {rate:>10}"
              f" {cpu['bare']:>14.3f} {cpu['vellokar']:>18.3f}"
              f" {cpu['vellokar'] / cpu['bare']:>6.2f}"
              f" {sat['bare']:>17.0f} {sat['vellokar']:>21.0f}"
              f" {sat['vellokar'] / sat['bare']:>6.2f}"
              f" {sat8['vellokar'] / sat8['bare']:>23.2f}", flush=True)
    passes = {kind: 0 for kind in KINDS}
    for i in range(4):
        results, reached = trial(8800, 100_000, 300_000, swap=i % 2 == 1)
        for kind in KINDS:
            passes[kind] += results[kind][0]
    print(f"300000 datagrams of 8800 bytes at 100000/s (reached {reached:.0f}/s), trials of 4"
          " without loss: " + ", ".join(f"{kind} {passes[kind]}" for kind in KINDS))


if __name__ == "__main__":
    main()
