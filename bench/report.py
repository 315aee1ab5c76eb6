#!/usr/bin/env python3
"""Prints the benchmark table from what bench/run has gathered, and exits with 1,
naming each one, when a budget is broken.

  report.py --results DIR --source ROOT --exe RWFLASH.EXE [--commit ID]

DIR holds benchmarks.json (Google Benchmark, with median aggregates), for each
data phase callgrind.PHASE and words.PHASE (the words the phase moved while
callgrind counted), callgrind.upgrade (a whole simulated upgrade), dos.json
(doscount.py: the DOS executable's own instructions, run in an emulator) and
rwpack.json (rwpack_memory.py). The DOS sizes come from the executable's MZ header.
"""
import argparse
import json
import os
import platform
import re
import struct
import subprocess
import sys

PHASES = ("in", "out", "bare-in", "bare-out")

# Budgets: absolute figures, counted exactly, that a regression breaks.
OWN_PER_WORD_IN = 6.0          # the program's own instructions per word, host data in
OWN_PER_WORD_OUT = 5.0         # and data out
UPGRADE_LIMIT = 40e6           # instructions of a whole simulated upgrade (rwdemo)
DOS_PER_BYTE_LIMIT = 1.2e6     # DOS: data out + checksum + locator of one upgrade
DOS_PER_WORD_LIMIT = 8.0       # DOS: instructions per word of a whole data command
RESIDENT_LIMIT = 65536         # PSP + load image + minimum allocation, bytes
RWPACK_PEAK_HEAP = 1 << 20     # bytes: rwpack build or inspect of a package with a 256 MB program
# A ratio that can fail: the locator against memmem over the same reads.
LOCATOR_RATIO = 2.0

PSP_SIZE = 256                 # DOS puts the program segment prefix in front of the image


def fail(message):
    sys.exit("report.py: " + message)


def met(ok):
    return "yes" if ok else "**no**"


# ---- Google Benchmark ---------------------------------------------------------------

def medians(path):
    with open(path) as f:
        data = json.load(f)
    found = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            found[b["run_name"].split("/")[0]] = b
    return data["context"], found


def bench(found, name):
    if name not in found:
        fail("benchmarks.json has no median for " + name)
    return found[name]


def seconds(b, key):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b[key] * scale


# ---- callgrind ------------------------------------------------------------------------

ANNOTATE_LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*?):(.*?)(?: \[.*\])?$")
TOTALS_LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*100\.0%\)\s+PROGRAM TOTALS")
PROGRAM_DIRS = ("app", "atapi", "diag", "ide", "irq", "package")


def callgrind_costs(path, source):
    """Instructions counted, split into the program's own (the modules above
    platform/), the benchmark's own loop, and the machine's (the simulated PC
    and the host libraries it calls)."""
    # Run from the source tree, whose files callgrind_annotate names relative to it.
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", os.path.abspath(path)],
                         check=True, capture_output=True, text=True, cwd=source).stdout
    total = None
    split = {"program": 0, "bench": 0, "machine": 0}
    for line in out.splitlines():
        m = TOTALS_LINE.match(line)
        if m:
            total = int(m.group(1).replace(",", ""))
            continue
        m = ANNOTATE_LINE.match(line)
        if not m:
            continue
        count = int(m.group(1).replace(",", ""))
        where = m.group(2)
        if where.startswith(source + "/"):
            where = os.path.relpath(where, source)
        top = where.split("/")[0] if not where.startswith(("/", ".", "?")) else None
        if top in PROGRAM_DIRS:
            split["program"] += count
        elif top == "bench":
            split["bench"] += count
        else:
            split["machine"] += count
    if total is None:
        fail("no program totals in " + path)
    if sum(split.values()) != total:
        fail("the functions of %s do not add up to its total" % path)
    return total, split


def callgrind_total(path):
    """The instructions a whole callgrind run counted."""
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    fail("no total in " + path)


def words_moved(path):
    with open(path) as f:
        return int(f.read().split()[0])


# ---- the DOS executable ----------------------------------------------------------------

def mz_header(path):
    with open(path, "rb") as f:
        head = f.read(32)
    if len(head) < 28 or head[:2] != b"MZ":
        fail(path + " is no MZ executable")
    fields = struct.unpack("<13H", head[2:28])
    h = dict(zip(("last_page", "pages", "relocations", "header_paras", "min_alloc", "max_alloc",
                  "ss", "sp", "checksum", "ip", "cs", "reloc_table", "overlay"), fields))
    h["file_bytes"] = (h["pages"] - 1) * 512 + (h["last_page"] or 512)
    h["image"] = h["file_bytes"] - h["header_paras"] * 16
    h["resident"] = PSP_SIZE + h["image"] + h["min_alloc"] * 16
    return h


# ---- the table --------------------------------------------------------------------------

def fmt_int(n):
    return "{:,}".format(int(round(n)))


def fmt_rate(n):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if n >= scale:
            return "%.2f %s" % (n / scale, unit)
    return "%.2f" % n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--commit", default="unknown")
    a = ap.parse_args()
    source = os.path.realpath(a.source)

    context, found = medians(os.path.join(a.results, "benchmarks.json"))
    rows = []
    broken = []

    def row(figure, value, goal="", ok=None):
        rows.append((figure, value, goal, "" if ok is None else met(ok)))
        if ok is False:
            broken.append("%s: %s (budget %s)" % (figure, value, goal))

    # Data phases, Google Benchmark: words per CPU second, medians; the ratio is
    # the median of each repetition's ratio. Both sides pay the simulated port
    # access, so the ratio shows little: the budgets below are the counts.
    for phase, label, port in (("DataIn", "Data in", "plat_inw"), ("DataOut", "Data out", "plat_outw")):
        b = bench(found, phase)
        row("%s: transport, words/s" % label, fmt_rate(b["items_per_second"]))
        row("%s: bare %s loop, words/s" % (label, port), fmt_rate(b["bare_words_per_s"]))
        row("%s: transport / bare, time per word" % label, "%.3fx" % b["transport_over_bare"])

    # Data phases, callgrind: instructions per word, exact.
    cg = {}
    for phase in PHASES:
        total, split = callgrind_costs(os.path.join(a.results, "callgrind." + phase), source)
        cg[phase] = (total, split, words_moved(os.path.join(a.results, "words." + phase)))
    for phase, bare, label, limit in (("in", "bare-in", "Data in", OWN_PER_WORD_IN),
                                      ("out", "bare-out", "Data out", OWN_PER_WORD_OUT)):
        total, split, words = cg[phase]
        btotal, bsplit, bwords = cg[bare]
        per, bper = total / words, btotal / bwords
        own = split["program"] / words
        row("%s: instructions/word, transport (callgrind)" % label, "%.1f" % per)
        row("%s: instructions/word, the program's own code" % label, "%.2f" % own,
            "<= %.0f" % limit, own <= limit)
        row("%s: instructions/word, bare loop (its own code)" % label,
            "%.1f (%.2f)" % (bper, bsplit["bench"] / bwords))
        row("%s: transport / bare, instructions per word" % label, "%.4fx" % (per / bper))

    # The whole upgrade: callgrind's count of rwdemo, then real and virtual time.
    upgrade = callgrind_total(os.path.join(a.results, "callgrind.upgrade"))
    row("Whole upgrade (rwdemo): instructions (callgrind)", "%.1f M" % (upgrade / 1e6),
        "<= %.0f M" % (UPGRADE_LIMIT / 1e6), upgrade <= UPGRADE_LIMIT)
    u = bench(found, "WholeUpgrade")
    row("Whole upgrade: real time per run", "%.2f ms" % (seconds(u, "real_time") * 1e3))
    row("Whole upgrade: CPU time per run", "%.2f ms" % (seconds(u, "cpu_time") * 1e3))
    row("Whole upgrade: virtual time per run", "%.2f s" % u["virtual_s"])
    row("Whole upgrade: virtual / real time", fmt_int(u["virtual_per_real"]) + "x")

    # The bank locator against memmem, on a realistic package and on its worst input.
    for name, label in (("Locator", "Locator"), ("LocatorAdversarial", "Locator, 16 MB of 'Q'")):
        b = bench(found, name)
        row("%s: FindEntryPoint, bytes scanned/s" % label, fmt_rate(b["bytes_per_second"]) + "B")
        row("%s: memmem over the same reads, bytes/s" % label, fmt_rate(b["memmem_bytes_per_s"]) + "B")
        ratio = b["locator_over_memmem"]
        row("%s: FindEntryPoint / memmem, time per byte" % label, "%.3fx" % ratio,
            "<= %.1fx" % LOCATOR_RATIO, ratio <= LOCATOR_RATIO)

    # The DOS executable.
    h = mz_header(a.exe)
    row("DOS: RWFLASH.EXE file", fmt_int(h["file_bytes"]) + " B")
    row("DOS: header: last page, pages, header paras, min/max alloc",
        "%d, %d, %d, %d/%d" % (h["last_page"], h["pages"], h["header_paras"], h["min_alloc"], h["max_alloc"]))
    row("DOS: load image", fmt_int(h["image"]) + " B")
    row("DOS: data and stack past the image (min alloc)", fmt_int(h["min_alloc"] * 16) + " B")
    row("DOS: resident (PSP + image + min alloc)", fmt_int(h["resident"]) + " B",
        "<= " + fmt_int(RESIDENT_LIMIT) + " B", h["resident"] <= RESIDENT_LIMIT)
    with open(os.path.join(a.results, "dos.json")) as f:
        d = json.load(f)
    for key, label in (("data_in", "data in, one 40,960-byte command"),
                       ("data_out", "data out, the seven bank commands")):
        per = d[key + "_instructions"] / d[key + "_words"]
        row("DOS: instructions per word, " + label, "%.2f" % per, "<= %.0f" % DOS_PER_WORD_LIMIT,
            per <= DOS_PER_WORD_LIMIT)
    for key, label in (("data_out", "data out"), ("checksum", "checksum"), ("locator", "locator")):
        row("DOS: one upgrade's %s, instructions" % label, fmt_int(d[key + "_instructions"]))
    per_byte = d["data_out_instructions"] + d["checksum_instructions"] + d["locator_instructions"]
    row("DOS: one upgrade's per-byte work (the three above)", fmt_int(per_byte),
        "<= " + fmt_int(DOS_PER_BYTE_LIMIT), per_byte <= DOS_PER_BYTE_LIMIT)

    # rwpack's heap on a large package.
    with open(os.path.join(a.results, "rwpack.json")) as f:
        r = json.load(f)
    for name in ("build", "inspect"):
        heap = r[name + "_peak_heap"]
        row("rwpack %s, %s-byte package: peak heap (massif)" % (name, fmt_int(r["package_bytes"])),
            fmt_int(heap) + " B", "<= " + fmt_int(RWPACK_PEAK_HEAP) + " B", heap <= RWPACK_PEAK_HEAP)

    print("| Figure | Median / value | Goal | Met |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %s |" % r)
    print()
    print("Commit %s; %s; host %s, %d x %s MHz, load average %s; %s; Google Benchmark %s library."
          % (a.commit, context.get("date", "?"), platform.node() or "?", context.get("num_cpus", 0),
             context.get("mhz_per_cpu", "?"), ", ".join("%.2f" % x for x in context.get("load_avg", [])),
             platform.platform(), context.get("library_build_type", "?")))
    if broken:
        print("\nBUDGET BROKEN:\n  " + "\n  ".join(broken), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
