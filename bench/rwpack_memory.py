#!/usr/bin/env python3
"""Peak heap of rwpack build and inspect on a package whose program is a sparse
256 MB file, counted by valgrind's massif (exact, whatever the machine's load).

  rwpack_memory.py RWPACK DIR

Writes its files in DIR and removes them; prints one JSON object.
"""
import json
import os
import re
import subprocess
import sys

PROGRAM_BYTES = 256 << 20
SNAPSHOT = re.compile(r"^mem_heap_B=(\d+)\nmem_heap_extra_B=(\d+)$", re.M)


def peak_heap(massif_out):
    with open(massif_out) as f:
        return max(int(a) + int(b) for a, b in SNAPSHOT.findall(f.read()))


def main():
    rwpack, d = sys.argv[1:]
    program, firmware, package, out = (os.path.join(d, n) for n in ("program", "fw.bin", "package", "massif.out"))
    with open(program, "wb") as f:
        f.truncate(PROGRAM_BYTES)
    subprocess.run([rwpack, "sample", "-o", firmware], check=True, stdout=subprocess.DEVNULL)
    figures = {}
    try:
        for name, args in (("build", ["build", program, firmware, "-o", package]), ("inspect", ["inspect", package])):
            subprocess.run(["valgrind", "--tool=massif", "--massif-out-file=" + out, rwpack] + args, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            figures[name + "_peak_heap"] = peak_heap(out)
        figures["package_bytes"] = os.path.getsize(package)
    finally:
        for path in (program, firmware, package, out):
            if os.path.exists(path):
                os.remove(path)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
