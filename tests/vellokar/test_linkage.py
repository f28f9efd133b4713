"""vellokar's binary: it needs no shared library beyond the C and C++ runtimes."""

import re
import subprocess
import unittest

from vellokarsupport import HUNG_AFTER, VELLOKAR
import zenkatest

# The C library and the C++ runtime, with the parts of them the toolchain links on its own.
RUNTIMES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"}
# A sanitizer build adds its runtimes.
SANITIZER_RUNTIME = re.compile(r"lib(a|ub|t|l)san\.so\.\d+$")


class Linkage(zenkatest.TestCase):
    def test_only_the_c_and_cxx_runtimes_are_needed(self):
        dynamic = subprocess.run(["readelf", "--dynamic", VELLOKAR], capture_output=True,
                                 text=True, check=True, timeout=HUNG_AFTER).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
        self.assertIn("libc.so.6", needed)
        others = [name for name in needed
                  if name not in RUNTIMES and not SANITIZER_RUNTIME.match(name)]
        self.assertEqual(others, [])


if __name__ == "__main__":
    unittest.main()
