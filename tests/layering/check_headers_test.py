#!/usr/bin/env python3
"""Plants a header that builds only after another include and checks that scripts/check-headers
names it while a self-contained neighbour passes. Takes the build directory as its argument."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-headers")
BUILD_DIR = None


class CheckHeadersTest(unittest.TestCase):
    def test_names_the_header_that_needs_an_earlier_include(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src", "core", "wire"))
            with open(os.path.join(root, "src", "core", "wire", "good.h"), "w") as f:
                f.write("#pragma once\n#include <QtGlobal>\nquint64 frameLength();\n")
            with open(os.path.join(root, "src", "core", "wire", "bad.h"), "w") as f:
                f.write("#pragma once\nquint64 frameLength();\n")
            result = subprocess.run(
                [sys.executable, CHECKER, "--root", root, "--build", BUILD_DIR, "-j", "2",
                 "core/wire/good.h", "core/wire/bad.h"], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("core/wire/bad.h does not compile on its own", result.stdout)
            self.assertNotIn("core/wire/good.h does not compile", result.stdout)
            self.assertIn("2 headers, 1 failing", result.stdout)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
