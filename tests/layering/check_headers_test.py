#!/usr/bin/env python3
"""Plants a header that builds only after another include and checks that scripts/check-headers
names it while a self-contained neighbour passes, that a remembered pass is checked again once
the header or a header it includes changes, and that another checkout of the same tree finds the
passes remembered by the first. Takes the build directory as its argument."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-headers")
BUILD_DIR = None


def write(root, rel, text):
    path = os.path.join(root, "src", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def check(root, cache, *headers):
    return subprocess.run([sys.executable, CHECKER, "--root", root, "--build", BUILD_DIR, "-j", "2",
                           "--cache", cache, *headers], capture_output=True, text=True)


class CheckHeadersTest(unittest.TestCase):
    def test_names_the_header_that_needs_an_earlier_include(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "core/wire/good.h", "#pragma once\n#include <QtGlobal>\nquint64 frameLength();\n")
            write(root, "core/wire/bad.h", "#pragma once\nquint64 frameLength();\n")
            result = check(root, os.path.join(root, "cache"), "core/wire/good.h", "core/wire/bad.h")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("core/wire/bad.h does not compile on its own", result.stdout)
            self.assertNotIn("core/wire/good.h does not compile", result.stdout)
            self.assertIn("2 headers, 1 failing", result.stdout)

    def test_a_remembered_pass_is_checked_again_when_what_it_reads_changes(self):
        with tempfile.TemporaryDirectory() as root:
            cache = os.path.join(root, "cache")
            write(root, "core/wire/length.h", "#pragma once\n#include <QtGlobal>\nusing Length = quint64;\n")
            write(root, "core/wire/frame.h", '#pragma once\n#include "core/wire/length.h"\nLength frameLength();\n')
            headers = ("core/wire/frame.h", "core/wire/length.h")
            self.assertIn("2 headers, 0 failing, 0 unchanged", check(root, cache, *headers).stdout)
            self.assertIn("2 headers, 0 failing, 2 unchanged", check(root, cache, *headers).stdout)
            # The included header loses its own include: both are compiled again, and both fail.
            write(root, "core/wire/length.h", "#pragma once\nusing Length = quint64;\n")
            result = check(root, cache, *headers)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("2 headers, 2 failing, 0 unchanged", result.stdout)
            # A failure is never remembered.
            self.assertIn("2 headers, 2 failing, 0 unchanged", check(root, cache, *headers).stdout)

    def test_a_second_checkout_of_the_same_tree_finds_the_first_ones_passes(self):
        with tempfile.TemporaryDirectory() as scratch:
            cache = os.path.join(scratch, "cache")
            first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
            write(first, "core/wire/length.h", "#pragma once\n#include <QtGlobal>\nusing Length = quint64;\n")
            write(first, "core/wire/frame.h", '#pragma once\n#include "core/wire/length.h"\nLength frameLength();\n')
            write(first, "core/wire/bad.h", "#pragma once\nquint64 frameLength();\n")
            headers = ("core/wire/frame.h", "core/wire/length.h", "core/wire/bad.h")
            self.assertIn("3 headers, 1 failing, 0 unchanged", check(first, cache, *headers).stdout)
            shutil.copytree(first, second)
            self.assertIn("3 headers, 1 failing, 2 unchanged", check(second, cache, *headers).stdout)
            # A change in the second checkout checks again only what reads it, there and not in the first.
            write(second, "core/wire/length.h", "#pragma once\n#include <QtGlobal>\nusing Length = qint64;\n")
            self.assertIn("3 headers, 1 failing, 0 unchanged", check(second, cache, *headers).stdout)
            self.assertIn("3 headers, 1 failing, 2 unchanged", check(first, cache, *headers).stdout)
            self.assertIn("3 headers, 1 failing, 2 unchanged", check(second, cache, *headers).stdout)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
