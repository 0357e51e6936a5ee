#!/usr/bin/env python3
"""Fails when a compile line of the build defines a macro whose value holds the checkout's or the
build's absolute path: such a unit differs between clones, so the compiler cache cannot serve a
second clone. Tests find their folders through the environment (tests/support/test_paths.h).

Usage: check_compile_lines.py <build dir> <source dir>
"""

import json
import os
import re
import shlex
import sys

build_dir, source_dir = (os.path.realpath(p) for p in sys.argv[1:3])
with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as handle:
    commands = json.load(handle)
offenders = []
for entry in commands:
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    for i, arg in enumerate(args):
        value = args[i + 1] if arg == "-D" and i + 1 < len(args) else arg[2:] if arg.startswith("-D") else None
        if value and (source_dir in value or build_dir in value):
            offenders.append("%s: -D%s" % (os.path.relpath(entry["file"], build_dir), value))
for line in sorted(set(offenders)):
    print(line)
print("%d compile lines, %d definitions with an absolute path" % (len(commands), len(set(offenders))))
sys.exit(1 if offenders else 0)
