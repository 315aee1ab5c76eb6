#!/usr/bin/env python3
"""Checks the benchmark budgets that are exact counts against a build, so that a
change that breaks one fails the test run: callgrind's count of a whole
simulated upgrade (rwdemo), the DOS executable's per-byte work and per-word cost
(doscount.py, in an emulator) and its resident size (its MZ header). The budgets
are report.py's; the timed figures stay in bench/run.

  budgets.py --build BUILD [--exe RWFLASH.EXE]

BUILD is a build tree with rwdemo and the DOS build; --exe replaces the
executable whose header and code are measured. Prints one line per budget.
Exits 0 when all are met, 1 naming each broken one, 77 (skipped) when valgrind
or the emulator module (Debian's python3-unicorn) is missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402  (the budgets and the readers of bench/run's table)

SKIP = 77
# Debian's python3, which has the emulator module, whatever python3 is first on
# the path (as in bench/run).
DEBIAN_PYTHON = "/usr/bin/python3"


def upgrade_instructions(build, work):
    """callgrind's count of a whole RWFLASH_PACE=0 rwdemo run, start-up included;
    the run must end in a successful upgrade, or the count means nothing."""
    out = os.path.join(work, "callgrind.upgrade")
    log = os.path.join(work, "valgrind.log")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--log-file=" + log,
                          os.path.join(build, "rwdemo")],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         env=dict(os.environ, RWFLASH_PACE="0", RWFLASH_SIM="2=cdrw"))
    if run.returncode != 0 or "New firmware upgrade successfully." not in run.stderr:
        report.fail("the counted upgrade did not succeed (exit %d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    return report.callgrind_total(out)


def dos_counts(build, exe):
    run = subprocess.run([DEBIAN_PYTHON, os.path.join(HERE, "doscount.py"),
                          "--elf", os.path.join(build, "platform", "dos", "RWFLASH.elf"), "--exe", exe,
                          "--package", os.path.join(build, "dos", "RWDEMO.EXE")],
                         capture_output=True, text=True)
    if run.returncode != 0:
        report.fail("doscount.py failed:\n" + run.stderr)
    return json.loads(run.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--exe")
    a = ap.parse_args()
    exe = a.exe or os.path.join(a.build, "dos", "RWFLASH.EXE")
    has_unicorn = subprocess.run([DEBIAN_PYTHON, "-c", "import unicorn"], capture_output=True).returncode == 0
    if shutil.which("valgrind") is None or not has_unicorn:
        print("skipped: valgrind or python3-unicorn is not installed")
        return SKIP

    with tempfile.TemporaryDirectory() as work:
        upgrade = upgrade_instructions(a.build, work)
    d = dos_counts(a.build, exe)
    per_byte = d["data_out_instructions"] + d["checksum_instructions"] + d["locator_instructions"]
    resident = report.mz_header(exe)["resident"]
    checks = [
        ("whole simulated upgrade (rwdemo), instructions", upgrade, report.UPGRADE_LIMIT),
        ("DOS: one upgrade's per-byte work, instructions", per_byte, report.DOS_PER_BYTE_LIMIT),
        ("DOS: instructions per word, data in", d["data_in_instructions"] / d["data_in_words"],
         report.DOS_PER_WORD_LIMIT),
        ("DOS: instructions per word, data out", d["data_out_instructions"] / d["data_out_words"],
         report.DOS_PER_WORD_LIMIT),
        ("DOS: resident bytes (PSP + image + min alloc)", resident, report.RESIDENT_LIMIT),
    ]
    broken = 0
    for name, value, limit in checks:
        met = value <= limit
        broken += not met
        shown = "{:,.2f}".format(value) if isinstance(value, float) else "{:,}".format(value)
        print("%-6s %s: %s (budget %s)" % ("ok" if met else "BROKEN", name, shown, "{:,.0f}".format(limit)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
