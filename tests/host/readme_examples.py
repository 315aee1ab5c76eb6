#!/usr/bin/env python3
"""Runs the documents' examples as written and checks what they print.

Usage: readme_examples.py BUILD_DIR DOCUMENT...

Every ```console block of the DOCUMENTs belongs to one session, run in the
order given in a scratch folder where build/ is BUILD_DIR, so a file one
example makes is there for the later ones, in the same document or a later one. A line "$ COMMAND" runs COMMAND with bash, standard input
empty; the lines up to the next "$ " are what it prints, standard output and
standard error together. A line "..." stands for any number of lines, and
"..." inside a line for any text. A last line "[exit N]" gives the exit code,
which is 0 otherwise.

Exit code: 0 when every example prints what its document shows, 1 otherwise.
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

TIMEOUT = 120  # seconds per example; each takes well under one


def examples(name, text):
    """(where, command, expected lines) for every "$ " line of a console block."""
    found = []
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            in_block = not in_block and line.strip() == "```console"
        elif in_block and line.startswith("$ "):
            found.append((f"{name}:{number}", line[2:], []))
        elif in_block and found:
            found[-1][2].append(line)
    return found


def pattern(expected):
    """A regular expression for the whole output, with the README's ellipses."""
    parts = []
    for line in expected:
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*?".join(re.escape(p) for p in line.split("...")) + r"\n")
    return re.compile("".join(parts))


def run(command, workdir, env):
    done = subprocess.run(["bash", "-c", command], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    text = done.stdout.decode("latin-1").replace("\r\n", "\n")
    lines = [line.rstrip() for line in text.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    return lines, done.returncode


def main():
    build, documents = os.path.abspath(sys.argv[1]), sys.argv[2:]
    cases = []
    for path in documents:
        with open(path, encoding="utf-8") as f:
            cases += examples(os.path.basename(path), f.read())
    if not cases:
        print(f"no examples in {' '.join(documents)}")
        return 1
    env = {k: v for k, v in os.environ.items() if not k.startswith("RWFLASH_")}
    with tempfile.TemporaryDirectory(prefix="rwflash-readme-") as workdir:
        os.symlink(build, os.path.join(workdir, "build"))
        failed = sum(not check(case, workdir, env) for case in cases)
    if failed:
        print(f"{failed} of {len(cases)} examples failed")
        return 1
    print(f"all {len(cases)} examples print what their documents show")
    return 0


def check(case, workdir, env):
    """Runs one example; prints ok, or what differs."""
    where, command, expected = case
    code = 0
    if expected and re.fullmatch(r"\[exit \d+\]", expected[-1]):
        code = int(expected[-1][6:-1])
        expected = expected[:-1]
    actual, actual_code = run(command, workdir, env)
    text = "".join(line + "\n" for line in actual)
    if pattern(expected).fullmatch(text) and actual_code == code:
        print(f"ok   {where}: {command}")
        return True
    print(f"FAIL {where}: {command}")
    if actual_code != code:
        print(f"  exit code {actual_code}, the document says {code}")
    for diff in difflib.unified_diff(expected, actual, "document", "printed", lineterm="", n=2):
        print("  " + diff)
    return False


if __name__ == "__main__":
    sys.exit(main())
