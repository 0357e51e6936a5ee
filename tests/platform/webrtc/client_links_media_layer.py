#!/usr/bin/env python3
"""Checks that the client carries the media layer: the client binary holds the layer's loader (the
module's file and entry names that it loads on first use), the module sits where the client looks
for it, and GStreamer's WebRTC library is among the module's libraries.

Usage: client_links_media_layer.py <client binary> <media engine module>
"""

import os
import re
import subprocess
import sys

MODULE_NAME = "vantrel_media_engine"
ENTRY_NAME = "vantrelMediaEngine"
FOLDERS_UP = 6  # as far as the client looks up from its own folder for modules/
NEEDED = ["libgstwebrtc-1.0.so", "libgstsdp-1.0.so", "libgstreamer-1.0.so"]


def needed_libraries(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main(client, module):
    problems = []
    data = open(client, "rb").read()
    for name in (MODULE_NAME, ENTRY_NAME):
        if (name.encode() + b"\0") not in data:
            problems.append(f"the client binary does not hold the media layer's loader ({name})")

    client_dir = os.path.dirname(os.path.abspath(client))
    module_dir = os.path.dirname(os.path.abspath(module))
    searched = [client_dir]
    for _ in range(FOLDERS_UP - 1):
        searched.append(os.path.dirname(searched[-1]))
    if os.path.basename(module_dir) != "modules" or os.path.dirname(module_dir) not in searched:
        problems.append(f"the client does not find the module {module} from {client_dir}")

    needed = needed_libraries(module)
    for library in NEEDED:
        if not any(entry.startswith(library) for entry in needed):
            problems.append(f"{library} is not among the module's libraries: {', '.join(needed)}")

    for problem in problems:
        print(problem)
    if not problems:
        print("the client loads the media layer; its module links " + ", ".join(needed))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
