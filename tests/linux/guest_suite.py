#!/usr/bin/env python3
"""rwflash-linux in a real Linux kernel under QEMU.

Set-up (cached under WORK/cache, so a second run downloads nothing): Debian's
kernel package (the one linux-image-amd64 depends on) and busybox-static, by
apt-get download and dpkg -x; nothing is installed on the host. Each run then
writes the test firmware files, packs one gzipped newc initramfs (busybox, the
drivers, init.sh, rwflash-linux, tcmu_drive, the files) and boots it once per
drive set-up, the boot's name on the kernel command line. The guest prints each
step's output between markers; this side checks the lines.

    guest_suite.py --build BUILD_DIR --work WORK_DIR
"""
import argparse
import concurrent.futures
import fcntl
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
FLASH_SIZE = 262144
BOOT_TIMEOUT = 300

# The drivers each boot loads, dependencies first (added from the modules' own
# depends= lists). crct10dif_generic stands first: crc-t10dif wants an
# implementation loaded before it.
MODULES = {
    "ata": ["ata_piix", "sr_mod", "sg", "isofs"],
    "usb": ["xhci_pci", "usb_storage delay_use=0", "sr_mod", "sg"],
    "tcmu": ["crct10dif_generic", "ata_piix", "sr_mod", "sg", "target_core_user", "tcm_loop"],
    "two": ["crct10dif_generic", "xhci_pci", "usb_storage delay_use=0", "sr_mod", "sg", "isofs",
            "target_core_user", "tcm_loop"],
    # The Windows suite's boots (tests/windows): the same drives, and the Wine
    # root on a virtio disk.
    "wata": ["ata_piix", "sr_mod", "sg", "virtio_pci", "virtio_blk", "crc32c_generic", "ext4"],
    "wtcmu": ["crct10dif_generic", "ata_piix", "sr_mod", "sg", "target_core_user", "tcm_loop", "virtio_pci",
              "virtio_blk", "crc32c_generic", "ext4"],
}

ISO = "disc.iso"
DISK = "disk.img"
IDE_CD = ["-drive", f"file={ISO},if=ide,index=2,media=cdrom,format=raw"]
# A hard disk beside the CD: a SCSI device of type 0, never a drive to upgrade.
IDE_DISK = ["-drive", f"file={DISK},if=ide,index=0,media=disk,format=raw"]
# QEMU's SCSI CD-ROM behind its USB mass-storage bridge. It states the label of
# an upgradable drive, so that it is listed (with how it is attached) and then
# refuses the firmware as any QEMU drive does.
USB_CD = [
    "-device", "qemu-xhci,id=xhci",
    "-drive", f"file={ISO},if=none,id=usbcd,media=cdrom,format=raw,readonly=on",
    "-device", "usb-bot,bus=xhci.0,id=bot",
    "-device", "scsi-cd,bus=bot.0,drive=usbcd,vendor=ATAPI,product=CD-R/RW QEMU,ver=2.5+",
]
QEMU_DEVICES = {"ata": IDE_DISK + IDE_CD, "usb": USB_CD, "tcmu": IDE_CD, "two": USB_CD}


@dataclass
class Step:
    """One step of a boot: a shell snippet run by the guest's init (its helpers:
    rw, rw_as, serve, flash_is; $SG and $SR name the boot's drive, $DISK the
    ata boot's disk), the patterns that must match its output lines in this
    order ({SG}, {SR} and {DISK} stand for those nodes), and patterns no line
    may match. With `document`, the output's first lines (up to the first of
    standard error or the exit code) are one JSON document, which
    document(doc, nodes) checks: it returns its problems."""
    boot: str
    name: str
    script: str
    expect: list
    absent: list = field(default_factory=list)
    document: object = None


def drive_with(doc, **keys):
    """The drives of a JSON document that have these keys and values."""
    return [d for d in doc.get("drives", []) if all(d.get(k) == v for k, v in keys.items())]


def problems_unless(*conditions):
    return [f"the document fails: {what}" for ok, what in conditions if not ok]


# A failure before the flash write ends with 5, one at the bank that writes
# the flash with 6 (its end unknown).
FAILED = ["New firmware upgrade fail.", "Please restart your computer.", "exit code 5"]
FLASH_FAILED = ["New firmware upgrade fail.", "Please restart your computer.", "exit code 6"]
NO_VERDICT = ["not correct", "successfully"]
DRIVE_PATH = r"(?=.*(?:{SG}|{SR})\b)"
RW10 = re.escape("Drive 1 : ATAPI   CD-R/RW RW8040A , firmware version:RW10")

STEPS = [
    # QEMU's ATAPI drive through ata_piix: not upgradable by its label; given
    # as the device, it refuses the first bank with sense key 5.
    Step("ata", "listed_not_upgradable", "rw /fw/any.bin",
         ["Detecting CDRW drives", "Total 1 drives detected", r"^No CDRW drives can be upgraded\.$",
          "exit code 3"],
         ["Drive 0 :", "Transfering firmware"]),
    # One MODE SELECT: nothing follows the refused bank.
    # --list: every CD/DVD drive with why it does not qualify (3: none is
    # upgradable); the disk is no CD/DVD drive and is not listed. -v: each
    # command and its outcome; the refusal in words.
    Step("ata", "list_every_drive", "log_commands; rw --list; sent_to $SG 'Mode Select'; sent_to $DISK",
         [r"^{SG} \({SR}\), ATA/ATAPI: QEMU +QEMU DVD-ROM +, firmware version:2\.5\+: not the upgradable model\.$",
          "exit code 3", r"^commands to {SG} \(Mode Select\): 0$", "^commands to {DISK}: 0$"],
         ["Detecting", "Transfering firmware"]),
    # The same as one JSON document on standard output, nothing on standard
    # error; 3: no drive is upgradable.
    Step("ata", "list_as_json", "rw_split --list --json", ["exit code 3"], ["^stderr: "],
         lambda doc, n: problems_unless(
             (isinstance(doc.get("version"), str), "a version"),
             (len(doc["drives"]) == 1, "one drive, the disk not listed"),
             (drive_with(doc, device=n["SG"], bus="ATA/ATAPI", vendor="QEMU", model="QEMU DVD-ROM", revision="2.5+",
                         state="not-upgradable-model") != [], "QEMU's drive, not upgradable"))),
    # Each text on its stream: the banner alone on standard output; the
    # course, the refusal and the verdict on standard error.
    Step("ata", "streams", "rw_split $SG /fw/any.bin",
         ["^CDRW Firmware Upgrade program", r"^stderr: Transfering firmware\.\.\.$",
          r"^stderr: The drive refused the command: Illegal Request", r"^stderr: New firmware upgrade fail\.$",
          r"^stderr: Please restart your computer\.$", "exit code 5"],
         [r"^(?!stderr: |exit code |CDRW Firmware Upgrade program)"]),
    Step("ata", "verbose_refusal", "rw -v $SG /fw/any.bin",
         ["^-> CDB 12 00 00 00 26 00 00 00 00 00 00 00$", "^   data in, 38 bytes, time-out 10 s$",
          "^<- ended, status 00h", "^-> CDB 55 00 2B 51 45 56 00 A0 00 ",
          "^   data out, 40960 bytes, time-out 300 s$", r"^<- ended, status 02h, \d+ bytes moved, sense 5h/",
          r"^The drive refused the command: Illegal Request", "exit code 5"], NO_VERDICT),
    Step("ata", "generic_node_refused", "log_commands; rw $SG /fw/any.bin; sent_to $SG 'Mode Select'",
         ["Transfering firmware..."] + FAILED + [r"^commands to {SG} \(Mode Select\): 1$"], NO_VERDICT),
    Step("ata", "cd_node_refused", "log_commands; rw $SR /fw/any.bin; sent_to $SG 'Mode Select'",
         ["Transfering firmware..."] + FAILED + [r"^commands to {SG} \(Mode Select\): 1$"], NO_VERDICT),
    # A disk is not asked anything, INQUIRY included.
    Step("ata", "disk_refused", "log_commands; rw $DISK /fw/any.bin; sent_to $DISK",
         ["^{DISK} is not a CD/DVD", "exit code 4", "^commands to {DISK}: 0$"],
         ["Transfering firmware", "upgrade fail", "successfully"]),
    # devtmpfs leaves the nodes root's, mode 0600: the message names the right.
    Step("ata", "no_right", "rw_as drive $SG /fw/any.bin",
         [r"^{SG}: permission denied: reading and writing it needs root\.$", "exit code 4"],
         ["Transfering firmware", "upgrade fail", "successfully"]),
    # Where the node's group may read and write, the message names the group.
    Step("ata", "no_right_group_named",
         "chgrp cdrom $SG && chmod 660 $SG && rw_as drive $SG /fw/any.bin; chmod 600 $SG; chgrp root $SG",
         [r"^{SG}: permission denied: reading and writing it needs root or membership of the group cdrom\.$",
          "exit code 4"],
         ["Transfering firmware", "upgrade fail", "successfully"]),
    Step("ata", "mounted_refused",
         "mkdir -p /mnt/disc && mount -t iso9660 -o ro $SR /mnt/disc && ls /mnt/disc && log_commands && "
         "rw $SR /fw/any.bin; rw $SG /fw/any.bin; sent_to $SG 'Mode Select'; umount /mnt/disc",
         ["(?i)^readme.txt$", "^{SR} is mounted on /mnt/disc", "exit code 4", "^{SR} is mounted on /mnt/disc",
          "exit code 4",
          r"^commands to {SG} \(Mode Select\): 0$"],
         ["Transfering firmware", "upgrade fail", "successfully"]),

    # The drive under the names people give it: a link (/dev/cdrom, a udev
    # by-path link longer than 64 characters), a relative name, extra slashes
    # and dots. Each reaches the drive, which refuses bank 0 as QEMU's does.
    Step("ata", "usual_names",
         "ln -s $SR /dev/cdrom && mkdir -p /dev/disk/by-path && "
         "L=/dev/disk/by-path/pci-0000:00:01.1-ata-2.0-scsi-0:0:0:0-a-link-name-well-past-64-characters && "
         "ln -s $SR $L && for n in /dev/cdrom /dev/./${SR#/dev/} /$SR $L; do rw $n /fw/any.bin; done; "
         "(cd /dev && rw ${SR#/dev/} /fw/any.bin); rm /dev/cdrom $L",
         (["Transfering firmware...", "New firmware upgrade fail."]) * 5,
         ["in use", "Usage", "successfully"]),
    # The bsg node leads to the drive too but takes another interface.
    Step("ata", "bsg_node_refused",
         "log_commands; rw /dev/bsg/$(basename $(readlink /sys/class/scsi_generic/${SG#/dev/}/device)) "
         "/fw/any.bin; sent_to $SG 'Mode Select'",
         [r"^/dev/bsg/\S+: not a node this program sends commands through: give {SG} or {SR}\.$", "exit code",
          r"^commands to {SG} \(Mode Select\): 0$"],
         ["Transfering firmware", "Invalid argument"]),
    # --check: the mounted drive refused as the upgrade would, nothing sent.
    Step("ata", "check_mounted_as_json",
         "mkdir -p /mnt/disc && mount -t iso9660 -o ro $SR /mnt/disc && log_commands && "
         "rw_split --check --json $SR /fw/any.bin; sent_to $SG 'Mode Select'; umount /mnt/disc",
         ["^stderr: {SR} is mounted on /mnt/disc", "exit code 4", r"^commands to {SG} \(Mode Select\): 0$"],
         ["Transfering firmware", "upgrade fail", "successfully"],
         lambda doc, n: problems_unless(
             (drive_with(doc, state="mounted", mount_point="/mnt/disc", would_send=False) != [],
              "the drive mounted, not sent"),
             (doc.get("firmware", {}).get("id") == "    X", "the firmware's ID"))),
    # The mount table writes a blank in a path as \040.
    Step("ata", "mounted_with_a_blank",
         "mkdir -p '/mnt/my disc' && mount -t iso9660 -o ro $SR '/mnt/my disc' && rw $SR /fw/any.bin; "
         "umount '/mnt/my disc'",
         [r"^{SR} is mounted on /mnt/my disc: unmount it first\.$", "exit code"],
         ["Transfering firmware", "040"]),
    # Another program holding the drive open through either node, whichever
    # node the program is given: named, and nothing sent.
    Step("ata", "holder_refused",
         "sleep 100 <$SR & H=$!; usleep 300000; log_commands; rw $SG /fw/any.bin; kill $H; "
         "sleep 100 <$SG & H=$!; usleep 300000; rw $SR /fw/any.bin; kill $H; sent_to $SG 'Mode Select'",
         [r"^{SG} is in use by another program: process \d+ \(sleep\) has {SR} open\.$",
          r"^{SR} is in use by another program: process \d+ \(sleep\) has {SG} open\.$",
          r"^commands to {SG} \(Mode Select\): 0$"],
         ["Transfering firmware"]),

    # The same drive model behind QEMU's USB bridge and usb-storage.
    Step("usb", "listed_as_usb", "rw /fw/any.bin",
         ["Total 1 drives detected", re.escape("Drive 0 : ATAPI   CD-R/RW QEMU    , firmware version:2.5+"),
          DRIVE_PATH + "(?=.*USB)"] + FAILED,
         ["Drive 1 :"] + NO_VERDICT),
    Step("usb", "list_every_drive", "rw --list",
         [r"^{SG} \({SR}\), USB: ATAPI   CD-R/RW QEMU +, firmware version:2\.5\+: upgradable\.$", "exit code 0"],
         ["Detecting", "Transfering firmware"]),
    Step("usb", "refusal_in_words", "rw $SG /fw/any.bin",
         [r"^The drive refused the command: Illegal Request, invalid field in CDB \(24h/00h\)\.$", "exit code 5"],
         NO_VERDICT),
    Step("usb", "generic_node_refused", "log_commands; rw $SG /fw/any.bin; sent_to $SG 'Mode Select'",
         ["Transfering firmware..."] + FAILED + [r"^commands to {SG} \(Mode Select\): 1$"], NO_VERDICT),
    Step("usb", "cd_node_refused", "log_commands; rw $SR /fw/any.bin; sent_to $SG 'Mode Select'",
         ["Transfering firmware..."] + FAILED + [r"^commands to {SG} \(Mode Select\): 1$"], NO_VERDICT),

    # The simulated drive served through TCM-User, QEMU's ATAPI drive beside
    # it (drive 0, not upgradable). The target layer cuts the 12-byte packet
    # to the 10 bytes of a MODE SELECT (10), so the checksum's low byte
    # (packet byte 10) reaches the drive as 00h: fw00.bin (ID RW10A, for the
    # drive's revision) and any.bin (ID of four blanks, for the device form)
    # both add up to 0C00h.
    # The TCM-User drive listed as upgradable beside QEMU's; --check sends
    # nothing and says it would send fw00.bin to it, and not rw20.bin.
    Step("tcmu", "list_as_json", "rw_split --list --json", ["exit code 0"], ["^stderr: "],
         lambda doc, n: problems_unless(
             (len(doc["drives"]) == 2, "two drives"),
             (drive_with(doc, vendor="ATAPI", model="CD-R/RW RW8040A", revision="RW10", state="upgradable") != [],
              "the TCM-User drive upgradable"),
             (drive_with(doc, vendor="QEMU", state="not-upgradable-model") != [], "QEMU's drive not upgradable"))),
    Step("tcmu", "check_as_json",
         "log_commands; rw_split --check --json /fw/fw00.bin; rw_split --check /fw/rw20.bin; "
         "sent_to $SG 'Mode Select'",
         ["exit code 0", r"not sent: the firmware's ID \"RW20A\" does not fit the drive's revision\.$",
          "exit code 2", r"^commands to {SG} \(Mode Select\): 0$"],
         ["Transfering firmware", "successfully"],
         lambda doc, n: problems_unless(
             (drive_with(doc, model="CD-R/RW RW8040A", would_send=True) != [], "fw00.bin would go to the drive"),
             (drive_with(doc, vendor="QEMU", would_send=False) != [], "not to QEMU's"))),
    Step("tcmu", "discovered_and_upgraded", "rw /fw/fw00.bin; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", RW10, DRIVE_PATH, "firmware check sum : 0C00",
          r"New firmware upgrade successfully\.", "exit code 0", "^flash equals /fw/fw00.bin$"],
         ["Drive [02] :", "upgrade fail", "not correct"]),
    Step("tcmu", "cd_node_upgraded",
         "serve cdrw,flash=1,save=/tmp/flash.bin; log_commands; rw $SR /fw/any.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/any.bin",
         ["Transfering firmware...", "firmware check sum : 0C00", r"New firmware upgrade successfully\.",
          "exit code 0", r"^commands to {SG} \(Mode Select\): 7$", "^flash equals /fw/any.bin$"],
         ["upgrade fail", "not correct"]),
    # sample.bin's sum is 0C60h: the program sends it whole (the sending
    # side's log shows the 12 bytes), its low byte is lost on the way, and the
    # drive refuses the last bank with sense key 2.
    # The device form asks the drive who it is: the drive maker's firmware for
    # its revision (not only an ID of four blanks) goes through; a newer one
    # is refused with both named, before any bank.
    Step("tcmu", "device_form_gates_on_the_revision",
         "serve cdrw,flash=1,save=/tmp/flash.bin; log_commands; rw $SG /fw/rw20.bin; sent_to $SG 'Mode Select'; "
         "rw $SG /fw/fw00.bin; flash_is /fw/fw00.bin",
         [r"^This firmware version can not be updated\.$",
          r"^The firmware's ID \"RW20A\" does not fit the drive's revision \"RW10\"\.$", "exit code 2",
          r"^commands to {SG} \(Mode Select\): 0$", "Transfering firmware...", "firmware check sum : 0C00",
          r"New firmware upgrade successfully\.", "exit code 0", "^flash equals /fw/fw00.bin$"],
         ["upgrade fail", "not correct"]),
    Step("tcmu", "checksum_low_byte_lost",
         "serve cdrw,flash=1,save=/tmp/flash.bin; log_commands; rw /fw/sample.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/blank.bin",
         [RW10, "firmware check sum : 0C60", r"The firmware received is not correct\."] + FLASH_FAILED +
         [r"^commands to {SG} \(Mode Select\): 7$",
          r"^last: Mode Select\(10\) 55 .. 2b 51 45 56 ff a0 00 0c 60 00$", "^flash equals /fw/blank.bin$"],
         ["successfully", "flash memory is not correct"]),
    Step("tcmu", "bank_refused_not_ready",
         "serve cdrw,flash=1,fail=3:2,save=/tmp/flash.bin; log_commands; rw $SR /fw/any.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/blank.bin",
         ["Transfering firmware...", r"^The drive refused the command: Not Ready",
          r"The firmware received is not correct\."] + FAILED +
         [r"^commands to {SG} \(Mode Select\): 4$", r"^last: Mode Select\(10\) 55 .. 2b 51 45 56 03 ",
          "^flash equals /fw/blank.bin$"],
         ["successfully", "check sum is not correct", "flash memory is not correct"]),
    Step("tcmu", "flash_write_fault",
         "serve cdrw,flash=1,fault=flash,save=/tmp/flash.bin; rw $SG /fw/any.bin; flash_is /fw/blank.bin",
         ["Transfering firmware...", "firmware check sum : 0C00", r"^The drive refused the command: Medium Error",
          r"The firmware written in flash memory is not correct\."] + FLASH_FAILED +
         ["^flash equals /fw/blank.bin$"],
         ["successfully", "received is not correct"]),
    # The same fault answered with descriptor-format sense: the sense key sits
    # in byte 1 there, where fixed format has the segment number.
    Step("tcmu", "descriptor_sense",
         "serve cdrw,flash=1,fault=flash,save=/tmp/flash.bin --descriptor-sense; rw $SG /fw/any.bin; "
         "flash_is /fw/blank.bin",
         ["Transfering firmware...", r"The firmware written in flash memory is not correct\."] + FLASH_FAILED +
         ["^flash equals /fw/blank.bin$"],
         ["successfully", "received is not correct"]),
    # Ctrl-C during the flash write, then more signals in a row: the run goes
    # on to the verdict and ends with 130, the status of the first (SIGQUIT
    # is held as SIGINT is); the flash is whole. The write takes 5 s, so that
    # the signals land in it even on a slow host. SIGTSTP and SIGTTOU must not
    # stop the program meanwhile; the guest's init runs it in an orphaned
    # process group, where the kernel drops a stop anyway, so what shows it is
    # that the program ignores them (bits 19 and 21 of its SigIgn mask) while
    # the signals are sent. They are sent while the program is stopped, so
    # that they arrive together, as on a loaded machine: the one taken first
    # decides, never one that broke into its handler.
    Step("tcmu", "signal_waits_for_the_verdict",
         "serve cdrw,flash=5,save=/tmp/flash.bin; SIGNALS='STOP INT TSTP TERM QUIT CONT' "
         "interrupt_during 'upgrading firmware' $SG /fw/any.bin; flash_is /fw/any.bin; "
         "m=$(cat /tmp/ignored); [ $((0x$m & 0x280000)) -eq $((0x280000)) ] && echo 'terminal stops ignored'",
         ["Transfering firmware...", "upgrading firmware", r"New firmware upgrade successfully\.",
          "exit code 130", "^flash equals /fw/any.bin$", "^terminal stops ignored$"],
         ["upgrade fail", "not correct"]),
    # Another run sends the banks through the CD node, a bank taking 0.7 s;
    # meanwhile a --list and a second run in detection form find out from
    # /proc that it holds the drive, name it, and send the drive nothing: its
    # own record shows the seven banks and nothing between them.
    Step("tcmu", "nothing_between_the_banks",
         "serve cdrw,flash=1,save=/tmp/flash.bin --bank-ms=700 --log=/tmp/record; "
         "/rwflash-linux $SR /fw/any.bin >/tmp/out 2>&1 & pid=$!; received 55; "
         "/rwflash-linux --list; echo \"list exit code $?\"; /rwflash-linux /fw/fw00.bin; echo \"second exit code $?\"; "
         "wait $pid; echo \"first exit code $?\"; cat /tmp/out; from_first_bank; flash_is /fw/any.bin",
         [r"^{SG} .*: {SG} is in use by another program: process \d+ \(rwflash-linux\) has (?:{SR}|{SG}) open\.$",
          "^list exit code 3$", "Detecting CDRW drives",
          r"^{SG} is in use by another program: process \d+ \(rwflash-linux\) has (?:{SR}|{SG}) open\.$",
          r"^No CDRW drives can be upgraded\.$", "^second exit code 3$", "^first exit code 0$",
          r"New firmware upgrade successfully\.", "^from the first bank to the last: 55 55 55 55 55 55 55$",
          "^flash equals /fw/any.bin$"],
         [r": upgradable\.$", "Drive [01] :", "upgrade fail"]),
    # A drive that no longer reports its revision (blank, or an INQUIRY answer
    # of 8 bytes): the device form refuses the firmware and sends no bank;
    # --skip-revision-check sends it, and the flash holds it. Standard input is
    # not a terminal (the guest's console would be one): the option is the
    # consent.
    Step("tcmu", "skip_revision_check",
         "serve 'cdrw,flash=1,rev=    ,save=/tmp/flash.bin'; log_commands; rw $SG /fw/fw00.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/blank.bin; rw --skip-revision-check $SG /fw/fw00.bin </dev/null; "
         "flash_is /fw/fw00.bin; "
         "serve cdrw,flash=1,inq=8,save=/tmp/flash.bin; log_commands; rw $SR /fw/fw00.bin; "
         "sent_to $SG 'Mode Select'; flash_is /fw/blank.bin; rw $SR /fw/fw00.bin --skip-revision-check </dev/null; "
         "flash_is /fw/fw00.bin",
         [r"^The firmware's ID \"RW10A\" does not fit the drive's revision \"    \"\.$", "^exit code 2$",
          r"^commands to {SG} \(Mode Select\): 0$", "^flash equals /fw/blank.bin$",
          r"^The check of the firmware's ID \"RW10A\" against the drive's revision is skipped: the drive reports "
          r"\"    \"\.$", r"New firmware upgrade successfully\.", "^exit code 0$", "^flash equals /fw/fw00.bin$",
          r"^The firmware's ID \"RW10A\" does not fit the drive's revision \"\"\.$", "^exit code 2$",
          r"^commands to {SG} \(Mode Select\): 0$", "^flash equals /fw/blank.bin$",
          r"^The check of the firmware's ID \"RW10A\" against the drive's revision is skipped: the drive reports "
          r"no revision\.$", r"New firmware upgrade successfully\.", "^exit code 0$", "^flash equals /fw/fw00.bin$"],
         ["upgrade fail", "not correct"]),
    # Without /proc whether another program holds the drive, or has it
    # mounted, cannot be told: every form refuses the drive with the reason,
    # before anything is sent to it.
    Step("tcmu", "no_proc_refused",
         "serve cdrw,flash=1,save=/tmp/flash.bin; log_commands; umount /proc; "
         "rw $SG /fw/any.bin; rw /fw/fw00.bin; rw --list; mount -t proc proc /proc; sent_to $SG; "
         "flash_is /fw/blank.bin",
         [r"^{SG}: cannot tell whether another program uses it \(/proc/self/mountinfo cannot be read: No such file "
          r"or directory\): nothing was sent\.$", "^exit code 4$",
          "Detecting CDRW drives", r"^{SG}: cannot tell whether another program uses it", r"^No CDRW drive are detected\.$",
          "^exit code 4$",
          r"^{SG} .*: {SG}: cannot tell whether another program uses it", "^exit code 3$",
          "^commands to {SG}: 0$", "^flash equals /fw/blank.bin$"],
         ["Transfering", "upgradable", "successfully"]),
    # Without /proc the program's own file cannot be told from a same-named
    # file in the current folder (here a decoy package): the own-file form is
    # refused, with an option too, and nothing is flashed.
    Step("tcmu", "own_file_without_proc_refused",
         "serve cdrw,flash=1,save=/tmp/flash.bin; mkdir -p /tmp/d && cp /own /tmp/d/own && cd /tmp/d && "
         "umount /proc && { PATH=/:/bin RW=own rw; PATH=/:/bin RW=own rw -v; }; mount -t proc proc /proc; cd /; "
         "flash_is /fw/blank.bin",
         [r"^Open file: own: the program's own file cannot be found without /proc/self/exe", "exit code 2",
          r"^Open file: own: the program's own file cannot be found without /proc/self/exe", "exit code 2",
          "^flash equals /fw/blank.bin$"],
         ["Transfering", "Detecting", "successfully"]),

    # Debian's udev gives the CD drives' nodes to the group cdrom, mode 0660:
    # a member finds and upgrades the drive without root.
    Step("tcmu", "cdrom_group_member_upgrades",
         "serve cdrw,flash=1,save=/tmp/flash.bin; chgrp cdrom /dev/sg* /dev/sr* && chmod 660 /dev/sg* /dev/sr* && "
         "rw_as burner /fw/fw00.bin; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", RW10, DRIVE_PATH, r"New firmware upgrade successfully\.", "exit code 0",
          "^flash equals /fw/fw00.bin$"],
         ["Drive [02] :", "upgrade fail", "not correct", "permission"]),
    Step("tcmu", "own_file_upgraded",
         "serve cdrw,flash=1,save=/tmp/flash.bin; RW=/own rw; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", RW10, DRIVE_PATH, "firmware check sum : 0C00",
          r"New firmware upgrade successfully\.", "exit code 0", "^flash equals /fw/fw00.bin$"],
         ["Drive [02] :", "upgrade fail", "not correct"]),

    # Two upgradable drives: the USB one (drive 0) and the TCM-User one (drive
    # 1). After an upgrade the prompt asks again; the drive just upgraded waits
    # for the restart and is not sent a second firmware.
    Step("two", "same_drive_twice", "printf '1\\n1\\nq\\n' | rw /fw/fw00.bin; flash_is /fw/fw00.bin",
         ["Total 2 drives detected", "^Drive 0 : ATAPI   CD-R/RW QEMU", ", USB$",
          "^Drive 1 : ATAPI   CD-R/RW RW8040A", r"New firmware upgrade successfully\.",
          r"Drive 1 is upgraded already: restart the computer before upgrading it again\.", "exit code 0",
          "^flash equals /fw/fw00.bin$"],
         ["in use", "upgrade fail", "not correct"]),
    # The two-drive boot's TCM-User drive ($TSG, $TSR) also serves cases that
    # need nothing else, so that the boots take about as long.
    # Standard output's reader goes away after the sixth bank (head has its
    # three lines): the run goes on, and the verdict reaches standard error.
    Step("two", "stdout_reader_gone",
         "serve cdrw,flash=2,save=/tmp/flash.bin; "
         "( /rwflash-linux $TSG /fw/any.bin 2>/tmp/err; echo \"exit code $?\" >/tmp/code ) | head -n 3 >/dev/null; "
         "cat /tmp/err /tmp/code; flash_is /fw/any.bin",
         [r"New firmware upgrade successfully\.", r"^Please restart your computer\.$", "exit code 0",
          "^flash equals /fw/any.bin$"],
         ["upgrade fail", "exit code 141"]),
    # During the flash write nothing else gets the drive: a mount and a second
    # rwflash-linux are refused.
    Step("two", "kept_out_during_the_flash_write",
         "serve cdrw,flash=3,save=/tmp/flash.bin; mkdir -p /mnt/x; "
         "alongside 'upgrading firmware' 'mount -t iso9660 -o ro $TSR /mnt/x || echo mount refused; "
         "/rwflash-linux $TSR /fw/any.bin; echo second run ended' $TSG /fw/any.bin; flash_is /fw/any.bin",
         [r"(?i)^mount: .*busy", "^mount refused$",
          r"^{TSR} is in use by another program: process \d+ \(rwflash-linux\) has {TSG} open\.$",
          "^second run ended$", r"New firmware upgrade successfully\.", "exit code 0", "^flash equals /fw/any.bin$"],
         ["upgrade fail"]),
    # The target gives up on the last bank after 2 s while the drive writes
    # its flash for 4 s: the program waits for the drive, says what it saw,
    # and only then speaks of a restart. The flash is whole. The kernel's
    # media polling (every 100 ms here, GET EVENT STATUS) is off while the
    # program holds the drive: while it asks whether the drive is still at work
    # (its TEST UNIT READYs after the last bank, up to the release of the
    # block device, PREVENT/ALLOW), the drive, answering at once, sees a poll
    # or two at most, those already on their way (about twenty with the
    # polling left on). It is back afterwards.
    Step("two", "last_bank_aborted_drive_at_work",
         "serve cdrw,flash=4,save=/tmp/flash.bin --abort-after=2; P=/sys/block/${TSR#/dev/}/events_poll_msecs; "
         "echo 100 >$P; log_commands; rw $TSG /fw/any.bin; sent_to $TSG 'Mode Select'; "
         "dmesg | awk '/CDB: Mode Select/ {bank = NR} /CDB: Prevent/ && bank {released = 1} "
         "/CDB: Test Unit Ready/ && bank && !released {if (!first) first = NR; last = NR} "
         "/CDB: Get event/ {poll[NR] = 1} END {for (i = first; i <= last; i++) n += poll[i]; "
         "print \"polls while at work: \" n + 0}'; "
         "echo \"polling $(cat $P)\"; echo -1 >$P; flash_is /fw/any.bin",
         ["upgrading firmware", "^The drive is still at work: waiting for it to end",
          r"^The drive ended its work [3-6] s after the last bank began, but did not report how its flash "
          r"write ended\.$", r"New firmware upgrade fail\.", r"^Please restart your computer\.$",
          r"^commands to {TSG} \(Mode Select\): 7$", "^polls while at work: [0-3]$", "^polling 100$",
          "^flash equals /fw/any.bin$"],
         ["successfully"]),
    # At the prompt the TCM-User drive is unplugged and another (revision
    # RW11, as the kernel's own scan shows) plugged in; it takes the same
    # node. Answering 1 must not flash it.
    Step("two", "drive_replaced_at_the_prompt",
         "serve cdrw,flash=1,save=/tmp/flash.bin; rm -f /tmp/in; mkfifo /tmp/in; : >/tmp/out; "
         "timeout 60 /rwflash-linux /fw/fw00.bin </tmp/in >/tmp/out 2>&1 & pid=$!; exec 3>/tmp/in; "
         "output_shows 'Which drive'; replug cdrw,rev=RW11,flash=1,save=/tmp/flash.bin; "
         "for d in /sys/class/scsi_generic/*; do echo \"${d##*/} $(cat $d/device/rev)\"; done; echo 1 >&3; exec 3>&-; wait $pid; echo \"exit code $?\" >>/tmp/out; cat /tmp/out; "
         "flash_is /fw/blank.bin",
         [r"^sg\d+ RW11$", "^Drive 1 : ATAPI   CD-R/RW RW8040A , firmware version:RW10",
          r"is not the drive listed any more: it was removed or replaced\. Nothing was sent",
          "exit code 4", "^flash equals /fw/blank.bin$"],
         ["successfully", "upgrade fail"]),
]


def fail(message):
    print(f"guest_suite: {message}", file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---- set-up: Debian's kernel and busybox ------------------------------------------------
def apt_lists_ready(package):
    probe = subprocess.run(["apt-cache", "show", package], capture_output=True, text=True)
    return probe.returncode == 0 and probe.stdout.strip() != ""


def kernel_package():
    """The kernel package linux-image-amd64 depends on; fetches the package
    lists first when this machine has none."""
    if not apt_lists_ready("linux-image-amd64"):
        if os.geteuid() != 0:
            fail("apt knows no linux-image-amd64 and only root can run apt-get update")
        run(["apt-get", "update", "-qq"])
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"Depends: (linux-image-\S+)", out)
    if not m:
        fail(f"linux-image-amd64 depends on no kernel package:\n{out}")
    return m.group(1)


def set_up(cache):
    """Fetches the kernel and busybox once and keeps, under cache/, the kernel,
    busybox, the drivers the boots load and each boot's load order
    (cache/order-BOOT: a module and its parameters a line). A change of
    MODULES sets up again. Returns the kernel package's name. The Windows
    suite shares the cache and may run at the same time: one sets up, the
    other waits."""
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return set_up_locked(cache)


def set_up_locked(cache):
    stamp = os.path.join(cache, "ready")
    want = repr(sorted(MODULES.items()))
    if os.path.exists(stamp):
        with open(stamp) as f:
            kernel, kept = f.read().split("\n", 1)
        if kept == want:
            return kernel
    shutil.rmtree(cache, ignore_errors=True)
    debs, extract = os.path.join(cache, "debs"), os.path.join(cache, "extract")
    os.makedirs(debs)
    os.makedirs(os.path.join(cache, "modules"))
    kernel = kernel_package()
    download = ["apt-get", "download", kernel, "busybox-static"]
    if os.geteuid() == 0:
        download[1:1] = ["-o", "APT::Sandbox::User=root"]  # into a folder only root can write
    if subprocess.run(download, cwd=debs).returncode != 0:
        # Lists older than the archive name packages it no longer holds.
        if os.geteuid() != 0:
            fail("apt-get download failed; as root the suite runs apt-get update and tries again")
        run(["apt-get", "update", "-qq"])
        run(download, cwd=debs)
    for deb in os.listdir(debs):
        run(["dpkg", "-x", os.path.join(debs, deb), extract])
    shutil.copy(os.path.join(extract, "bin", "busybox"), os.path.join(cache, "busybox"))
    boot = os.path.join(extract, "boot")
    vmlinuz = [f for f in os.listdir(boot) if f.startswith("vmlinuz-")]
    if len(vmlinuz) != 1:
        fail(f"expected one kernel in {boot}, found {vmlinuz}")
    shutil.copy(os.path.join(boot, vmlinuz[0]), os.path.join(cache, "vmlinuz"))
    tree = os.path.join(extract, "lib", "modules", vmlinuz[0][len("vmlinuz-"):])
    index = module_index(tree)
    with open(os.path.join(tree, "modules.builtin")) as f:
        builtin = {os.path.basename(l.strip())[:-3].replace("-", "_") for l in f if l.strip()}
    for name, wanted in MODULES.items():
        with open(os.path.join(cache, f"order-{name}"), "w") as f:
            for module, params in load_order(wanted, index, builtin):
                f.write(f"{module} {params}".rstrip() + "\n")
                shutil.copy(index[module], os.path.join(cache, "modules", module + ".ko"))
    shutil.rmtree(debs)
    shutil.rmtree(extract)
    with open(stamp, "w") as f:
        f.write(kernel + "\n" + want)
    return kernel


# ---- the drivers ---------------------------------------------------------------------------
def module_index(tree):
    """Module name (with _ for -) -> path of its .ko."""
    index = {}
    for root, _, files in os.walk(tree):
        for f in files:
            if f.endswith(".ko"):
                index[f[:-3].replace("-", "_")] = os.path.join(root, f)
    return index


def depends(path):
    with open(path, "rb") as f:
        m = re.search(rb"\x00depends=([^\x00]*)\x00", f.read())
    return [d.decode().replace("-", "_") for d in m.group(1).split(b",") if d] if m else []


def load_order(wanted, index, builtin):
    """The wanted modules and their dependencies, each after what it needs."""
    order, seen = [], set()

    def visit(name):
        if name in seen or name in builtin:
            return
        if name not in index:
            fail(f"the kernel has no module {name}")
        seen.add(name)
        for d in depends(index[name]):
            visit(d)
        order.append(name)

    params = {}
    for entry in wanted:
        name, *args = entry.split()
        params[name] = " ".join(args)
        visit(name)
    return [(name, params.get(name, "")) for name in order]


# ---- the files the guest uses ----------------------------------------------------------------
def byte_sum(data):
    return sum(data) & 0xFFFF


def firmware_with_low_byte_zero(sample):
    """The sample firmware with its trailer's checksum and one byte changed so
    that the 16-bit byte sum is xx00h and the trailer states it."""
    data = bytearray(sample)
    target = byte_sum(data) & 0xFF00
    data[0:4] = f"{target:04X}".encode()
    excess = (byte_sum(data) - target) & 0xFFFF
    at = next(i for i in range(9, len(data)) if data[i] >= excess)
    data[at] -= excess
    assert byte_sum(data) == target and data[0:4] == f"{target:04X}".encode()
    return bytes(data)


def make_files(build, work, fw):
    rwpack = os.path.join(build, "rwpack")
    run([rwpack, "sample", "-o", os.path.join(fw, "sample.bin")], stdout=subprocess.DEVNULL)
    # An ID of four blanks passes the ID check on any drive, QEMU's too.
    run([rwpack, "sample", "--id", "    X", "-o", os.path.join(fw, "any.bin")], stdout=subprocess.DEVNULL)
    with open(os.path.join(fw, "sample.bin"), "rb") as f:
        fw00 = firmware_with_low_byte_zero(f.read())
    with open(os.path.join(fw, "fw00.bin"), "wb") as f:
        f.write(fw00)
    with open(os.path.join(fw, "blank.bin"), "wb") as f:
        f.write(bytes(FLASH_SIZE))
    # fw00.bin with ID RW20A: newer than the TCM-User drive's revision RW10.
    with open(os.path.join(fw, "rw20.bin"), "wb") as f:
        f.write(fw00[:6] + b"2" + fw00[7:])
    # rwpack must take fw00.bin as it is, trailer and all.
    run([rwpack, "inspect", os.path.join(fw, "fw00.bin")], stdout=subprocess.DEVNULL)
    disc = os.path.join(work, "disc")
    os.makedirs(disc, exist_ok=True)
    with open(os.path.join(disc, "README.TXT"), "w") as f:
        f.write("a disc for the mount test\n")
    run(["genisoimage", "-quiet", "-o", os.path.join(work, ISO), disc])
    with open(os.path.join(work, DISK), "wb") as f:
        f.truncate(1 << 20)


def steps_script(boot, steps):
    lines = []
    for s in steps:
        if s.boot == boot:
            lines += [f'echo "=== BEGIN {s.name}"', "{", s.script, "}", f'echo "=== END {s.name}"']
    return "\n".join(lines) + "\n"


def initramfs(build, work, cache, steps=STEPS, add_files=None):
    """Writes WORK/initrd.gz for every boot: one archive, the boot picks its
    part. add_files(root), when given, adds a suite's own files."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "tmp", "etc", "fw", "lib/modules", "mnt"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(os.path.join(cache, "busybox"), os.path.join(root, "bin", "busybox"))
    os.symlink("busybox", os.path.join(root, "bin", "sh"))  # for init's #! line
    shutil.copy(os.path.join(HERE, "init.sh"), os.path.join(root, "init"))
    shutil.copy(os.path.join(build, "rwflash-linux"), os.path.join(root, "rwflash-linux"))
    shutil.copy(os.path.join(build, "tests", "linux", "tcmu_drive"), os.path.join(root, "tcmu_drive"))
    fw = os.path.join(root, "fw")
    make_files(build, work, fw)
    run([os.path.join(build, "rwpack"), "build", os.path.join(build, "rwflash-linux"),
         os.path.join(fw, "fw00.bin"), "-o", os.path.join(root, "own")], stdout=subprocess.DEVNULL)
    for f in ("init", "rwflash-linux", "tcmu_drive", "own"):
        os.chmod(os.path.join(root, f), 0o755)

    modules = os.path.join(cache, "modules")
    for ko in os.listdir(modules):
        shutil.copy(os.path.join(modules, ko), os.path.join(root, "lib", "modules", ko))
    for boot in MODULES:
        shutil.copy(os.path.join(cache, f"order-{boot}"), os.path.join(root, "etc", f"modules-{boot}"))
        with open(os.path.join(root, f"steps-{boot}.sh"), "w") as f:
            f.write(steps_script(boot, steps))
    if add_files is not None:
        add_files(root)

    listing = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    archive = subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                             input=listing, capture_output=True, check=True).stdout
    path = os.path.join(work, "initrd.gz")
    with gzip.open(path, "wb", compresslevel=1) as f:
        f.write(archive)
    return path


# ---- the boots -----------------------------------------------------------------------------
def boot(qemu, vmlinuz, initrd, work, name, devices=None, timeout=BOOT_TIMEOUT):
    cmd = [qemu, "-nodefaults", "-nographic", "-no-reboot", "-m", "512", "-machine", "accel=kvm:tcg",
           "-serial", "stdio", "-kernel", vmlinuz, "-initrd", initrd,
           "-append", f"console=ttyS0 quiet loglevel=3 panic=-1 rwcase={name}"] + (devices or QEMU_DEVICES[name])
    start = time.monotonic()
    try:
        out = subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=timeout).stdout
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"") + f"\n=== TIMEOUT after {timeout} s\n".encode()
    text = out.decode("latin-1").replace("\r", "")
    with open(os.path.join(work, f"{name}.log"), "w") as f:
        f.write(text)
    return text, time.monotonic() - start


def sections(text):
    found, current = {}, None
    for line in text.split("\n"):
        m = re.search(r"=== (BEGIN|END) (\S+)$", line)
        if m and m.group(1) == "BEGIN":
            current = found.setdefault(m.group(2), [])
        elif m:
            current = None
        elif current is not None:
            current.append(line)
    return found


def check_step(step, lines, nodes):
    """Problems with one step's output, or an empty list."""
    problems, at = [], 0
    for pattern in step.expect:
        for name, path in nodes.items():
            pattern = pattern.replace("{" + name + "}", re.escape(path))
        hit = next((i for i in range(at, len(lines)) if re.search(pattern, lines[i])), None)
        if hit is None:
            problems.append(f"no line matches /{pattern}/ (after line {at})")
            break
        at = hit + 1
    for pattern in step.absent:
        problems += [f"line matches /{pattern}/: {l!r}" for l in lines if re.search(pattern, l)]
    if step.document is not None:
        end = next((i for i, l in enumerate(lines) if re.match("stderr: |exit code ", l)), len(lines))
        try:
            doc = json.loads("\n".join(lines[:end]))
        except ValueError as e:
            return problems + [f"standard output is not one JSON document: {e}"]
        problems += step.document(doc, nodes)
    return problems


def check_boot(name, text, steps=STEPS):
    nodes = dict(re.findall(r"=== NODE (\w+) (\S+)$", text, re.M))
    found = sections(text)
    failures = []
    if "=== DONE" not in text:
        failures.append(f"{name}: the guest did not finish; last lines:\n" + "\n".join(text.split("\n")[-30:]))
    for step in (s for s in steps if s.boot == name):
        if step.name not in found:
            failures.append(f"{name}/{step.name}: no output")
            continue
        problems = check_step(step, found[step.name], nodes)
        if problems:
            failures.append(f"{name}/{step.name}:\n  " + "\n  ".join(problems) + "\n  output:\n    " +
                            "\n    ".join(found[step.name]))
        else:
            print(f"ok   {name}/{step.name}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        fail("qemu-system-x86_64 is missing (Debian package qemu-system-x86; ./rwdev test installs it)")
    for tool in ("apt-get", "dpkg", "cpio", "genisoimage"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (./rwdev test installs what the suite needs)")
    for f in ("rwflash-linux", "rwpack", "tests/linux/tcmu_drive"):
        if not os.path.exists(os.path.join(build, f)):
            fail(f"{build}/{f} is missing: build it first")
    os.makedirs(work, exist_ok=True)
    cache = os.path.join(work, "cache")
    print(f"kernel: Debian package {set_up(cache)}")
    vmlinuz = os.path.join(cache, "vmlinuz")
    initrd = initramfs(build, work, cache)

    start = time.monotonic()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(len(QEMU_DEVICES)) as pool:
        runs = {name: pool.submit(boot, qemu, vmlinuz, initrd, work, name) for name in QEMU_DEVICES}
        for name, future in runs.items():
            text, seconds = future.result()
            print(f"boot {name}: {seconds:.1f} s (serial output in {work}/{name}.log)")
            failures += check_boot(name, text)
    print(f"boots done in {time.monotonic() - start:.1f} s")
    if failures:
        print("\nFAILED:\n" + "\n".join(failures))
        sys.exit(1)
    print("every step passed")


if __name__ == "__main__":
    main()
