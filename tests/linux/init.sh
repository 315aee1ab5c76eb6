#!/bin/sh
# The guest's init: loads the drivers the boot's case needs, brings up its
# drives, runs the boot's steps (/steps-CASE.sh, written by guest_suite.py) and
# powers off. Every step's output is printed between "=== BEGIN name" and
# "=== END name" for the host to check.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
echo 1 >/proc/sys/kernel/printk

CASE=$(sed -n 's/.*rwcase=\([a-z]*\).*/\1/p' /proc/cmdline)

# To the console: fatal may run inside $(...).
fatal() {
    echo "=== FATAL $*" >/dev/console
    poweroff -f
}

# Devices appear as the drivers probe them, after insmod returns: wait for a
# path, at most 30 s.
wait_for() {
    n=0
    while [ ! -e "$1" ]; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "$1 did not appear"
        usleep 100000
    done
}

while read -r module args; do
    insmod "/lib/modules/$module.ko" $args || fatal "insmod $module"
done <"/etc/modules-$CASE"

# The generic SCSI node whose INQUIRY vendor is $1 (sysfs shows it blank
# padded), or nothing.
sg_of() {
    for dev in /sys/class/scsi_generic/sg*; do
        if [ "$(cat "$dev/device/vendor" 2>/dev/null)" = "$1" ]; then
            echo "/dev/${dev##*/}"
            return 0
        fi
    done
    return 1
}

# sg_wait VENDOR: sg_of once the device is there, at most 30 s.
sg_wait() {
    n=0
    until sg_of "$1"; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "no device of vendor '$1'"
        usleep 100000
    done
}

# find_drive VENDOR: sets SG to the drive's generic node and SR to its CD node.
find_drive() {
    SG=$(sg_wait "$1") || exit
    SR=/dev/$(ls "/sys/class/scsi_generic/${SG#/dev/}/device/block")
    wait_for "$SR"
    wait_for "$SG"
}

# rw ARGS: runs rwflash-linux (or the program named by RW) and prints its
# output and its exit code; rw_as USER ARGS: the same as USER. The output goes
# to a file first, as into a pipe: no terminal, so no escapes.
rw() {
    ${RW:-/rwflash-linux} "$@" >/tmp/out 2>&1
    code=$?
    cat /tmp/out
    echo "exit code $code"
}
# rw_split ARGS: as rw, with standard output alone first, then each line of
# standard error after "stderr: ".
rw_split() {
    /rwflash-linux "$@" >/tmp/out 2>/tmp/err
    code=$?
    cat /tmp/out
    sed 's/^/stderr: /' /tmp/err
    echo "exit code $code"
}
rw_as() {
    user=$1
    shift
    su "$user" -c "/rwflash-linux $*" >/tmp/out 2>&1
    code=$?
    cat /tmp/out
    echo "exit code $code"
}

# output_shows TEXT: waits until /tmp/out shows TEXT, at most 30 s.
output_shows() {
    n=0
    until grep -q "$1" /tmp/out; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "no '$1' from rwflash-linux"
        usleep 100000
    done
}

# interrupt_during TEXT ARGS: runs rwflash-linux, sends it SIGINT (or the
# signals SIGNALS names, in a row) once its output shows TEXT, and prints as
# rw does. The program runs in the foreground: the shell starts a background
# command with SIGINT and SIGQUIT ignored, as a terminal never would. The
# signals it ignores when they are sent (/proc's SigIgn mask) go to
# /tmp/ignored.
interrupt_during() {
    text=$1
    shift
    : >/tmp/out
    (
        output_shows "$text"
        pid=$(pidof rwflash-linux)
        sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$pid/status >/tmp/ignored
        for sig in ${SIGNALS:-INT}; do
            kill -$sig $pid
        done
    ) &
    signaller=$!
    /rwflash-linux "$@" >/tmp/out 2>&1
    code=$?
    wait $signaller
    cat /tmp/out
    echo "exit code $code"
}

# Two users for the rights: burner is in the cdrom group, which owns the CD
# nodes on a Debian system (udev: 0660, root:cdrom); drive is in no group.
cat >/etc/passwd <<EOF
root:x:0:0::/:/bin/sh
drive:x:1000:1000::/tmp:/bin/sh
burner:x:1001:1001::/tmp:/bin/sh
EOF
cat >/etc/group <<EOF
root:x:0:
cdrom:x:24:burner
EOF

# The SCSI mid layer's command logging (its queue level 7): each command sent
# to a device goes to the kernel log with its command block. log_commands
# starts a fresh log; sent_to SGNODE [NAME] stops it and counts the commands
# (those whose name begins with NAME, e.g. "Mode Select") sent to the device.
log_commands() {
    dmesg -c >/dev/null
    echo $((7 << 9)) >/proc/sys/dev/scsi/logging_level
}
sent_to() {
    echo 0 >/proc/sys/dev/scsi/logging_level
    addr=$(basename "$(readlink "/sys/class/scsi_generic/${1#/dev/}/device")")
    echo "commands to $1${2:+ ($2)}: $(dmesg | grep -c " $addr: .*CDB: $2")"
    dmesg | grep " $addr: .*CDB: $2" | tail -n 1 | sed 's/.*CDB: /last: /'
}

# The TCM-User drive: the server on the user-space backstore's ring. serve
# CONFIG [--descriptor-sense] replaces the drive with a new one (a fresh flash)
# as CONFIG says.
SERVER=
serve() {
    if [ -n "$SERVER" ]; then
        kill "$SERVER"
        wait "$SERVER"
    fi
    /tcmu_drive "$UIO" "$@" &
    SERVER=$!
}

# flash_is FILE: the TCM-User drive's flash (its save= file) against FILE.
# alongside TEXT COMMAND ARGS: runs rwflash-linux ARGS in the background, runs
# COMMAND (a shell snippet) once its output shows TEXT, then prints the
# program's output as rw does.
alongside() {
    text=$1
    command=$2
    shift 2
    /rwflash-linux "$@" >/tmp/out 2>&1 &
    pid=$!
    output_shows "$text"
    eval "$command"
    wait $pid
    code=$?
    cat /tmp/out
    echo "exit code $code"
}

# The TCM-User drive's own record of the commands it received (serve
# ... --log=/tmp/record): received OPCODE waits until it shows OPCODE, at most
# 30 s; from_first_bank prints every command from the first bank (55h) to the
# last.
received() {
    n=0
    until grep -qx "$1" /tmp/record 2>/dev/null; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "the drive received no $1"
        usleep 100000
    done
}
from_first_bank() {
    awk '{op[NR] = $1} $1 == "55" {if (!first) first = NR; last = NR}
         END {printf "from the first bank to the last:"; for (i = first; i <= last; i++) printf " %s", op[i]; print ""}' \
        /tmp/record
}

flash_is() {
    if cmp -s /tmp/flash.bin "$1"; then
        echo "flash equals $1"
    else
        echo "flash differs from $1"
    fi
}

# replug CONFIG: the TCM-User drive unplugged (its LUN taken away) and a new
# one plugged in as CONFIG says (serve's arguments); waits until the kernel has
# added it again.
replug() {
    rm "$tpg/lun/lun_0/rwdrive" && rmdir "$tpg/lun/lun_0" || fatal "unplug"
    before=$(ls /sys/class/scsi_generic | wc -l)
    serve "$@" 3>&-
    mkdir "$tpg/lun/lun_0" && ln -s "$core" "$tpg/lun/lun_0/rwdrive" || fatal "plug"
    n=0
    until [ "$(ls /sys/class/scsi_generic | wc -l)" -gt "$before" ]; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "the drive did not come back"
        usleep 100000
    done
}

tcmu_up() {
    mount -t configfs configfs /sys/kernel/config || fatal "configfs"
    core=/sys/kernel/config/target/core/user_0/rwdrive
    mkdir -p "$core" || fatal "backstore"
    echo "dev_config=rwflash/drive" >"$core/control"
    echo "dev_size=1048576" >"$core/control"
    echo 1 >"$core/enable" || fatal "enable backstore"
    for u in /sys/class/uio/uio*; do
        case "$(cat "$u/name")" in tcm-user*) UIO=/dev/${u##*/} ;; esac
    done
    [ -n "$UIO" ] || fatal "no tcm-user uio device"
    wait_for "$UIO"
    serve "cdrw,flash=1,save=/tmp/flash.bin"
    tpg=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
    mkdir -p "$tpg/lun/lun_0" || fatal "loopback target"
    echo naa.5001405000000002 >"$tpg/nexus"
    ln -s "$core" "$tpg/lun/lun_0/rwdrive" || fatal "lun"
}

# The Windows suite's boots (wata, wtcmu) set up the drives of ata and tcmu.
case "$CASE" in
ata|wata)
    find_drive "QEMU    "
    DISK=$(sg_wait "ATA     ") || exit
    wait_for "$DISK"
    ;;
usb)
    find_drive "ATAPI   "
    ;;
tcmu|wtcmu)
    find_drive "QEMU    "
    tcmu_up
    find_drive "ATAPI   "
    ;;
two)
    find_drive "ATAPI   "
    tcmu_up
    # The second drive of the same vendor: wait for a second generic node.
    n=0
    until [ "$(ls /sys/class/scsi_generic | wc -l)" -ge 2 ]; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "no second drive"
        usleep 100000
    done
    # TSG and TSR: the TCM-User drive's nodes, the ones behind tcm_loop.
    for dev in /sys/class/scsi_generic/sg*; do
        case "$(readlink -f "$dev/device")" in
        *tcm_loop*) TSG=/dev/${dev##*/} ;;
        esac
    done
    TSR=/dev/$(ls "/sys/class/scsi_generic/${TSG#/dev/}/device/block")
    wait_for "$TSR"
    wait_for "$TSG"
    ;;
*)
    fatal "no case named on the command line"
    ;;
esac
echo "=== NODE SG $SG"
echo "=== NODE SR $SR"
echo "=== NODE DISK $DISK"
echo "=== NODE TSG $TSG"
echo "=== NODE TSR $TSR"

. "/steps-$CASE.sh"
echo "=== DONE"
poweroff -f
