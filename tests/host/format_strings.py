#!/usr/bin/env python3
"""Every format string the program prints, against the formatter that prints it.

The program has its own formatter (app/format.cpp): a conversion it does not know
is written out as it stands, so a message would show "%u" instead of a number.
This finds every con_printf, con_eprintf, con_cprintf and con_print_to call in
the program's sources (con_print_to's format is its second argument), takes
its format (adjacent literals joined), and checks each conversion against the
conversion letters that format_out's switch handles and the only flag and width
form it reads ('0', then digits). A format that is not a literal cannot be
checked and fails too.

    format_strings.py SOURCE_DIR
"""
import os
import re
import sys

PROGRAM_DIRS = ["app", "atapi", "ide", "irq", "package", "diag", "platform"]
CALL = re.compile(r"\bcon_(?:[ce]?printf\s*\(|print_to\s*\(\s*[A-Za-z_]\w*\s*,)")
LITERAL = re.compile(r'\s*"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r"%([^a-zA-Z%]*)([a-zA-Z%])")


def handled_letters(source_dir):
    """The conversion letters format_out's switch has a case for."""
    text = open(os.path.join(source_dir, "app", "format.cpp")).read()
    body = text[text.index("void format_out("):]
    body = body[:body.index("\n}\n")]
    return set(re.findall(r"case '(.)':", body)) - {"\\"}


def formats(path):
    """(line, format or None) for each call in the file."""
    text = open(path, errors="replace").read()
    for call in CALL.finditer(text):
        line = text.count("\n", 0, call.start()) + 1
        if text[call.start() - 5:call.start()] == "void ":
            continue                    # the declaration or definition itself
        pos, parts = call.end(), []
        while (m := LITERAL.match(text, pos)) is not None:
            parts.append(m.group(1))
            pos = m.end()
        yield line, "".join(parts) if parts else None


def main():
    source_dir = sys.argv[1]
    letters = handled_letters(source_dir)
    faults, checked = [], 0
    for top in PROGRAM_DIRS:
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                where = os.path.relpath(path, source_dir)
                for line, fmt in formats(path):
                    checked += 1
                    if fmt is None:
                        faults.append(f"{where}:{line}: the format is not a literal")
                        continue
                    for flags, letter in CONVERSION.findall(fmt):
                        if letter == "%" and flags == "":
                            continue
                        if letter not in letters or not re.fullmatch(r"0?[0-9]*", flags):
                            faults.append(f'{where}:{line}: "%{flags}{letter}" in "{fmt}" is not converted')
    for f in faults:
        print(f)
    print(f"{checked} formats checked, {len(faults)} faults")
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
