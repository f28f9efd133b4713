"""vellokar in a private network namespace: multicast groups, fixed ports, host resolution."""

import subprocess
import unittest

import zenkatest
from vellokarsupport import (HUNG_AFTER, SENDER, STOP, VELLOKAR, run, send, tervi, wait_bound,
                             without_timing)

GROUP = "239.255.42.7"
JOIN_FAILS = "setsockopt(s,IPPROTO_IP, IP_ADD_MEMBERSHIP): Invalid argument\n"


class Multicast(zenkatest.TestCase):
    def test_two_receivers_on_one_group_and_port_both_receive(self):
        port = 47001
        receivers = []
        for host in ("127.0.0.1", "0.0.0.0"):
            running = zenkatest.Running([VELLOKAR, "-l", "30", "-g", GROUP, host, str(port)])
            self.addCleanup(running.kill)
            receivers.append((host, running))
        for _, running in receivers:
            wait_bound(running.proc, port, count=2)
        # Bound to the group: a datagram to a unicast address of the port does not arrive.
        send([STOP], "127.0.0.1", port)
        result = run([SENDER, GROUP, str(port), "-n", "10", "-f", "3"])
        self.assertEqual(result.returncode, 0, result.stderr)
        for host, running in receivers:
            status, lines, err = running.finish(HUNG_AFTER)
            self.assertEqual((status, without_timing(lines), err), (0, [
                f"Binding to port {port} on host {host} (multicast_group {GROUP})",
                "Enter receive loop", "inSynch"] +
                [f"sample {i} complete, size 300" for i in range(1, 11)], ""), host)

    def test_group_that_is_no_multicast_address_fails_the_join(self):
        for group in ("abc", "127.0.0.1", "239.1.2.300"):
            with self.subTest(group=group):
                result = run([VELLOKAR, "-g", group, "127.0.0.1", "47002"])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (
                    1, f"Binding to port 47002 on host 127.0.0.1 (multicast_group {group})\n",
                    JOIN_FAILS))

    def test_second_group_option_wins(self):
        result = run([VELLOKAR, "-g", GROUP, "127.0.0.1", "47003", "-g", "abc"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (
            1, "Binding to port 47003 on host 127.0.0.1 (multicast_group abc)\n", JOIN_FAILS))

    def test_host_of_no_local_interface_fails_the_join(self):
        result = run([VELLOKAR, "-g", GROUP, "192.0.2.1", "47004"])
        self.assertEqual((result.returncode, result.stderr), (
            1, "setsockopt(s,IPPROTO_IP, IP_ADD_MEMBERSHIP): No such device\n"))


class Ports(zenkatest.TestCase):
    def test_low_16_bits_of_the_port_are_bound(self):
        for text, bound in (("70000", 4464), ("-1", 65535)):
            with self.subTest(port=text):
                running = zenkatest.Running([VELLOKAR, "-l", "1", "--", "127.0.0.1", text])
                self.addCleanup(running.kill)
                wait_bound(running.proc, bound)
                send([tervi(1, 1, 1)], "127.0.0.1", bound)
                status, lines, err = running.finish(HUNG_AFTER)
                self.assertEqual((status, without_timing(lines), err), (0, [
                    f"Binding to port {text} on host 127.0.0.1 (multicast_group not specified)",
                    "Enter receive loop", "inSynch", "sample 1 complete, size 0"], ""))

    def test_any_address_receives_on_every_local_address(self):
        running = zenkatest.Running([VELLOKAR, "-l", "2", "0.0.0.0", "47005"])
        self.addCleanup(running.kill)
        wait_bound(running.proc, 47005)
        send([tervi(1, 1, 2)], "127.0.0.1", 47005)
        send([tervi(1, 2, 2)], "127.0.0.2", 47005)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, without_timing(lines)[2:], err),
                         (0, ["inSynch", "sample 1 complete, size 0"], ""))


class HostResolution(zenkatest.TestCase):
    def test_unresolvable_host_is_a_failure(self):
        result = run([VELLOKAR, "no-such-host.invalid", "47006"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (
            1,
            "Binding to port 47006 on host no-such-host.invalid (multicast_group not specified)\n",
            "ERROR, no such host as no-such-host.invalid\n"))

    def test_unresolvable_host_with_an_unwritable_standard_error(self):
        with open("/dev/full", "w") as full:
            result = subprocess.run([VELLOKAR, "no-such-host.invalid", "47006"],
                                    stdout=subprocess.PIPE, stderr=full, text=True, timeout=HUNG_AFTER)
        self.assertEqual((result.returncode, result.stdout), (
            1,
            "Binding to port 47006 on host no-such-host.invalid (multicast_group not specified)\n"))

    def test_host_name_resolves(self):
        running = zenkatest.Running([VELLOKAR, "-l", "1", "localhost", "47007"])
        self.addCleanup(running.kill)
        wait_bound(running.proc, 47007)
        send([tervi(0, 1, 1, b"xy")], "127.0.0.1", 47007)
        status, lines, err = running.finish(HUNG_AFTER)
        self.assertEqual((status, without_timing(lines)[2:], err),
                         (0, ["inSynch", "sample 0 complete, size 2"], ""))


if __name__ == "__main__":
    unittest.main()
