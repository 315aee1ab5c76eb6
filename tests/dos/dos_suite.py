#!/usr/bin/env python3
"""Runs the DOS executables in dosbox, headless, and checks what they leave.

Usage: dos_suite.py SUITE EXE_DIR WORK_DIR

Each suite is one dosbox session: a batch file runs the programs with their
standard output redirected to files, records every exit code with an
ERRORLEVEL ladder, and ends dosbox. The checks then read the files. VECMASK runs
before and after every program that could change the interrupt vectors or the
interrupt controller masks; SCRDUMP reads back what was drawn on the screen.

Exit code: 0 all checks passed, 1 a check failed, 77 dosbox is not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys

SKIP = 77
SESSION_TIMEOUT = 120  # seconds; the longest suite takes about 15

DOSBOX_CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=dynamic
cycles=fixed 100000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[midi]
mpu401=none
[dos]
xms=true
ems=false
"""

BANNER = "CDRW Firmware Upgrade program (V5.0)\r\n"
USAGE = (
    "Usage:   %s [port_id] [filename]\r\n"
    "port_id  => 0, primary master.\r\n"
    "            1, primary slave. \r\n"
    "            2, secondary master.\r\n"
    "            3, secondary slave. \r\n"
    "filename => firmware binary file.\r\n"
)

COLUMNS, ROWS = 80, 25


class Session:
    """One batch file: programs to run, each with its output file and exit code."""

    def __init__(self):
        self.lines = ["@echo off"]
        self.runs = 0

    def run(self, command, output=None, code=None):
        """Adds `command` (stdout to `output`); returns the run's exit-code file."""
        self.runs += 1
        n = self.runs
        self.lines.append(command + (" > " + output if output else ""))
        # ERRORLEVEL n is true for codes >= n: the highest rung taken is the
        # code when the rungs include the expected code and the one above it.
        rungs = sorted({0, 1, 255} | ({code, min(code + 1, 255)} if code is not None else set()))
        for r in reversed(rungs):
            self.lines.append("IF ERRORLEVEL %d GOTO C%d_%d" % (r, n, r))
        for r in rungs:
            self.lines += [":C%d_%d" % (n, r), "ECHO code %d > RC%d.TXT" % (r, n), "GOTO E%d" % n]
        self.lines.append(":E%d" % n)
        return "RC%d.TXT" % n

    def vectors(self, name):
        self.run("VECMASK.EXE", name)
        return name

    def text(self):
        return "\r\n".join(self.lines + ["EXIT", ""])


class Checks:
    def __init__(self, work):
        self.work = work
        self.failed = 0
        self.passed = 0

    def read(self, name, binary=False):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        return data if binary else data.decode("latin-1")

    def result(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("PASS", name)
        else:
            self.failed += 1
            print("FAIL", name + (": " + detail if detail else ""))

    def equal(self, name, got, want):
        self.result(name, got == want, "got %r, want %r" % (got, want))

    def exit_code(self, name, code_file, want):
        text = self.read(code_file)
        got = int(text.split()[1]) if text else None
        self.equal(name + ": exit code", got, want)

    def output(self, name, output_file, want):
        self.equal(name + ": output", self.read(output_file), want)

    def vectors_kept(self, name, before, after):
        b, a = self.read(before), self.read(after)
        self.result(name + ": vectors and masks as before", b is not None and b == a,
                    "before %r, after %r" % (b, a))


def screen_rows(dump):
    """SCRDUMP's text: {row: (characters, attributes)}."""
    rows = {}
    for line in dump.split("\r\n"):
        if len(line) > 4 and line[0] in "TA":
            row = int(line[1:3])
            chars, attrs = rows.get(row, ("", ""))
            if line[0] == "T":
                chars = line[4:]
            else:
                attrs = line[4:]
            rows[row] = (chars, attrs)
    return rows


class Picture:
    """An expected text screen: blank in attribute 07h, then text put on it."""

    def __init__(self):
        self.chars = [[" "] * COLUMNS for _ in range(ROWS)]
        self.attrs = [[0x07] * COLUMNS for _ in range(ROWS)]

    def put(self, row, column, text, attr):
        for i, c in enumerate(text):
            self.chars[row - 1][column - 1 + i] = c
            self.attrs[row - 1][column - 1 + i] = attr

    def scroll(self):
        self.chars = self.chars[1:] + [[" "] * COLUMNS]
        self.attrs = self.attrs[1:] + [[0x07] * COLUMNS]

    def rows(self):
        return {r + 1: ("".join(self.chars[r]), "".join("%02X" % a for a in self.attrs[r]))
                for r in range(ROWS)}


def check_screen(checks, name, dump_file, picture):
    got = screen_rows(checks.read(dump_file) or "")
    want = picture.rows()
    wrong = [r for r in want if got.get(r) != want[r]]
    detail = "; ".join("row %d: got %r, want %r" % (r, got.get(r), want[r]) for r in wrong[:3])
    checks.result(name + ": screen", not wrong, detail)


def seconds_bits(ticks):
    """Single-precision bits of ticks / 18.2 worked out in double precision."""
    return "%08X" % struct.unpack("<I", struct.pack("<f", ticks / 18.2))[0]


# ---- suites ------------------------------------------------------------------------------

def word_input_limit():
    """PLAT_WORD_INPUT_LIMIT, as platform.h states it."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "platform.h")
    with open(header) as f:
        return int(re.search(r"PLAT_WORD_INPUT_LIMIT = (\d+);", f.read()).group(1))


def platform_suite(work):
    """PLATTEST's own checks, its screen picture, arguments, input and exit codes."""
    with open(os.path.join(work, "DATA.BIN"), "wb") as f:
        f.write(bytes(i % 251 for i in range(70000)))
    with open(os.path.join(work, "WORDS.TXT"), "wb") as f:
        f.write(b"  alpha\tbeta\r\n1\0junk\r\n\r\n  toolongword x\x1atail\r\n")
    open(os.path.join(work, "EMPTY.TXT"), "wb").close()
    # Input that never ends a word: NUL bytes past the limit of one read.
    with open(os.path.join(work, "NULS.TXT"), "wb") as f:
        f.write(b"one " + b"\0" * (word_input_limit() + 1) + b" two\r\n")

    s = Session()
    v0 = s.vectors("V0.TXT")
    first = s.run("PLATTEST.EXE", "P1.TXT", 0)
    s.run("SCRDUMP.EXE", "S1.TXT")
    # Again, on the memory the first run left filled: the start-up must clear it.
    second = s.run("PLATTEST.EXE", "P2.TXT", 0)
    v1 = s.vectors("V1.TXT")
    args = s.run("PLATTEST.EXE args  one two\tthree ", "A.TXT", 0)
    words = s.run("PLATTEST.EXE words < WORDS.TXT", "W1.TXT", 0)
    empty = s.run("PLATTEST.EXE words < EMPTY.TXT", "W2.TXT", 0)
    nuls = s.run("PLATTEST.EXE words < NULS.TXT", "W4.TXT", 0)
    closed = s.run("PLATTEST.EXE closed", "W3.TXT", 0)
    by_exit = s.run("PLATTEST.EXE exit 201", None, 201)
    by_return = s.run("PLATTEST.EXE return 7", None, 7)

    def checks(c):
        for run, out in ((first, "P1.TXT"), (second, "P2.TXT")):
            text = c.read(out) or ""
            lines = text.split("\r\n")
            failed = [l for l in lines if l.startswith("FAIL")]
            c.result("PLATTEST (%s) checks" % out, bool(text) and not failed and "ok " in text,
                     "; ".join(failed) or "no report")
            c.exit_code("PLATTEST (%s)" % out, run, 0)
            seconds = [l for l in lines if l.startswith("seconds ")]
            want = "seconds " + " ".join("%d=%s" % (t, seconds_bits(t))
                                         for t in (1, 37, 91, 1573039, 1573040, 3000017))
            c.equal("PLATTEST (%s) seconds as the host computes them" % out,
                    seconds[0] if seconds else None, want)
        c.vectors_kept("PLATTEST", v0, v1)

        picture = Picture()
        picture.put(3, 5, "Red", 0x04)
        picture.put(4, 1, "Blink", 0x8A)
        picture.put(5, 6, "a...b", 0x0A)  # BEL, BS and TAB drawn, not obeyed
        picture.put(10, 78, "ABC", 0x0E)
        picture.put(11, 1, "D", 0x0E)
        picture.put(25, 1, "Bottom", 0x0C)
        picture.scroll()
        picture.put(25, 1, "Next", 0x0C)
        picture.put(25, 79, "XY", 0x0B)
        picture.scroll()
        picture.put(25, 1, "Z", 0x0B)
        check_screen(c, "coloured console", "S1.TXT", picture)

        c.output("arguments", "A.TXT", "5\r\n[C:\\PLATTEST.EXE]\r\n[args]\r\n[one]\r\n[two]\r\n[three]\r\n[(null)]\r\n")
        c.exit_code("arguments", args, 0)
        c.output("words", "W1.TXT", "[alpha] 1\r\n[beta] 1\r\n[1] 2\r\n[toolong] 2\r\n[x] 1\r\nend 0\r\n")
        c.exit_code("words", words, 0)
        c.output("words of empty input", "W2.TXT", "end 0\r\n")
        c.exit_code("words of empty input", empty, 0)
        c.output("a word that never ends", "W4.TXT", "[one] 1\r\nend 0\r\n")
        c.exit_code("a word that never ends", nuls, 0)
        c.output("word from a closed input", "W3.TXT", "-1\r\n")
        c.exit_code("word from a closed input", closed, 0)
        c.exit_code("plat_exit(201)", by_exit, 201)
        c.exit_code("return 7 from the entry", by_return, 7)

    return ["PLATTEST.EXE", "SCRDUMP.EXE", "VECMASK.EXE"], s, checks


def cmdline_suite(work):
    """RWFLASH.EXE's command line: usage, open errors; the packaged RWDEMO.EXE."""
    s = Session()
    usage = BANNER + USAGE % "RWFLASH.EXE"
    cases = [
        ("help /?", "RWFLASH.EXE /?", usage),
        ("help /h", "RWFLASH.EXE /h", usage),
        ("missing file", "RWFLASH.EXE NOFILE.BIN", BANNER + "Open file: NOFILE.BIN error"),
        ("/H is a file name", "RWFLASH.EXE /H", BANNER + "Open file: /H error"),
        ("four arguments", "RWFLASH.EXE 1 2 3", usage),
        # A position is one digit 0-3: "258" once meant the secondary master.
        ("position 258", "RWFLASH.EXE 258 NOFILE.BIN", usage),
        # The package appended to the program is not loaded with it.
        ("packaged program", "RWDEMO.EXE /?", BANNER + USAGE % "RWDEMO.EXE"),
    ]
    runs = []
    for i, (name, command, want) in enumerate(cases):
        before = s.vectors("V%dA.TXT" % i)
        code = s.run(command, "R%d.TXT" % i, 0)
        after = s.vectors("V%dB.TXT" % i)
        runs.append((name, "R%d.TXT" % i, want, code, before, after))

    def checks(c):
        for name, out, want, code, before, after in runs:
            c.output(name, out, want)
            c.exit_code(name, code, 0)
            c.vectors_kept(name, before, after)

    return ["RWFLASH.EXE", "RWDEMO.EXE", "VECMASK.EXE"], s, checks


def discovery_suite(work):
    """RWFLASH.EXE on a machine without IDE devices (every port reads FFh)."""
    with open(os.path.join(work, "BLANK.BIN"), "wb") as f:
        # ID field (bytes 4..8) starting with four blanks: fits any drive.
        f.write(b"0000     " + bytes(262144 - 9))
    s = Session()
    v0 = s.vectors("V0.TXT")
    empty = s.run("RWFLASH.EXE", None, 0)  # its own file; output on the screen
    s.run("SCRDUMP.EXE", "S1.TXT")
    v1 = s.vectors("V1.TXT")
    port = s.run("RWFLASH.EXE 1 BLANK.BIN", "R2.TXT", 0)
    v2 = s.vectors("V2.TXT")

    def checks(c):
        picture = Picture()
        for row, text in enumerate(["CDRW Firmware Upgrade program (V5.0)",
                                    "Detecting CDRW drives (Check 2 IDE cables, 4 ports)",
                                    "Check IDE #1 ok.",
                                    "Check IDE #2 ok.",
                                    "No CDRW drive are detected."], start=1):
            picture.put(row, 1, text, 0x07)
        check_screen(c, "empty machine", "S1.TXT", picture)
        c.exit_code("empty machine", empty, 0)
        c.vectors_kept("empty machine", v0, v1)
        c.output("silent port", "R2.TXT", BANNER + "No CDRW detected on this port.\r\n")
        c.exit_code("silent port", port, 0)
        c.vectors_kept("silent port", v1, v2)

    return ["RWFLASH.EXE", "SCRDUMP.EXE", "VECMASK.EXE"], s, checks


SUITES = {"platform": platform_suite, "cmdline": cmdline_suite, "discovery": discovery_suite}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in SUITES:
        print(__doc__)
        return 2
    suite, exe_dir, work = sys.argv[1:]
    dosbox = shutil.which("dosbox")
    if not dosbox:
        print("dosbox is not installed: skipped")
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    drive = os.path.join(work, "c")
    os.makedirs(drive)
    programs, session, checks = SUITES[suite](drive)
    for p in programs:
        shutil.copy(os.path.join(exe_dir, p), drive)
    with open(os.path.join(drive, "RUN.BAT"), "w", newline="") as f:
        f.write(session.text())
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    log_path = os.path.join(work, "dosbox.log")
    with open(log_path, "w") as log:
        try:
            subprocess.run([dosbox, "-conf", conf, "-c", "MOUNT C " + drive, "-c", "C:", "-c", "RUN.BAT"],
                           env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=SESSION_TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            print("FAIL dosbox session did not end within %d s (see %s)" % (SESSION_TIMEOUT, log_path))
            return 1

    c = Checks(drive)
    checks(c)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
