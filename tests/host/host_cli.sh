#!/usr/bin/env bash
# The host programs as a person runs them: build/rwflash and build/rwdemo with
# their environment, and the packaged executables as rwpack sees them.
# Usage: host_cli.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check() {   # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

usage=$'CDRW Firmware Upgrade program (V5.0)\nUsage:   rwflash [port_id] [filename]\nport_id  => 0, primary master.\n            1, primary slave. \n            2, secondary master.\n            3, secondary slave. \nfilename => firmware binary file.'

for switch in /? /h; do
    out=$(RWFLASH_PACE=0 "$build/rwflash" "$switch" 2>/dev/null)
    code=$?
    check "rwflash $switch prints the usage" test "$out" = "$usage"
    check "rwflash $switch exits 0" test $code -eq 0
done

out=$(RWFLASH_PACE=0 "$build/rwflash" /H 2>/dev/null)
check "rwflash /H is a file name" test "$out" = $'CDRW Firmware Upgrade program (V5.0)\nOpen file: /H error'

RWFLASH_SIM="9=cdrw" "$build/rwflash" /? >"$tmp/out" 2>"$tmp/err"
code=$?
check "a malformed RWFLASH_SIM exits 2" test $code -eq 2
check "a malformed RWFLASH_SIM is named" grep -q 'RWFLASH_SIM' "$tmp/err"
check "nothing runs with a malformed RWFLASH_SIM" test ! -s "$tmp/out"

RWFLASH_PACE=fast "$build/rwflash" /? >"$tmp/out" 2>"$tmp/err"
check "a malformed RWFLASH_PACE exits 2" test $? -eq 2

for pace in 1e-300 0.001 nan inf -1 2e6; do
    RWFLASH_PACE=$pace "$build/rwflash" /? >"$tmp/out" 2>"$tmp/err"
    code=$?
    check "RWFLASH_PACE=$pace is refused" test $code -eq 2 -a ! -s "$tmp/out"
    check "RWFLASH_PACE=$pace is named" grep -q 'RWFLASH_PACE' "$tmp/err"
done

# Two drives listed, so the program asks: input that is closed, or never ends a
# word, must end the run at the prompt, never choose a drive.
two="0=cdrw;2=cdrw"
RWFLASH_PACE=0 RWFLASH_SIM=$two timeout 60 "$build/rwflash" "$build/sample.bin" <&- >"$tmp/out" 2>/dev/null
code=$?
check "closed standard input ends at the prompt" test $code -eq 0
check "closed standard input chooses no drive" test "$(tail -c 46 "$tmp/out")" = "Which drive do you want to upgrade (q: quit) ?"
RWFLASH_PACE=0 RWFLASH_SIM=$two timeout 60 "$build/rwflash" "$build/sample.bin" </dev/zero >"$tmp/out" 2>/dev/null
code=$?
check "endless input ends at the prompt" test $code -eq 0
check "endless input chooses no drive" test "$(tail -c 46 "$tmp/out")" = "Which drive do you want to upgrade (q: quit) ?"

# Waits (at most a minute) until FILE holds TEXT.
wait_for_text() {
    local i
    for i in $(seq 600); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Ctrl-C at the prompt ends the run as its shut-down does: 128 + 2, the screen
# file written, the terminal's colours put back.
mkfifo "$tmp/answers"
RWFLASH_PACE=0 RWFLASH_SIM=$two RWFLASH_SCREEN="$tmp/screen" "$build/rwflash" "$build/sample.bin" \
    <"$tmp/answers" >"$tmp/out" 2>/dev/null &
pid=$!
exec 9>"$tmp/answers"
wait_for_text "$tmp/out" "Which drive"
kill -INT $pid
wait $pid
code=$?
exec 9>&-
check "Ctrl-C at the prompt exits 130" test $code -eq 130
check "Ctrl-C at the prompt writes the screen" grep -q "Which drive" "$tmp/screen"

# A reader that goes away ends the run quietly.
code=$(RWFLASH_PACE=0 python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
with open(sys.argv[2], "wb") as err:
    print(subprocess.run([sys.argv[1]], stdout=w, stderr=err).returncode)' "$build/rwdemo" "$tmp/err")
check "a closed pipe ends the run with 141" test "$code" = 141
check "a closed pipe ends the run quietly" test ! -s "$tmp/err"

# Only regular files are packages, whatever their size.
mkfifo "$tmp/fifo.bin"
RWFLASH_PACE=0 timeout 60 "$build/rwflash" "$tmp/fifo.bin" >"$tmp/out" 2>/dev/null
check "a FIFO is not opened" test "$(tail -n 1 "$tmp/out")" = "Open file: $tmp/fifo.bin error"
cp "$build/sample.bin" "$tmp/huge.bin"
if truncate -s 4G "$tmp/huge.bin" 2>/dev/null; then
    RWFLASH_PACE=0 RWFLASH_SIM="2=cdrw,save=$tmp/flash" timeout 120 "$build/rwflash" "$tmp/huge.bin" \
        >"$tmp/out" 2>/dev/null
    check "a 4 GiB file is read as any long file" cmp -s "$tmp/flash" "$build/sample.bin"
else
    echo "skip a 4 GiB file: the file system holds none"
fi

# The drive's flash, saved at the end, is the firmware file byte for byte.
RWFLASH_PACE=0 RWFLASH_SIM="2=cdrw,block=8191,save=$tmp/flash" "$build/rwflash" "$build/sample.bin" >/dev/null 2>&1
check "an upgrade leaves the flash equal to the firmware" cmp -s "$tmp/flash" "$build/sample.bin"

RWFLASH_PACE=0 RWFLASH_SCREEN="$tmp/screen" "$build/rwdemo" >"$tmp/out" 2>"$tmp/err"
code=$?
check "rwdemo upgrades the default machine" test $code -eq 0
check "rwdemo shows the checksum" grep -q '^firmware check sum : [0-9A-F]\{4\}$' "$tmp/out"
check "rwdemo reports success on the screen" grep -q 'New firmware upgrade successfully.' "$tmp/screen"
check "rwdemo's success line is coloured" grep -q 'New firmware upgrade successfully.' "$tmp/err"

RWFLASH_PACE=0 RWFLASH_SIM="" "$build/rwdemo" >"$tmp/out" 2>/dev/null
check "rwdemo on an empty machine" grep -q '^No CDRW drive are detected.$' "$tmp/out"

# save=FILE: the drive's flash as it stands when the run ends, however it ends.
RWFLASH_PACE=0 RWFLASH_SIM="2=cdrw,save=$tmp/flash" "$build/rwflash" "$build/sample.bin" >/dev/null 2>&1
check "save= holds the flashed firmware" cmp -s "$tmp/flash" "$build/sample.bin"
head -c 262144 /dev/zero >"$tmp/blank"
RWFLASH_PACE=0 RWFLASH_SIM="2=cdrw,save=$tmp/flash" "$build/rwflash" "$tmp/none.bin" >/dev/null 2>&1
check "save= holds a blank flash after a run that flashed nothing" cmp -s "$tmp/flash" "$tmp/blank"
RWFLASH_SIM="2=cdrw,save=$tmp/no/flash" "$build/rwflash" /? >/dev/null 2>&1
check "save= to a file that cannot be written exits 2" test $? -eq 2

# Every host tool names the release (the project's version) and the commit it
# was built from in one line; rwflash also in its own messages about the
# simulated PC, never in the program's output.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=$("$build/rwpack" --version | sed -n "s/^rwpack $version (build \(.*\))\$/\1/p")
for tool in rwflash rwpack rwflash-linux; do
    [ -x "$build/$tool" ] || continue
    out=$("$build/$tool" --version 2>&1)
    code=$?
    check "$tool --version names the release and the build" \
        test "$out" = "$tool $version (build $name)" -a $code -eq 0
done
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    commit=${name%-dirty}
    check "rwpack --version names a commit of this checkout" \
        git -C "$src" cat-file -e "${commit##*-g}^{commit}"
else
    check "rwpack --version names no commit outside a checkout" test "$name" = unknown
fi
RWFLASH_SIM="9=cdrw" "$build/rwflash" >/dev/null 2>"$tmp/err"
check "rwflash names the same build when it refuses RWFLASH_SIM" \
    grep -qF "rwflash (build $name): RWFLASH_SIM=" "$tmp/err"

accepted() { "$build/rwpack" inspect "$1" >/dev/null; }
check "rwpack accepts rwdemo" accepted "$build/rwdemo"
if [ -f "$build/dos/RWDEMO.EXE" ]; then
    check "rwpack accepts RWDEMO.EXE" accepted "$build/dos/RWDEMO.EXE"
fi

# rwflash-linux's command line. Whatever drives this machine has, a path that is
# not a CD/DVD device is refused before anything is sent; the upgrades
# themselves run in the Linux guest suite.
if [ -x "$build/rwflash-linux" ]; then
    # The usage: every form with an example; --help adds the exit status.
    for switch in -h --help /? /h; do
        out=$("$build/rwflash-linux" "$switch" 2>/dev/null)
        code=$?
        check "rwflash-linux $switch prints the usage" \
            test $code -eq 0 -a "$(echo "$out" | grep -c -e '^  rwflash-linux$' -e '^  rwflash-linux FILE$' \
                -e '^  rwflash-linux DEVICE FILE$' -e 'e\.g\.  rwflash-linux /dev/sr0 RW10A\.BIN')" -eq 4
        check "rwflash-linux $switch: the exit status only in the long form" \
            test "$(echo "$out" | grep -c '^Exit status:')" -eq "$([ "$switch" = --help ] && echo 1 || echo 0)"
    done
    exit_status() {   # exit_status CODE ARGS...: the run ends with CODE
        local want=$1
        shift
        "$build/rwflash-linux" "$@" >"$tmp/out" 2>&1 </dev/null
        test $? -eq "$want"
    }
    check "rwflash-linux: an unknown option is a usage error" exit_status 1 -x "$build/sample.bin"
    check "rwflash-linux: the unknown option is named" grep -q '^rwflash-linux: unknown option -x$' "$tmp/out"
    check "rwflash-linux: three names are a usage error" exit_status 1 a b c
    check "rwflash-linux: a missing file is a file error" exit_status 2 "$tmp/none.bin"
    check "rwflash-linux: a missing file's reason is given, with a line end" \
        grep -qx "Open file: $tmp/none.bin: No such file or directory" "$tmp/out"
    check "rwflash-linux: a device that is not a drive is not reachable" exit_status 4 /dev/null "$build/sample.bin"
    # On a terminal (script gives it one) what the terminal shows stays: no
    # clearing, no cursor moves to other lines.
    script -qec "'$build/rwflash-linux' -h" /dev/null >"$tmp/tty" </dev/null
    check "rwflash-linux on a terminal neither clears it nor leaves the line" \
        test "$(grep -c $'\x1b\\[[0-9]*[HJABf]' "$tmp/tty")" -eq 0
    "$build/rwpack" sample -o "$tmp/blank-id.bin" --id "     " >/dev/null
    refused() {   # refused DEVICE MESSAGE
        local out
        out=$("$build/rwflash-linux" "$1" "$tmp/blank-id.bin" 2>&1)
        test "$out" = $'CDRW Firmware Upgrade program (V5.0)\n'"$2"
    }
    check "rwflash-linux refuses a character device that is not SCSI" \
        refused /dev/null "/dev/null is not a SCSI or ATAPI device."
    check "rwflash-linux refuses a regular file as the device" \
        refused "$tmp/blank-id.bin" "$tmp/blank-id.bin is not a SCSI or ATAPI device."
    check "rwflash-linux refuses a device that does not exist" \
        refused /dev/sr99 "/dev/sr99: no such device."
    "$build/rwpack" build "$build/rwflash-linux" "$build/sample.bin" -o "$tmp/own-linux" >/dev/null
    check "rwpack accepts an own-file rwflash-linux" accepted "$tmp/own-linux"
    out=$(cd / && PATH="$tmp:$PATH" own-linux 2>&1 </dev/null)
    check "own-file rwflash-linux found by PATH reads its own file" \
        test "$(echo "$out" | grep -c 'Open file')" -eq 0
fi

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
