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

fatal() {
    echo "=== FATAL $*"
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
# padded), and its CD node: sets SG and SR.
find_drive() {
    for dev in /sys/class/scsi_generic/sg*; do
        if [ "$(cat "$dev/device/vendor" 2>/dev/null)" = "$1" ]; then
            SG=/dev/${dev##*/}
            SR=/dev/$(ls "$dev/device/block" 2>/dev/null)
            return 0
        fi
    done
    return 1
}

# rw ARGS: runs rwflash-linux (or the program named by RW) with its output
# and its exit code.
rw() {
    ${RW:-/rwflash-linux} "$@" 2>&1
    echo "exit code $?"
}

# The TCM-User drive: the server on the user-space backstore's ring. serve
# CONFIG replaces the drive with a new one (a fresh flash) as CONFIG says.
SERVER=
serve() {
    if [ -n "$SERVER" ]; then
        kill "$SERVER"
        wait "$SERVER"
    fi
    /tcmu_drive "$UIO" "$1" &
    SERVER=$!
}

# flash_is FILE: the TCM-User drive's flash (its save= file) against FILE.
flash_is() {
    if cmp -s /tmp/flash.bin "$1"; then
        echo "flash equals $1"
    else
        echo "flash differs from $1"
    fi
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

case "$CASE" in
ata)
    wait_for /sys/class/scsi_generic/sg0
    find_drive "QEMU    " || fatal "no QEMU drive"
    wait_for "$SR"
    ;;
usb)
    wait_for /sys/class/scsi_generic/sg0
    find_drive "ATAPI   " || fatal "no drive behind USB"
    wait_for "$SR"
    ;;
tcmu)
    wait_for /sys/class/scsi_generic/sg0
    tcmu_up
    n=0
    until find_drive "ATAPI   "; do
        n=$((n + 1))
        [ $n -le 300 ] || fatal "the TCM-User drive did not appear"
        usleep 100000
    done
    wait_for "$SR"
    ;;
*)
    fatal "no case named on the command line"
    ;;
esac
echo "=== DRIVE $SG $SR"

. "/steps-$CASE.sh"
echo "=== DONE"
poweroff -f
