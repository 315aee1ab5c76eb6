#!/usr/bin/env python3
"""Prints the benchmark table from what bench/run has gathered.

  report.py --results DIR --source ROOT --exe RWFLASH.EXE --elf RWFLASH.elf [--commit ID]

DIR holds benchmarks.json (Google Benchmark, with median aggregates), and for each
data phase callgrind.PHASE and words.PHASE (the words the phase moved while
callgrind counted). The DOS figures come from the executable's MZ header and from
the disassembly of the linked ELF that the executable is cut from.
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

# Goals.
DATA_PHASE_RATIO = 1.25        # transport time per word / bare loop time per word
VIRTUAL_PER_REAL = 1000.0      # virtual seconds per real second, whole upgrade
LOCATOR_RATIO = 2.0            # locator time per byte / memmem time per byte
RESIDENT_LIMIT = 65536         # PSP + load image + minimum allocation, bytes
LOOP_LIMIT = 8                 # instructions per word in each inner loop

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


FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^([0-9a-f]+) <")


def disassembly(elf):
    out = subprocess.run(["objdump", "-d", "-M", "i8086", "--no-show-raw-insn", elf],
                         check=True, capture_output=True, text=True).stdout
    funcs, current = {}, None
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            current = funcs.setdefault(m.group(2), [])
            continue
        m = INSN.match(line)
        if m and current is not None:
            current.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return funcs


def straight_length(insns):
    """Instructions a call runs: up to the first return."""
    for i, (_, op, _) in enumerate(insns):
        if op.startswith("ret"):
            return i + 1
    fail("no return in a called routine")


CALLEE = re.compile(r"<(.+)>")


def word_loop(funcs, name, port_call, port_insn):
    """The innermost loop of `name` that moves a word through the data register:
    the smallest range closed by a backward branch that holds the port access (a
    call of `port_call` or the `port_insn` instruction itself). Returns the
    instructions one pass runs in the loop itself, and in the routines it calls
    (name, count)."""
    insns = funcs.get(name)
    if not insns:
        fail("no %s in the disassembly" % name)
    best = None
    for i, (addr, op, args) in enumerate(insns):
        if not (op.startswith("j") or op.startswith("loop")):
            continue
        t = TARGET.match(args)
        if not t or int(t.group(1), 16) > addr:
            continue
        start = next(k for k, ins in enumerate(insns) if ins[0] >= int(t.group(1), 16))
        body = insns[start:i + 1]
        holds_port = any(b[1] == port_insn or (b[1].startswith("call") and "<%s>" % port_call in b[2])
                         for b in body)
        if holds_port and (best is None or len(body) < len(best)):
            best = body
    if best is None:
        fail("no word loop found in " + name)
    called = []
    for _, op, args in best:
        if op.startswith("call"):
            m = CALLEE.search(args)
            if not m or m.group(1) not in funcs:
                fail("a call in the word loop of %s goes where the disassembly does not show" % name)
            called.append((m.group(1), straight_length(funcs[m.group(1)])))
    return len(best), called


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
    ap.add_argument("--elf", required=True)
    ap.add_argument("--commit", default="unknown")
    a = ap.parse_args()
    source = os.path.realpath(a.source)

    context, found = medians(os.path.join(a.results, "benchmarks.json"))
    rows = []

    def row(figure, value, goal="", ok=None):
        rows.append((figure, value, goal, "" if ok is None else met(ok)))

    # Data phases, Google Benchmark: words per CPU second, medians; the ratio is
    # the median of each repetition's ratio.
    for phase, label, port in (("DataIn", "Data in", "plat_inw"), ("DataOut", "Data out", "plat_outw")):
        b = bench(found, phase)
        row("%s: transport, words/s" % label, fmt_rate(b["items_per_second"]))
        row("%s: bare %s loop, words/s" % (label, port), fmt_rate(b["bare_words_per_s"]))
        ratio = b["transport_over_bare"]
        row("%s: transport / bare, time per word" % label, "%.3fx" % ratio,
            "<= %.2fx" % DATA_PHASE_RATIO, ratio <= DATA_PHASE_RATIO)

    # Data phases, callgrind: instructions per word, exact.
    cg = {}
    for phase in PHASES:
        total, split = callgrind_costs(os.path.join(a.results, "callgrind." + phase), source)
        cg[phase] = (total, split, words_moved(os.path.join(a.results, "words." + phase)))
    for phase, bare, label in (("in", "bare-in", "Data in"), ("out", "bare-out", "Data out")):
        total, split, words = cg[phase]
        btotal, bsplit, bwords = cg[bare]
        per, bper = total / words, btotal / bwords
        row("%s: instructions/word, transport (callgrind)" % label, "%.1f" % per)
        row("%s: instructions/word, the transport's own code" % label, "%.2f" % (split["program"] / words))
        row("%s: instructions/word, bare loop (its own code)" % label,
            "%.1f (%.2f)" % (bper, bsplit["bench"] / bwords))
        ratio = per / bper
        row("%s: transport / bare, instructions per word" % label, "%.4fx" % ratio,
            "<= %.2fx" % DATA_PHASE_RATIO, ratio <= DATA_PHASE_RATIO)

    # The whole upgrade: real time per run, and virtual time against it.
    u = bench(found, "WholeUpgrade")
    row("Whole upgrade: real time per run", "%.2f ms" % (seconds(u, "real_time") * 1e3))
    row("Whole upgrade: CPU time per run", "%.2f ms" % (seconds(u, "cpu_time") * 1e3))
    row("Whole upgrade: virtual time per run", "%.2f s" % u["virtual_s"])
    row("Whole upgrade: virtual / real time", fmt_int(u["virtual_per_real"]) + "x",
        ">= %sx" % fmt_int(VIRTUAL_PER_REAL), u["virtual_per_real"] >= VIRTUAL_PER_REAL)

    # The bank locator against memmem.
    b = bench(found, "Locator")
    row("Locator: FindEntryPoint, bytes scanned/s", fmt_rate(b["bytes_per_second"]) + "B")
    row("Locator: memmem over the same reads, bytes/s", fmt_rate(b["memmem_bytes_per_s"]) + "B")
    ratio = b["locator_over_memmem"]
    row("Locator: FindEntryPoint / memmem, time per byte", "%.3fx" % ratio,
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
    funcs = disassembly(a.elf)
    names = {"_Z8plat_inwt": "plat_inw", "_Z9plat_outwtt": "plat_outw"}
    for name, label, call, insn in (("_Z15GetTransferDatav", "data in (GetTransferData)", "_Z8plat_inwt", "in"),
                                    ("_Z15SendDataToDrivev", "data out (SendDataToDrive)", "_Z9plat_outwtt", "out")):
        own, called = word_loop(funcs, name, call, insn)
        n = own + sum(c for _, c in called)
        parts = ["loop %d" % own] + ["%s %d" % (names.get(f, f), c) for f, c in called]
        detail = "%d (%s)" % (n, " + ".join(parts)) if called else "%d" % n
        row("DOS: instructions per word, " + label, detail, "<= %d" % LOOP_LIMIT, n <= LOOP_LIMIT)

    print("| Figure | Median / value | Goal | Met |")
    print("|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %s |" % r)
    print()
    print("Commit %s; %s; host %s, %d x %s MHz, load average %s; %s; Google Benchmark %s library."
          % (a.commit, context.get("date", "?"), platform.node() or "?", context.get("num_cpus", 0),
             context.get("mhz_per_cpu", "?"), ", ".join("%.2f" % x for x in context.get("load_avg", [])),
             platform.platform(), context.get("library_build_type", "?")))


if __name__ == "__main__":
    main()
