#!/usr/bin/env python3
"""Splits each target's sources into batches compiled as one unit, and writes the batch files.

Input (argv[1]): lines "<target>\t<output dir>\t<file>;<file>;..." with absolute paths, the files
of one target in path order. argv[2]: the checkout root, argv[3]: the most files per batch.
Output (stdout): lines "<target>\t<batch file>\t<file>|<file>|..." for every batch of two or more.

Files of one batch must not define the same file-local name: two "constexpr int kIconSize" in
anonymous namespaces of two files would be redefinitions in one unit. Names declared at the start
of a line (constants, types, free functions) are read from each file, and a file that shares one
with the batch so far starts the next batch. A name the scan misses
still fails the compile, and is then renamed in the source.
"""

import os
import re
import sys

DECLARATION = re.compile(
    r"^(?:template\s*<[^>]*>\s*)?"
    r"(?:(?:static|inline|constexpr|const|constinit|thread_local|extern)\s+)*"
    r"(?:(?:class|struct|union|enum(?:\s+class)?)\s+(?P<type>[A-Za-z_]\w*)(?!\s*;)"
    r"|using\s+(?P<alias>[A-Za-z_]\w*)\s*="
    r"|[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](?P<name>[A-Za-z_]\w*)\s*(?:\(|=|\{|\[|;))")
MACRO_LIKE = re.compile(r"^[A-Z0-9_]+$")
SKIP_WORDS = {"return", "if", "else", "for", "while", "switch", "case", "default", "public", "private",
              "protected", "operator", "main", "Q_OBJECT", "signals", "slots"}


def local_names(path):
    """Names declared at the start of a line: the code keeps namespace bodies unindented, so these
    are the file's own namespace-scope names (a slight over-count only makes batches smaller)."""
    names = set()
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return names
    for line in lines:
        if not line or line[0].isspace() or line.startswith(("#", "//", "}", "{", "/*", "*")):
            continue
        if line.startswith(("namespace", "using namespace")) or (line.startswith("using") and "=" not in line):
            continue  # namespaces reopen, and using-declarations may repeat
        match = DECLARATION.match(line)
        if not match:
            continue
        name = match.group("type") or match.group("alias") or match.group("name")
        if name and name not in SKIP_WORDS and not MACRO_LIKE.match(name):
            names.add(name)
    return names


def main():
    manifest, root, most = sys.argv[1], sys.argv[2], int(sys.argv[3])
    out = []
    for line in open(manifest, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        target, folder, files = line.split("\t")
        batches = []
        current, seen = [], set()
        for path in files.split(";"):
            names = local_names(path)
            if current and (len(current) >= most or names & seen):
                batches.append(current)
                current, seen = [], set()
            current.append(path)
            seen |= names
        if current:
            batches.append(current)
        index = 0
        for batch in batches:
            if len(batch) < 2:
                continue
            text = f"// Generated: one batch of {target}'s sources.\n" + "".join(
                f'#include "{os.path.relpath(path, root)}"\n' for path in batch)
            unity = os.path.join(folder, f"{target}_{index}.cpp")
            index += 1
            os.makedirs(folder, exist_ok=True)
            try:
                unchanged = open(unity, encoding="utf-8").read() == text
            except OSError:
                unchanged = False
            if not unchanged:
                with open(unity, "w", encoding="utf-8") as handle:
                    handle.write(text)
            out.append(f"{target}\t{unity}\t{'|'.join(batch)}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
