"""The harness itself: what a program it isolates can still reach."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import RUN_BASE, isolated, private_tmp


class HarnessTest(unittest.TestCase):
    def test_a_program_built_in_tmp_outside_the_checkout_still_runs(self):
        # A build folder of its own right below /tmp, as an out-of-tree build
        # of the benchmarks may be.
        build = tempfile.mkdtemp(prefix="bw-harness-build-", dir="/tmp")
        self.addCleanup(shutil.rmtree, build, True)
        program = os.path.join(build, "program")
        with open(program, "w") as f:
            f.write("#!/bin/sh\necho reached\n")
        os.chmod(program, 0o755)
        home = tempfile.mkdtemp(prefix="bw-harness-", dir=RUN_BASE)
        self.addCleanup(shutil.rmtree, home, True)

        done = subprocess.run(isolated([program], private_tmp(home)), capture_output=True,
                              text=True, timeout=20)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "reached\n", ""))


if __name__ == "__main__":
    unittest.main()
