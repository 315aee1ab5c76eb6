#!/usr/bin/env bash
# The man pages as the build makes them (the release's version filled in) must
# render without a single warning: mandoc's lint and groff with every warning on.
# Usage: man_lint.sh BUILD
set -u
pages=("$1"/tools/release/man/*.1)
failures=0
linters=0
lint() {   # lint NAME COMMAND...: any output at all is a failure
    local name=$1 out
    shift
    out=$("$@" 2>&1)
    if [ -n "$out" ]; then
        echo "FAIL $name"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
for page in "${pages[@]}"; do
    if command -v mandoc >/dev/null; then
        linters=1
        lint "mandoc -T lint $(basename "$page")" mandoc -T lint -W all "$page"
    fi
    if command -v groff >/dev/null; then
        linters=1
        lint "groff -ww $(basename "$page")" env LC_ALL=C.UTF-8 groff -ww -man -z "$page"
    fi
done
if [ $linters -eq 0 ]; then
    echo "skipped: neither mandoc nor groff is installed"
    exit 77
fi
[ ${#pages[@]} -eq 2 ] || { echo "FAIL: ${#pages[@]} man pages in the build, 2 expected"; exit 1; }
[ $failures -eq 0 ]
