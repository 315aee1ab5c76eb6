#!/usr/bin/env python3
"""rwflash-win.exe and rwpack.exe under Wine, inside the Linux suite's guest.

The guest is the Linux suite's (tests/linux: its kernel cache, init and
TCM-User drive server); the Wine root is an ext4 image built once from Debian
packages (wine_root.py) and attached as a virtio disk, its writes thrown away
at the end of each boot. Wine's start-up costs 10-20 s, so each drive set-up
is one boot running every case under one wineserver. Wine turns
IOCTL_SCSI_PASS_THROUGH_DIRECT on a drive letter into SG_IO on the node the
letter's "x::" link names.

    windows_suite.py --build BUILD_DIR --work WORK_DIR
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "linux"))
import guest_suite as guest  # noqa: E402
import wine_root  # noqa: E402
from guest_suite import Step  # noqa: E402

# A boot runs every Windows step under emulation twice over (QEMU without KVM,
# then Wine): about 130 s alone, 220 s and more beside the rest of the test run.
WINE_BOOT_TIMEOUT = 600

WINE_DISK = "wine.img"

# Run at the start of each boot's steps: the Wine root mounted and entered
# with the guest's devices and the test files, the server started once, the
# drive letters mapped. wrun runs a Windows program and prints its output and
# exit code as init's rw does; its output goes to a file, so no console.
# ctrl_c_during TEXT ARGS sends SIGINT, which Wine hands to the program's
# console-control handler as Ctrl-C, once the output shows TEXT; the program's
# input is a FIFO that this shell holds open (read and write, which never
# blocks) and never writes, so that a question waits.
PROLOGUE = r"""
W=/wroot
mkdir -p $W
wait_for /dev/vda
mount -t ext4 /dev/vda $W || fatal "the Wine root"
chmod 1777 $W/tmp
for d in proc sys dev win fw; do mount --bind /$d $W/$d; done
# A UTF-8 locale: Wine hands names in any script to the program whole.
WINE_ENV="PATH=/usr/lib/wine:/usr/bin:/bin WINEPREFIX=/wine WINEDEBUG=-all HOME=/root LANG=C.UTF-8"
in_wine() {
    chroot $W /bin/env $WINE_ENV "$@"
}
# map LETTER NODE: the letter is a CD-ROM drive whose commands go to NODE.
map() {
    ln -sfn /mnt/cd $W/wine/dosdevices/$1:
    ln -sfn "$2" $W/wine/dosdevices/$1::
}
wrun() {
    in_wine wine64 "$@" >/tmp/out 2>&1
    code=$?
    tr -d '\r' </tmp/out
    echo "exit code $code"
}
# wrun_in FOLDER ARGS: the same, started in FOLDER of the Wine root (where
# Explorer starts an elevated program: C:\windows\system32).
wrun_in() {
    dir=$1
    shift
    chroot $W /bin/sh -c 'cd "$0" && exec /bin/env '"$WINE_ENV"' wine64 "$@"' "$dir" "$@" >/tmp/out 2>&1
    code=$?
    tr -d '\r' </tmp/out
    echo "exit code $code"
}
# traced ARGS: wrun with Wine's relay trace of the calls that open, control
# and close devices, interleaved with the program's own output in the order
# they happened (the trace goes to the program's standard error).
traced() {
    in_wine wine64 reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
        /d 'CreateFileA;DeviceIoControl;CloseHandle' /f >/dev/null 2>&1
    plain=$WINE_ENV
    WINE_ENV="$WINE_ENV WINEDEBUG=-all,+relay"
    wrun "$@"
    WINE_ENV=$plain
}
# running PID: the process is there and has not ended.
running() {
    [ -e /proc/$1/stat ] && ! grep -q ') Z ' /proc/$1/stat
}
ctrl_c_during() {
    text=$1
    shift
    rm -f /tmp/keys
    mkfifo /tmp/keys
    exec 9<>/tmp/keys
    # Emptied before the program starts: the wait below must not find TEXT in
    # the last run's output and interrupt the program before Wine is up.
    : >/tmp/out
    # A simple command, so that $! is the program itself (chroot and env
    # exec it), which the signal must reach.
    chroot $W /bin/env $WINE_ENV wine64 "$@" <&9 >/tmp/out 2>&1 &
    pid=$!
    n=0
    until grep -q "$text" /tmp/out; do
        n=$((n + 1))
        if [ $n -gt 600 ]; then
            cat /tmp/out
            fatal "no '$text' from $*"
        fi
        usleep 100000
    done
    kill -INT $pid
    n=0
    while running $pid; do
        n=$((n + 1))
        if [ $n -gt 300 ]; then
            echo "still running 30 s after Ctrl-C"
            kill -KILL $pid
        fi
        usleep 100000
    done
    wait $pid
    code=$?
    exec 9>&-
    tr -d '\r' </tmp/out
    # A run ended at a question closes its line.
    [ -n "$(tail -c 1 /tmp/out)" ] && echo && echo "the output ends inside a line"
    echo "exit code $code"
}
block_of() {
    echo /dev/$(ls "/sys/class/scsi_generic/${1#/dev/}/device/block")
}
in_wine wineserver -p
# QEMU's ATAPI drive is D: (its CD node); the TCM-User drive, where there is
# one, E: (its CD node).
map d $(block_of $(sg_of "QEMU    "))
[ "$CASE" = wtcmu ] && map e $SR
"""

# A failure before the flash write ends with 5, one at the bank that writes
# the flash with 6 (its end unknown).
FAILED = ["New firmware upgrade fail.", "Please restart your computer.", "exit code 5"]
FLASH_FAILED = ["New firmware upgrade fail.", "Please restart your computer.", "exit code 6"]
NO_VERDICT = ["not correct", "successfully"]
NOTHING_SENT = ["Transfering firmware", "upgrade fail", "successfully"]
RW10 = re.escape("Drive 1 : ATAPI   CD-R/RW RW8040A , firmware version:RW10")
# STATUS_CONTROL_C_EXIT, C000013Ah, as a Unix exit status keeps its low byte.
CTRL_C_EXIT = "exit code 58"
EXE = "/win/rwflash-win.exe"


def latin1(text):
    """A pattern for UTF-8 text: the serial output is read as Latin-1."""
    return re.escape(text.encode().decode("latin-1"))


# Names outside the code page, and a folder other than the program's, where
# Explorer starts an elevated program that a firmware file was dropped on.
FIRMWARE_FOLDER, FIRMWARE_NAME, PACKAGE_FOLDER = "Прошивки", "прошивка.bin", "Папка"
SYSTEM32 = "/wine/drive_c/windows/system32"
DROPPED = f"Z:\\fw\\{FIRMWARE_FOLDER}\\{FIRMWARE_NAME}"
PACKAGE = f"Z:\\fw\\{PACKAGE_FOLDER}\\upgrade.exe"
UNICODE_FILES = (f"mkdir -p '/fw/{FIRMWARE_FOLDER}' '/fw/{PACKAGE_FOLDER}'; "
                 f"cp /fw/any.bin '/fw/{FIRMWARE_FOLDER}/{FIRMWARE_NAME}'; "
                 f"cp /win/own.exe '/fw/{PACKAGE_FOLDER}/upgrade.exe'; ")


def refused_as(name, spelling):
    """QEMU's drive named on the command line in one of the spellings a
    Windows user types: it refuses bank 0 with sense key 5, and that one
    bank is all that was sent."""
    return Step("wata", "refused_as_" + name,
                f"log_commands; wrun {EXE} '{spelling}' /fw/any.bin; sent_to $SG 'Mode Select'",
                ["Transfering firmware..."] + FAILED + [r"^commands to {SG} \(Mode Select\): 1$"], NO_VERDICT)


STEPS = [
    # QEMU's ATAPI drive (ata_piix) as D:, mapped to its CD node. It is
    # listed, and not upgradable by its label.
    Step("wata", "listed_not_upgradable", f"wrun {EXE} /fw/any.bin",
         ["Detecting CDRW drives", "Total 1 drives detected", r"^No CDRW drives can be upgraded\.$",
          "exit code 3"],
         ["Drive 0 :", "Transfering firmware"]),
] + [refused_as(n, s) for n, s in (("letter", "D:"), ("lower_case", "d:"), ("root_folder", "D:\\"),
                                     ("device_path", "\\\\.\\D:"))] + [
    # Each text on its stream, and in a file a line ends in LF alone: the
    # banner on standard output, the course and the verdict on standard error.
    Step("wata", "streams_and_line_ends",
         f"in_wine wine64 {EXE} D: /fw/any.bin >/tmp/o 2>/tmp/e; echo \"exit code $?\"; "
         "echo \"CR in standard output: $(($(tr -dc '\\r' </tmp/o | wc -c)))\"; "
         "echo \"CR in standard error: $(($(tr -dc '\\r' </tmp/e | wc -c)))\"; cat /tmp/o; sed 's/^/stderr: /' /tmp/e",
         ["exit code 5", "^CR in standard output: 0$", "^CR in standard error: 0$", "^CDRW Firmware Upgrade program",
          r"^stderr: Transfering firmware\.\.\.$", r"^stderr: New firmware upgrade fail\.$"],
         [r"^(?!stderr: |exit code |CR in |CDRW Firmware Upgrade program)"]),
    # Letters that name no CD-ROM drive: nothing is asked of any device.
    Step("wata", "not_a_cd_drive",
         f"log_commands; wrun {EXE} C: /fw/any.bin; wrun {EXE} Q: /fw/any.bin; wrun {EXE} CdRom0 /fw/any.bin; "
         "sent_to $SG",
         [r"^C: is not a CD/DVD drive \(a fixed disk\)\.$", "exit code 4", r"^Q: no such device\.$",
          "exit code 4", r"^CdRom0 is not a drive: a drive is its letter, D: \(or D:\\ or \\\\\.\\D:\)\.$",
          "exit code 4", "^commands to {SG}: 0$"],
         NOTHING_SENT),
    Step("wata", "version", f"wrun {EXE} --version",
         [r"^rwflash-win 1\.\d+\.\d+ \(build \S+\)$", "^exit code 0$"], ["unknown option"]),
    # What is wrong, in Windows' words: a folder or a drive given as the file
    # (the arguments swapped), a letter without its colon, help asked with
    # more after it; a drive letter followed by one colon. Nothing is sent.
    Step("wata", "windows_words",
         f"log_commands; wrun {EXE} /fw; wrun {EXE} D: /fw; wrun {EXE} /fw/any.bin D:; wrun {EXE} D /fw/any.bin; "
         f"wrun {EXE} /? extra; wrun {EXE} Q: /fw/any.bin; wrun {EXE} --list; sent_to $SG 'Mode Select'",
         [r"^Open file: /fw: a folder, not a file$", "^exit code 2$",
          r"^Open file: /fw: a folder, not a file$", "^exit code 2$",
          r"^Open file: D: a drive, not a file \(the drive comes first, then the file\)$", "^exit code 2$",
          r"^D is not a drive: a drive is written with its colon, D:\.$", "^exit code 4$",
          r"^Usage: ", "^exit code 0$",
          r"^Q: no such device\.$", "^exit code 4$",
          r"^D: QEMU +QEMU DVD-ROM +, firmware version:2\.5\+: not the upgradable model\.$", "^exit code 3$",
          r"^commands to {SG} \(Mode Select\): 0$"],
         ["::", "Permission denied", "SCSI or ATAPI", "Transfering firmware"]),
    # rwpack.exe: a folder given as the file, and its boot folder missing,
    # named by the Windows path beside the program.
    Step("wata", "rwpack_exe_windows_words",
         "mkdir -p $W/tmp/alone && cp /win/rwpack.exe $W/tmp/alone/; "
         "wrun /win/rwpack.exe inspect /fw; wrun /tmp/alone/rwpack.exe boot /fw/any.bin -o /tmp/x.img",
         [r"^rwpack: /fw: cannot open: a folder, not a file$", "^exit code 1$",
          r"^rwpack: Z:\\tmp\\alone\\boot\\BOOTSECT\.BIN: missing: keep the boot folder beside rwpack\.exe",
          "^exit code 1$"],
         ["Permission denied", "lib/rwflash", "/boot"]),
    # A file of 4 GiB and more (sparse) with a firmware at its front: its true
    # size, and the program's first bytes read, not the whole file.
    Step("wata", "rwpack_exe_inspects_4_gib",
         "cp /fw/any.bin /fw/big.bin && truncate -s 4294968296 /fw/big.bin && "
         "wrun /win/rwpack.exe inspect /fw/big.bin; "
         "rm /fw/big.bin",
         [r"^/fw/big\.bin: raw firmware, 4294968296 bytes$", r"the 4294706152 bytes past 262144 are not read",
          r"^  verdict   accepted$", "^exit code 0$"]),
    # rwpack.exe makes the same files as rwpack: the boot image and an
    # own-file package, byte for byte.
    Step("wata", "rwpack_exe_same_bytes",
         "wrun /win/rwpack.exe boot /fw/any.bin -o /fw/win.img; cmp /fw/win.img /fw/linux.img && echo same boot image; "
         "wrun /win/rwpack.exe build /win/rwflash-win.exe /fw/fw00.bin -o /fw/win-own.exe; "
         "cmp /fw/win-own.exe /win/own.exe && echo same package",
         ["1.44 MB boot floppy image", "exit code 0", "^same boot image$", "checksum 0C00, ID RW10A",
          "exit code 0", "^same package$"]),
    # A user without the right to the drive's node (devtmpfs leaves it
    # root's, mode 0600), and one who may read it but not write it (0644,
    # as a policy that denies writing to CD drives does on Windows): the
    # rights message, never a volume locked by another program, and not even
    # INQUIRY is sent. Wine lets any user use the pass-through; the node's
    # rights refuse it.
    Step("wata", "no_right",
         "in_wine wineserver -k; rm -rf $W/tmp/wine-* $W/wine/wineserver; chown -R 1000:1000 $W/wine; log_commands; "
         "for mode in 600 644; do chmod $mode $(block_of $SG); "
         f"chroot $W /bin/busybox su drive -c \"/bin/env $WINE_ENV HOME=/tmp wine64 {EXE} D: /fw/any.bin\" "
         ">/tmp/out 2>&1; echo \"exit code $?\" >>/tmp/out; tr -d '\\r' </tmp/out; done; "
         "chmod 600 $(block_of $SG); sent_to $SG Inquiry; sent_to $SG 'Mode Select'",
         [r"^D: permission denied: reading and writing it needs an Administrator: run it from an elevated "
          r"prompt\.$", "exit code 4",
          r"^D: permission denied: reading and writing it needs an Administrator: run it from an elevated "
          r"prompt\.$", "exit code 4",
          r"^commands to {SG} \(Inquiry\): 0$", r"^commands to {SG} \(Mode Select\): 0$"],
         NOTHING_SENT + ["in use"]),

    # The simulated drive served through TCM-User as E:, QEMU's ATAPI drive
    # as D: beside it (drive 0, not upgradable). The target layer cuts the
    # packet to 10 bytes, so the files are those whose checksum's low byte
    # is 00h (see tests/linux).
    Step("wtcmu", "discovered_and_upgraded",
         f"wrun {EXE} /fw/fw00.bin; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", RW10, "^ +E:$", "firmware check sum : 0C00",
          r"New firmware upgrade successfully\.", "exit code 0", "^flash equals /fw/fw00.bin$"],
         ["Drive 2 :", "upgrade fail", "not correct"]),
    Step("wtcmu", "letter_upgraded",
         "serve cdrw,flash=1,save=/tmp/flash.bin; log_commands; "
         f"wrun {EXE} E: /fw/any.bin; sent_to $SG 'Mode Select'; flash_is /fw/any.bin",
         ["Transfering firmware...", "firmware check sum : 0C00", r"New firmware upgrade successfully\.",
          "exit code 0", r"^commands to {SG} \(Mode Select\): 7$", "^flash equals /fw/any.bin$"],
         ["upgrade fail", "not correct"]),
    Step("wtcmu", "own_file_upgraded",
         "serve cdrw,flash=1,save=/tmp/flash.bin; wrun /win/own.exe; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", RW10, "firmware check sum : 0C00", r"New firmware upgrade successfully\.",
          "exit code 0", "^flash equals /fw/fw00.bin$"],
         ["upgrade fail", "not correct"]),
    # A bank refused with sense key 2 (not ready) and the flash write failed
    # with sense key 3 (medium error): their messages, the flash untouched.
    Step("wtcmu", "bank_refused_not_ready",
         "serve cdrw,flash=1,fail=3:2,save=/tmp/flash.bin; log_commands; "
         f"wrun {EXE} E: /fw/any.bin; sent_to $SG 'Mode Select'; flash_is /fw/blank.bin",
         ["Transfering firmware...", r"The firmware received is not correct\."] + FAILED +
         [r"^commands to {SG} \(Mode Select\): 4$", "^flash equals /fw/blank.bin$"],
         ["successfully", "check sum is not correct", "flash memory is not correct"]),
    Step("wtcmu", "flash_write_fault",
         f"serve cdrw,flash=1,fault=flash,save=/tmp/flash.bin; wrun {EXE} E: /fw/any.bin; flash_is /fw/blank.bin",
         ["Transfering firmware...", r"The firmware written in flash memory is not correct\."] + FLASH_FAILED +
         ["^flash equals /fw/blank.bin$"],
         ["successfully", "received is not correct"]),
    # Ctrl-C during the flash write: the run goes on to the verdict and ends
    # after it; the flash is whole.
    Step("wtcmu", "ctrl_c_waits_for_the_verdict",
         "serve cdrw,flash=5,save=/tmp/flash.bin; "
         f"ctrl_c_during 'upgrading firmware' {EXE} E: /fw/any.bin; flash_is /fw/any.bin",
         ["Transfering firmware...", "upgrading firmware", r"New firmware upgrade successfully\.", CTRL_C_EXIT,
          "^flash equals /fw/any.bin$"],
         ["upgrade fail", "not correct"]),
    # Names in any script, from a folder other than the program's: a firmware
    # file dropped on the program in Explorer (its whole path; the working
    # folder System32), and an own-file package in a folder of such a name.
    # rwpack.exe reads and writes such names: its package is the one rwpack
    # builds from the same firmware.
    Step("wtcmu", "unicode_names_dropped_firmware",
         "serve cdrw,flash=1,save=/tmp/flash.bin; " + UNICODE_FILES +
         f"wrun_in {SYSTEM32} {EXE} E: '{DROPPED}'; flash_is /fw/any.bin",
         ["firmware check sum : 0C00", r"New firmware upgrade successfully\.", "^exit code 0$",
          "^flash equals /fw/any.bin$"],
         ["Open file", "upgrade fail"]),
    Step("wtcmu", "unicode_names_own_file_package",
         "serve cdrw,flash=1,save=/tmp/flash.bin; " + UNICODE_FILES +
         f"wrun_in {SYSTEM32} '{PACKAGE}'; wrun_in {SYSTEM32} '{PACKAGE}' 'Z:\\fw\\нет.bin'; "
         "flash_is /fw/fw00.bin",
         ["firmware check sum : 0C00", r"New firmware upgrade successfully\.", "^exit code 0$",
          "^Open file: " + latin1("Z:\\fw\\нет.bin") + ": No such file or directory$", "^exit code 2$",
          "^flash equals /fw/fw00.bin$"],
         ["Read file error", "upgrade fail"]),
    Step("wtcmu", "unicode_names_rwpack_exe",
         UNICODE_FILES + f"cp /fw/fw00.bin '/fw/{FIRMWARE_FOLDER}/{FIRMWARE_NAME}'; "
         f"wrun_in {SYSTEM32} /win/rwpack.exe inspect '{DROPPED}'; "
         f"wrun_in {SYSTEM32} /win/rwpack.exe build 'Z:\\win\\rwflash-win.exe' '{DROPPED}' "
         f"-o 'Z:\\fw\\{PACKAGE_FOLDER}\\пакет.exe'; "
         f"cmp '/fw/{PACKAGE_FOLDER}/пакет.exe' /win/own.exe && echo same package",
         ["^" + latin1(DROPPED) + r": raw firmware, 262144 bytes$",
          r"^  verdict   accepted$", "^exit code 0$", "^exit code 0$", "^same package$"]),
    # The volume is locked and dismounted before the first bank and unlocked
    # after the verdict, on the handle of the drive's volume: Wine cannot
    # refuse a lock, but its trace shows the calls (FSCTL_LOCK_VOLUME 90018h,
    # FSCTL_DISMOUNT_VOLUME 90020h, the pass-through 4D014h, FSCTL_UNLOCK_VOLUME
    # 9001Ch) in order with the program's output.
    Step("wtcmu", "volume_locked_for_the_upgrade",
         "serve cdrw,flash=1,save=/tmp/flash.bin; "
         f"traced {EXE} E: /fw/any.bin | awk -f /win/volume_calls.awk; flash_is /fw/any.bin",
         # The volume's name as Wine's trace writes it, each backslash doubled.
         ["^open " + re.escape("\\\\\\\\.\\\\E:") + " for the upgrade$", r"^lock the volume$",
          r"^dismount the volume$",
          r"Transfering firmware", r"^pass-through$", r"New firmware upgrade successfully\.",
          r"^unlock the volume$", r"^close the volume$", "^exit code 0$", "^flash equals /fw/any.bin$"],
         ["on another handle"]),
    # Ctrl-C at the question that comes before the first bank (the drive as
    # two letters, its CD node and its generic node, so that two drives are
    # upgradable): the run ends at once, nothing sent. Wine's services see
    # only the letters mapped when they started, so they start again.
    Step("wtcmu", "ctrl_c_before_the_first_bank",
         "serve cdrw,flash=1,save=/tmp/flash.bin; in_wine wineserver -k; map f $SG; log_commands; "
         f"ctrl_c_during 'Which drive' {EXE} /fw/fw00.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/blank.bin",
         [RW10, "^Drive 2 : ATAPI   CD-R/RW RW8040A", "Which drive", CTRL_C_EXIT,
          r"^commands to {SG} \(Mode Select\): 0$", "^flash equals /fw/blank.bin$"],
         NOTHING_SENT + ["the output ends inside a line"]),
    # Input that ends at that question, by a file that ends or by standard
    # input closed: the run ends as at end of input, its line closed, nothing
    # sent.
    Step("wtcmu", "input_ends_at_the_question",
         f"log_commands; wrun {EXE} /fw/fw00.bin </dev/null; "
         f"in_wine wine64 {EXE} /fw/fw00.bin <&- >/tmp/out 2>&1; echo \"exit code $?\" >>/tmp/out; "
         "tr -d '\\r' </tmp/out; "
         "sent_to $SG 'Mode Select'",
         [r"^Which drive do you want to upgrade \(q: quit\) \?$", "^exit code 0$",
          r"^Which drive do you want to upgrade \(q: quit\) \?$", "^exit code 0$",
          r"^commands to {SG} \(Mode Select\): 0$"],
         ["Read file error", "Transfering firmware"]),
]

BOOT_DEVICES = {"wata": guest.QEMU_DEVICES["ata"], "wtcmu": guest.QEMU_DEVICES["tcmu"]}
WINE_DRIVE = ["-drive", f"file={WINE_DISK},if=virtio,format=raw,snapshot=on"]


def add_files(build, work):
    def add(root):
        win = os.path.join(root, "win")
        os.makedirs(os.path.join(win, "boot"))
        for f in ("rwflash-win.exe", "rwpack.exe", "boot/BOOTSECT.BIN", "boot/RWFLASH.SYS"):
            shutil.copy(os.path.join(build, f), os.path.join(win, f))
        shutil.copy(os.path.join(HERE, "volume_calls.awk"), win)
        fw = os.path.join(root, "fw")
        rwpack = os.path.join(build, "rwpack")
        guest.run([rwpack, "build", os.path.join(build, "rwflash-win.exe"), os.path.join(fw, "fw00.bin"),
                   "-o", os.path.join(win, "own.exe")], stdout=subprocess.DEVNULL)
        guest.run([rwpack, "boot", os.path.join(fw, "any.bin"), "-o", os.path.join(fw, "linux.img")],
                  stdout=subprocess.DEVNULL)
        for boot in BOOT_DEVICES:
            with open(os.path.join(root, f"steps-{boot}.sh"), "w") as f:
                f.write(PROLOGUE + guest.steps_script(boot, STEPS))
    return add


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        guest.fail("qemu-system-x86_64 is missing (Debian package qemu-system-x86; ./rwdev test installs it)")
    for f in ("rwflash-win.exe", "rwpack.exe", "rwpack", "tests/linux/tcmu_drive", "boot/RWFLASH.SYS"):
        if not os.path.exists(os.path.join(build, f)):
            guest.fail(f"{build}/{f} is missing: build it first")
    os.makedirs(work, exist_ok=True)
    cache = os.path.join(build, "tests", "linux", "cache")
    print(f"kernel: Debian package {guest.set_up(cache)}")
    start = time.monotonic()
    image = wine_root.build(os.path.join(work, "cache"))
    print(f"Wine root: {image} ({time.monotonic() - start:.1f} s)")
    if os.path.lexists(os.path.join(work, WINE_DISK)):
        os.remove(os.path.join(work, WINE_DISK))
    os.symlink(image, os.path.join(work, WINE_DISK))
    initrd = guest.initramfs(build, work, cache, steps=[], add_files=add_files(build, work))

    start = time.monotonic()
    failures = []
    vmlinuz = os.path.join(cache, "vmlinuz")
    with concurrent.futures.ThreadPoolExecutor(len(BOOT_DEVICES)) as pool:
        runs = {name: pool.submit(guest.boot, qemu, vmlinuz, initrd, work, name, devices + WINE_DRIVE,
                                  WINE_BOOT_TIMEOUT)
                for name, devices in BOOT_DEVICES.items()}
        for name, future in runs.items():
            text, seconds = future.result()
            print(f"boot {name}: {seconds:.1f} s (serial output in {work}/{name}.log)")
            failures += guest.check_boot(name, text, STEPS)
    print(f"boots done in {time.monotonic() - start:.1f} s")
    if failures:
        print("\nFAILED:\n" + "\n".join(failures))
        sys.exit(1)
    print("every step passed")


if __name__ == "__main__":
    main()
