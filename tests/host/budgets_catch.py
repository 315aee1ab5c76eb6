#!/usr/bin/env python3
"""bench/budgets.py must fail on a broken budget, and name it alone: here
RWFLASH.EXE with a header that asks DOS for one paragraph more than the
resident budget allows, its code unchanged.

  budgets_catch.py SOURCE BUILD
"""
import os
import struct
import subprocess
import sys
import tempfile

MIN_ALLOC_FIELD = 10            # the MZ header's minimum allocation, in paragraphs


def main():
    source, build = sys.argv[1:]
    sys.path.insert(0, os.path.join(source, "bench"))
    import report
    with open(os.path.join(build, "dos", "RWFLASH.EXE"), "rb") as f:
        exe = bytearray(f.read())
    h = report.mz_header(os.path.join(build, "dos", "RWFLASH.EXE"))
    over = h["min_alloc"] + (report.RESIDENT_LIMIT - h["resident"]) // 16 + 1
    struct.pack_into("<H", exe, MIN_ALLOC_FIELD, over)
    with tempfile.TemporaryDirectory() as work:
        fixture = os.path.join(work, "RWFLASH.EXE")
        with open(fixture, "wb") as f:
            f.write(exe)
        run = subprocess.run([sys.executable, os.path.join(source, "bench", "budgets.py"), "--build", build,
                              "--exe", fixture], capture_output=True, text=True)
    print(run.stdout + run.stderr, end="")
    if run.returncode == 77:
        return 77
    lines = run.stdout.splitlines()
    broken = [line for line in lines if line.startswith("BROKEN")]
    if run.returncode != 1 or len(lines) != 5 or len(broken) != 1 or "resident" not in broken[0]:
        print("FAIL: a resident size over the budget must fail the budgets, and only that one")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
