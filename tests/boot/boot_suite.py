#!/usr/bin/env python3
"""The flasher disk that `rwpack boot` writes, booted by real BIOSes.

    boot_suite.py image|qemu|pxe|bochs|dosbox_x|measure --build BUILD_DIR --work DIR [--only REGEX]

image: the floppy and CD images themselves (fsck.fat, mdir, isoinfo, the same
       bytes from the same inputs, rwpack's refusals).
qemu:  SeaBIOS boots the floppy, the CD and the hard-disk form of the image on
       a PC with QEMU's own ATAPI CD-ROM.
pxe:   the TFTP root of `rwpack boot --pxe`, booted over QEMU's user-mode
       network by the e1000 card's PXE ROM (PXELINUX, MEMDISK), and its
       dnsmasq.conf checked by dnsmasq --test.
bochs: the Bochs BIOS boots the floppy with Bochs's ATAPI CD-ROM.
dosbox_x: DOSBox-X (npm `emulators`) boots the floppy with its IDE CD-ROM,
       which ends each bank after 512 bytes; the screen is read from its pixels.
measure: the boot program's sizes and its start-up in Bochs ticks (not a test).

Every case reads the text screen as a person sees it (video memory at B8000h,
characters and colours) at the moment the program waits for the key that
restarts the computer: the emulator's debugger stops there (QEMU's gdb stub,
Bochs's own debugger), so no case waits for a guessed time. In QEMU the case
then presses Enter and the program's restart ends QEMU (-no-reboot).
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import socket
import subprocess
import sys

LOAD_ADDRESS = 0x10000  # the boot sector loads RWFLASH.SYS at 1000:0000
CASE_TIMEOUT = 120      # seconds; a hung program fails its case, never the suite
RED, LIGHT_GREY, LIGHT_GREEN = 0x04, 0x07, 0x0A
CONVENTIONAL_MEMORY = 0xA0000

RESTART = "Press a key to restart the computer."
BANNER = "CDRW Firmware Upgrade program (V5.0)"
DETECTING = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)"


class Screen:
    """80 x 25 cells of the colour text screen: text rows and attributes."""

    def __init__(self, cells):
        self.cells = cells
        self.rows = [bytes(cells[r * 160:(r + 1) * 160:2]).decode("cp437").rstrip() for r in range(25)]

    def lines(self):
        """The rows up to the last one with text."""
        rows = list(self.rows)
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def attribute(self, row, column=0):
        return self.cells[row * 160 + column * 2 + 1]

    def __str__(self):
        return "\n".join("    |" + r for r in self.lines())


class CaseFailure(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def symbol_address(elf, name):
    out = run(["nm", elf]).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return LOAD_ADDRESS + int(parts[0], 16)
    raise SystemExit(f"{name} not in {elf}")


# ---- images -----------------------------------------------------------------------------

class Images:
    def __init__(self, build, work):
        self.build, self.work = build, work
        self.rwpack = os.path.join(build, "rwpack")

    def path(self, name):
        return os.path.join(self.work, name)

    def firmware(self, name, id_text=None, size=None):
        out = self.path(name)
        cmd = [self.rwpack, "sample", "-o", out] + (["--id", id_text] if id_text else [])
        r = run(cmd)
        if r.returncode != 0:
            raise SystemExit(r.stderr)
        if size:
            with open(out, "ab") as f:
                f.write(bytes(size - os.path.getsize(out)))
        return out

    def disk(self, name, firmware, *options):
        out = self.path(name)
        r = run([self.rwpack, "boot", firmware, "-o", out, *options])
        if r.returncode != 0:
            raise SystemExit(f"rwpack boot {firmware} {' '.join(options)}: {r.stderr}")
        return out

    def config(self, image, line):
        """Replaces RWFLASH.CFG on a floppy image, as a user would with mtools:
        `line` with CR LF, or the file's bytes as given."""
        cfg = self.path(os.path.basename(image) + ".cfg")
        with open(cfg, "wb") as f:
            f.write(line if isinstance(line, bytes) else (line + "\r\n").encode())
        r = run(["mcopy", "-o", "-i", image, cfg, "::RWFLASH.CFG"])
        if r.returncode != 0:
            raise SystemExit(r.stderr)


class Floppy:
    """The 1.44 MB image rwpack lays out, changed by hand as a damaged disk
    would be: its parameter block, both FAT copies, root directory entries."""
    FAT, FAT_SECTORS, ROOT, DATA = 512, 9, 19 * 512, 33 * 512

    def __init__(self, image):
        self.image = image
        self.data = bytearray(open(image, "rb").read())

    def entry(self, name):
        return next(e for e in range(self.ROOT, self.ROOT + 224 * 32, 32) if self.data[e:e + 11] == name)

    def first_cluster(self, name):
        return int.from_bytes(self.data[self.entry(name) + 26:self.entry(name) + 28], "little")

    def set_size(self, name, size):
        e = self.entry(name)
        self.data[e + 28:e + 32] = size.to_bytes(4, "little")

    def set_word(self, offset, value):
        self.data[offset:offset + 2] = value.to_bytes(2, "little")

    def set_fat(self, cluster, value):
        for copy in (self.FAT, self.FAT + self.FAT_SECTORS * 512):
            at = copy + cluster + cluster // 2
            pair = int.from_bytes(self.data[at:at + 2], "little")
            pair = (pair & 0x000F) | (value << 4) if cluster & 1 else (pair & 0xF000) | value
            self.data[at:at + 2] = pair.to_bytes(2, "little")

    def save(self):
        open(self.image, "wb").write(self.data)
        return self.image


class Stick(Floppy):
    """The floppy image written to a larger USB stick: the volume's 2880 sectors,
    then sectors of the medium that no cluster of the volume reaches. A
    damaged FAT may still lead there: `move_tail` puts the last clusters of a
    file at clusters from `start` on, its bytes and its chain, so that a reader
    that follows the chain past the volume finds the whole file intact."""
    VOLUME_SECTORS, MEDIUM_SECTORS = 2880, 3200
    LAST_CLUSTER = 2 + VOLUME_SECTORS - Floppy.DATA // 512 - 1

    def __init__(self, image):
        super().__init__(image)
        self.data += bytes((self.MEDIUM_SECTORS - self.VOLUME_SECTORS) * 512)

    def fat(self, cluster):
        at = self.FAT + cluster + cluster // 2
        pair = int.from_bytes(self.data[at:at + 2], "little")
        return pair >> 4 if cluster & 1 else pair & 0xFFF

    def chain(self, name):
        clusters = [self.first_cluster(name)]
        while self.fat(clusters[-1]) < 0xFF8:
            clusters.append(self.fat(clusters[-1]))
        return clusters

    def move_tail(self, name, start, count):
        chain = self.chain(name)
        sector = lambda cluster: self.DATA + (cluster - 2) * 512
        for k, old in enumerate(chain[-count:]):
            self.data[sector(start + k):sector(start + k) + 512] = self.data[sector(old):sector(old) + 512]
            self.set_fat(old, 0)
        for k in range(count):
            self.set_fat(start + k, start + k + 1 if k + 1 < count else 0xFFF)
        if count == len(chain):
            e = self.entry(name)
            self.data[e + 26:e + 28] = start.to_bytes(2, "little")
        else:
            self.set_fat(chain[-count - 1], start)
        return self

    def read(self, name):
        """The file as its chain holds it, wherever the chain leads."""
        e = self.entry(name)
        size = int.from_bytes(self.data[e + 28:e + 32], "little")
        sector = lambda cluster: self.DATA + (cluster - 2) * 512
        return b"".join(self.data[sector(c):sector(c) + 512] for c in self.chain(name))[:size]


# ---- QEMU --------------------------------------------------------------------------------

class GdbStub:
    """The few packets of the gdb remote protocol a case needs."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def _byte(self):
        if not self.buffer:
            self.buffer = self.conn.recv(4096)
            if not self.buffer:
                raise CaseFailure("QEMU closed the gdb connection")
        b, self.buffer = self.buffer[:1], self.buffer[1:]
        return b

    def send(self, data):
        self.conn.sendall(b"$%s#%02x" % (data, sum(data) & 0xFF))
        while self._byte() != b"+":
            pass

    def receive(self):
        while self._byte() != b"$":
            pass
        data = b""
        while (b := self._byte()) != b"#":
            data += b
        self._byte(), self._byte()
        self.conn.sendall(b"+")
        return data


class Qmp:
    def __init__(self, conn):
        self.file = conn.makefile("rw")
        self.file.readline()
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "error" in reply:
                raise CaseFailure(f"QMP {command}: {reply['error']}")
            if "return" in reply:
                return reply["return"]


def listen(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.listen(1)
    s.settimeout(CASE_TIMEOUT)
    return s


def qemu_case(work, name, wait_key, drives, boot, restarts=True, machine=(), memory=None):
    """Boots a PC in QEMU with `drives` (-drive values) from `boot` (a, c, d or
    n), returns the screen when the machine reaches `wait_key` (where the
    program, or the boot sector, waits for the key that restarts; or a tuple of
    such places, the first reached stops it); then, if `restarts`, presses
    Enter and checks that the restart ends QEMU. `machine`: more QEMU
    arguments (a network card). With `memory`, the conventional memory at that
    moment is saved to that file."""
    gdb_path, qmp_path = os.path.join(work, name + ".gdb"), os.path.join(work, name + ".qmp")
    for p in (gdb_path, qmp_path):
        if os.path.exists(p):
            os.unlink(p)
    gdb_listener, qmp_listener = listen(gdb_path), listen(qmp_path)
    cmd = ["qemu-system-i386", "-M", "pc", "-accel", "tcg", "-m", "16", "-display", "none", "-no-reboot",
           "-nodefaults", "-device", "VGA", "-S",
           "-chardev", f"socket,id=gdb,path={gdb_path}", "-gdb", "chardev:gdb",
           "-qmp", f"unix:{qmp_path}", "-boot", boot]
    for d in drives:
        cmd += ["-drive", d]
    cmd += list(machine)
    qemu = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        gdb_conn, _ = gdb_listener.accept()
        qmp_conn, _ = qmp_listener.accept()
        gdb_conn.settimeout(CASE_TIMEOUT)
        qmp_conn.settimeout(CASE_TIMEOUT)
        gdb, qmp = GdbStub(gdb_conn), Qmp(qmp_conn)
        breakpoints = [b"%x,1" % key for key in (wait_key if isinstance(wait_key, tuple) else (wait_key,))]
        for breakpoint in breakpoints:
            gdb.send(b"Z0," + breakpoint)
            if gdb.receive() != b"OK":
                raise CaseFailure("QEMU refused the breakpoint")
        gdb.send(b"c")
        try:
            gdb.receive()
        except socket.timeout:
            qmp.execute("pmemsave", val=0xB8000, size=4000, filename=os.path.join(work, name + ".scr"))
            raise CaseFailure(f"no restart prompt within {CASE_TIMEOUT} s; the screen:\n"
                              + str(Screen(open(os.path.join(work, name + ".scr"), "rb").read())))
        screen_file = os.path.join(work, name + ".scr")
        qmp.execute("pmemsave", val=0xB8000, size=4000, filename=screen_file)
        screen = Screen(open(screen_file, "rb").read())
        if memory:
            qmp.execute("pmemsave", val=0, size=CONVENTIONAL_MEMORY, filename=memory)
        if not restarts:
            return screen
        # Keys reach a running machine only.
        for breakpoint in breakpoints:
            gdb.send(b"z0," + breakpoint)
            gdb.receive()
        gdb.conn.sendall(b"$c#63")
        qmp.execute("send-key", keys=[{"type": "qcode", "data": "ret"}])
        try:
            qemu.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise CaseFailure("the key did not restart the machine (QEMU still runs)\n" + str(screen))
        return screen
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        gdb_listener.close()
        qmp_listener.close()


# ---- Bochs -------------------------------------------------------------------------------

BOCHSRC = """\
megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44={floppy}, status=inserted
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
{cdrom}
boot: {boot}
display_library: term
clock: sync=none, time0=1
log: {log}
"""

def run_bochs(rc, commands):
    """Bochs with its debugger reading `commands`; returns what it printed. The
    term display needs a terminal: script gives it one. A Bochs that never
    reaches the end of its commands is ended with script, as a group."""
    bochs = subprocess.Popen(["script", "-qec", f"bochs -q -f {rc} -rc {commands}", "/dev/null"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        out, _ = bochs.communicate(timeout=CASE_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(bochs.pid, 9)
        bochs.communicate()
        raise CaseFailure(f"Bochs did not reach the end of its debugger commands within {CASE_TIMEOUT} s")
    return out.decode("latin1")


XP_LINE = re.compile(r"0x[0-9a-f]+ <bogus\+\s*(\d+)>:((?:[ \t]+0x[0-9a-f]{2})+)")


def bochs_case(work, name, wait_key, floppy, cd_position, cd_image, boot="floppy"):
    """Boots Bochs from `floppy` (or, with `boot` "cdrom", from `cd_image`) with
    its CD-ROM at `cd_position` ("ata1-master", ...) holding `cd_image`; returns
    the screen when the program waits for its restart key."""
    rc = os.path.join(work, name + ".bochsrc")
    cdrom = f"{cd_position}: type=cdrom, path={cd_image}, status=inserted"
    with open(rc, "w") as f:
        f.write(BOCHSRC.format(floppy=floppy, cdrom=cdrom, boot=boot, log=os.path.join(work, name + ".log")))
    commands = os.path.join(work, name + ".cmds")
    with open(commands, "w") as f:
        f.write(f"lb 0x{wait_key:x}\nc\nxp /4000bx 0xb8000\nquit\n")
    out = run_bochs(rc, commands)
    cells = bytearray(4000)
    seen = 0
    for m in XP_LINE.finditer(out.replace("\r", "")):
        offset = int(m.group(1))
        for i, v in enumerate(m.group(2).split()):
            if offset + i < 4000:
                cells[offset + i] = int(v, 16)
                seen += 1
    if seen < 4000:
        raise CaseFailure(f"Bochs never reached the restart prompt ({seen} screen bytes read)")
    return Screen(cells)


# ---- checks ------------------------------------------------------------------------------

def expect_lines(screen, expected):
    got = screen.lines()
    if got != expected:
        raise CaseFailure("screen differs; expected:\n" + "\n".join("    |" + e for e in expected)
                          + "\n  got:\n" + str(screen))


def expect_discovery_of_one_cd(screen):
    expect_lines(screen, [BANNER, DETECTING, "Check IDE #1 ok.", "Check IDE #2 ok.",
                          "Total 1 drives detected but only the following drives can be upgraded.",
                          "No CDRW drives can be upgraded.", RESTART])


def expect_bank_refused(screen):
    """The drive refuses bank 0 (sense key 5): the failure lines in red, then
    the restart line."""
    lines = screen.lines()
    expected_tail = ["New firmware upgrade fail.", "Please restart your computer.", RESTART]
    if lines[:2] != [BANNER, "Transfering firmware..."] or lines[-3:] != expected_tail \
            or not lines[2].startswith("downloading firmware"):
        raise CaseFailure("not the refusal of bank 0:\n" + str(screen))
    if "firmware check sum" in "\n".join(lines) or "successfully" in "\n".join(lines):
        raise CaseFailure("a bank past the refused one:\n" + str(screen))
    fail_row = lines.index("New firmware upgrade fail.")
    if screen.attribute(fail_row) != RED:
        raise CaseFailure(f"the failure line is not red (attribute {screen.attribute(fail_row):02X})")
    if screen.attribute(len(lines) - 1) != LIGHT_GREY:
        raise CaseFailure("the restart line is not in the normal colour")


def expect_refusals(images):
    """rwpack boot refuses what inspect refuses, with the same reason, and what
    the disk cannot carry; no image is written then."""
    refused = images.path("refused.img")

    def refuse(firmware, options, reason, exit_code=1):
        r = run([images.rwpack, "boot", firmware, "-o", refused, *options])
        if r.returncode != exit_code or reason not in r.stderr or os.path.exists(refused):
            raise CaseFailure(f"rwpack boot {firmware} {options}: exit {r.returncode}, {r.stderr!r}; "
                              f"expected {exit_code} and {reason!r}")

    good = images.firmware("good.bin")
    data = bytearray(open(good, "rb").read())
    bad = images.path("badsum.bin")
    data[100] ^= 0xFF
    open(bad, "wb").write(data)
    short = images.path("short.bin")
    open(short, "wb").write(bytes(data[:1000]))
    for firmware in (bad, short):
        inspect = run([images.rwpack, "inspect", firmware])
        refuse(firmware, [], inspect.stderr.strip().split("not accepted: ")[-1])
    package = images.path("package.bin")
    run([images.rwpack, "build", os.path.join(images.build, "boot", "RWFLASH.SYS"), good, "-o", package])
    refuse(package, [], "own-file package")
    huge = images.firmware("toolarge.bin", size=1450000)
    refuse(huge, [], "does not fit on a 1.44 MB floppy")
    refuse(good, ["--port", "4"], "is not 0, 1, 2 or 3", exit_code=2)
    # The position form never reads the drive's revision: an ID for one
    # revision could only be refused on the disk.
    refuse(good, ["--port", "0"], 'ID "RW10A" cannot pass the drive check of --port')
    # An ID whose first four bytes are zero passes too (they equal the
    # revision that is never read). Its trailer declares 0000: bytes further
    # on are raised until the whole sums to that.
    zero_id = bytearray(open(good, "rb").read())
    zero_id[0:8] = b"0000" + bytes(4)
    missing = -sum(zero_id) & 0xFFFF
    at = 16
    while missing:
        step = min(missing, 255 - zero_id[at])
        zero_id[at] += step
        missing -= step
        at += 1
    zero_path = images.path("zero_id.bin")
    open(zero_path, "wb").write(zero_id)
    for firmware in (zero_path, images.firmware("anyrev.bin", id_text="    X")):
        r = run([images.rwpack, "boot", firmware, "-o", refused, "--port", "0"])
        if r.returncode != 0:
            raise CaseFailure(f"rwpack boot --port 0 refused {firmware}, whose ID passes: {r.stderr}")
        os.unlink(refused)


def image_cases(images):
    fw = images.firmware("anyrev.bin", id_text="    X")
    floppy = images.disk("a.img", fw, "--port", "2")
    again = images.disk("b.img", fw, "--port", "2")
    iso = images.disk("a.iso", fw, "--port", "2", "--iso")
    iso_again = images.disk("b.iso", fw, "--port", "2", "--iso")

    def same_bytes():
        if open(floppy, "rb").read() != open(again, "rb").read():
            raise CaseFailure("two floppy images from the same inputs differ")
        if open(iso, "rb").read() != open(iso_again, "rb").read():
            raise CaseFailure("two CD images from the same inputs differ")

    def fsck():
        r = run(["fsck.fat", "-n", floppy])
        if r.returncode != 0:
            raise CaseFailure("fsck.fat -n: " + r.stdout + r.stderr)

    def listing():
        r = run(["mdir", "-b", "-i", floppy, "::"])
        names = sorted(r.stdout.split())
        want = ["::/FW.BIN", "::/README.TXT", "::/RWFLASH.CFG", "::/RWFLASH.SYS"]
        if r.returncode != 0 or names != want:
            raise CaseFailure(f"mdir lists {names}")
        for name, content in (("FW.BIN", open(fw, "rb").read()), ("RWFLASH.CFG", b"2 FW.BIN\r\n"),
                              ("RWFLASH.SYS", open(os.path.join(images.build, "boot", "RWFLASH.SYS"), "rb").read())):
            got = subprocess.run(["mtype", "-i", floppy, "::" + name], capture_output=True).stdout
            if got != content:
                raise CaseFailure(f"{name} on the image is not the file it should be")

    def cd():
        r = run(["isoinfo", "-d", "-i", iso])
        if r.returncode != 0 or "El Torito" not in r.stdout or "1.44" not in r.stdout:
            raise CaseFailure("isoinfo -d: " + r.stdout + r.stderr)
        inner = subprocess.run(["isoinfo", "-i", iso, "-x", "/RWFLASH.IMG;1"], capture_output=True).stdout
        if inner != open(floppy, "rb").read():
            raise CaseFailure("the CD's boot image is not the floppy image")

    return [("image_same_inputs_same_bytes", same_bytes), ("image_fsck", fsck), ("image_mdir", listing),
            ("image_cd", cd), ("image_refusals", lambda: expect_refusals(images))]


def boot_sector_wait(build):
    """Where the boot sector waits for a key after its message: CBW;
    INT 16h; INT 19h."""
    sector = open(os.path.join(build, "boot", "BOOTSECT.BIN"), "rb").read()
    at = sector.find(bytes([0x98, 0xCD, 0x16, 0xCD, 0x19]))
    if at < 0:
        raise SystemExit("the boot sector's key wait not found")
    return 0x7C00 + at


def point_program_beyond_disk(image):
    """Gives RWFLASH.SYS a first cluster past the end of the floppy."""
    data = bytearray(open(image, "rb").read())
    root = 19 * 512
    for entry in range(root, root + 224 * 32, 32):
        if data[entry:entry + 11] == b"RWFLASH SYS":
            data[entry + 26:entry + 28] = (0xFEF).to_bytes(2, "little")
            open(image, "wb").write(data)
            return
    raise SystemExit("RWFLASH.SYS not in the root directory")


def qemu_cases(images, wait_key):
    work = images.work
    fw = images.firmware("fw.bin")
    anyrev = images.firmware("anyrev.bin", id_text="    X")
    huge = images.firmware("huge.bin", size=1000000)
    floppy = images.disk("q.img", fw)
    port1 = images.disk("qport.img", anyrev, "--port", "1")
    cd = images.disk("qcd.iso", fw, "--iso")
    too_large = images.disk("qhuge.img", huge)
    no_fw = images.disk("qnofw.img", fw)
    run(["mdel", "-i", no_fw, "::FW.BIN"])
    usage = images.disk("qusage.img", fw)
    images.config(usage, "/?")
    no_program = images.disk("qnoprog.img", fw)
    run(["mdel", "-i", no_program, "::RWFLASH.SYS"])
    unreadable = images.disk("qunread.img", fw)
    point_program_beyond_disk(unreadable)
    sector_wait = boot_sector_wait(images.build)

    def fd(img):
        return f"file={img},if=floppy,format=raw,snapshot=on"

    def cdrom(index, img=None):
        return f"if=ide,index={index},media=cdrom" + (f",file={img},format=raw,readonly=on" if img else "")

    def discovery():
        expect_discovery_of_one_cd(qemu_case(work, "q_discovery", wait_key, [fd(floppy), cdrom(1)], "a"))

    def port_refused():
        expect_bank_refused(qemu_case(work, "q_port", wait_key, [fd(port1), cdrom(1)], "a"))

    def cd_boot():
        # Booted from the CD in the secondary master, which discovery then resets and asks.
        expect_discovery_of_one_cd(qemu_case(work, "q_cd", wait_key, [cdrom(2, cd)], "d"))

    def hard_disk():
        screen = qemu_case(work, "q_hd", wait_key,
                           [f"file={floppy},if=ide,index=0,format=raw,snapshot=on", cdrom(3)], "c")
        expect_discovery_of_one_cd(screen)

    def too_large_file():
        screen = qemu_case(work, "q_huge", wait_key, [fd(too_large), cdrom(2)], "a")
        # The BIOS's lines stay above: the program has not started.
        lines = screen.lines()[-2:]
        if not re.fullmatch(r"FW\.BIN \(1000000 bytes\) does not fit in the free memory \(\d+ bytes\)\.",
                            lines[0]) or lines[1] != RESTART:
            raise CaseFailure("not the memory refusal:\n" + str(screen))

    def missing_firmware():
        expect_lines(qemu_case(work, "q_nofw", wait_key, [fd(no_fw), cdrom(2)], "a"),
                     [BANNER, "Open file: FW.BIN error", RESTART])

    def usage_text():
        expect_lines(qemu_case(work, "q_usage", wait_key, [fd(usage), cdrom(2)], "a"), usage_lines)

    def boot_sector(name, drives, boot, message):
        # The BIOS's lines stay above the boot sector's.
        screen = qemu_case(work, name, sector_wait, drives, boot, restarts=False)
        if screen.lines()[-1] != message:
            raise CaseFailure("not the boot sector's message:\n" + str(screen))

    usage_lines = [BANNER, "Usage:   RWFLASH [port_id] [filename]", "port_id  => 0, primary master.",
                   "            1, primary slave.", "            2, secondary master.",
                   "            3, secondary slave.", "filename => firmware binary file.", RESTART]

    # A position word is one digit 0-3; any other word shows the usage text and
    # touches no drive (read loosely, "x" was the primary master, "257" the
    # primary slave).
    def loose_position(word):
        image = images.disk(f"qword{word}.img", anyrev)
        images.config(image, f"{word} FW.BIN")
        expect_lines(qemu_case(work, f"q_word{word}", wait_key, [fd(image), cdrom(0), cdrom(1)], "a"),
                     usage_lines)

    # Notepad's byte-order mark and a line ending in LF alone: still position 2.
    bom_lf = images.disk("qbom.img", anyrev)
    images.config(bom_lf, b"\xef\xbb\xbf2 FW.BIN\n")
    port0 = images.disk("qport0.img", anyrev, "--port", "0")

    # The floppy image as a hard disk, read with extended reads, and QEMU's
    # blkdebug failing the read of one sector: once (the boot sector must try
    # again with the whole request) or every time.
    hd_usage = images.disk("qhdusage.img", fw)
    images.config(hd_usage, "/?")

    def read_errors(name, sectors, once):
        conf = images.path(name + ".blkdebug")
        with open(conf, "w") as f:
            for sector in sectors:
                f.write(f'[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "{sector}"\n'
                        + ('once = "on"\n' if once else ""))
        drive = f"file=blkdebug:{conf}:{hd_usage},if=ide,index=0,format=raw,snapshot=on,rerror=report"
        if once:
            expect_lines(qemu_case(work, name, wait_key, [drive], "c"), usage_lines)
        else:
            boot_sector(name, [drive], "c", "Disk read error. Press a key to restart.")

    # Damaged disks: the boot sector stops with its message instead of hanging
    # or loading a half or wrong program.
    program = b"RWFLASH SYS"

    def damaged(name, change):
        disk = Floppy(images.disk(name + ".img", fw))
        change(disk)
        boot_sector(name, [fd(disk.save())], "a", "Disk read error. Press a key to restart.")

    sector_damage = [
        ("chain_cut_short", lambda d: d.set_fat(d.first_cluster(program) + 1, 0xFFF)),
        ("chain_loop", lambda d: d.set_fat(d.first_cluster(program) + 2, d.first_cluster(program))),
        ("chain_runs_on", lambda d: d.set_size(program, 512)),
        ("fat_all_ff", lambda d: [d.set_fat(c, 0xFFF) for c in range(2, 9 * 512 * 2 // 3)]),
        ("zero_sectors_per_track", lambda d: d.set_word(24, 0)),
        ("zero_heads", lambda d: d.set_word(26, 0)),
        ("zero_root_entries", lambda d: d.set_word(17, 0)),
        ("zero_sectors_per_fat", lambda d: d.set_word(22, 0)),
    ]

    # A damaged FW.BIN entry must never pass for firmware: the program stops
    # before any drive is touched.
    firmware_name = b"FW      BIN"

    def damaged_firmware(name, change, expected):
        disk = Floppy(images.disk(name + ".img", anyrev, "--port", "2"))
        change(disk)
        screen = qemu_case(work, name, wait_key, [fd(disk.save()), cdrom(2)], "a")
        if not re.fullmatch(expected, screen.lines()[-2]) or screen.lines()[-1] != RESTART:
            raise CaseFailure("not the refusal of the damaged FW.BIN:\n" + str(screen))

    # The floppy image written to a larger stick, booted as a hard disk (extended
    # reads, which do reach the sectors past the volume), its chains damaged so
    # that they lead past the volume's last cluster to a whole copy of the file:
    # that copy must never be loaded. The program's entry is a stop too, so that
    # a boot sector that runs the copy fails at once.
    def stick(name, firmware, port, name_moved, start, count):
        disk = Stick(images.disk(name + ".img", firmware, *port))
        original = disk.read(name_moved)
        disk.move_tail(name_moved, start, count)
        if disk.read(name_moved) != original or max(disk.chain(name_moved)) <= Stick.LAST_CLUSTER:
            raise SystemExit(f"{name}: the chain does not lead past the volume to the whole file")
        return f"file={disk.save()},if=ide,index=0,format=raw,snapshot=on"

    def program_past_volume(name, start, count):
        drive = stick(name, fw, [], program, start, count)
        screen = qemu_case(work, name, (sector_wait, LOAD_ADDRESS), [drive], "c", restarts=False)
        if screen.lines()[-1] != "Disk read error. Press a key to restart.":
            raise CaseFailure("RWFLASH.SYS was loaded from past the volume:\n" + str(screen))

    def firmware_past_volume(name, start, count):
        drive = stick(name, anyrev, ["--port", "2"], firmware_name, start, count)
        screen = qemu_case(work, name, wait_key, [drive, cdrom(2)], "c")
        if screen.lines()[-2:] != ["FW.BIN: the disk cannot be read. Nothing was done.", RESTART]:
            raise CaseFailure("FW.BIN was read from past the volume:\n" + str(screen))

    program_clusters = (os.path.getsize(os.path.join(images.build, "boot", "RWFLASH.SYS")) + 511) // 512
    # (case, check, first moved cluster, clusters moved). Each file's chain
    # either jumps past the volume (RWFLASH.SYS whole, FW.BIN's tail) or runs on
    # from the volume's last cluster across its end, which the boot program
    # reads as one run of neighbouring clusters.
    past_volume = [
        ("qemu_stick_program_past_volume", program_past_volume, Stick.LAST_CLUSTER + 1, program_clusters),
        ("qemu_stick_program_chain_crosses_volume_end", program_past_volume, Stick.LAST_CLUSTER,
         program_clusters),
        ("qemu_stick_firmware_tail_past_volume", firmware_past_volume, Stick.LAST_CLUSTER + 1, 100),
        ("qemu_stick_firmware_chain_crosses_volume_end", firmware_past_volume, Stick.LAST_CLUSTER, 100),
    ]

    # The cases that detect drives wait out the empty positions' resets, about
    # 18 s each; the others take under a second. The long ones start first, so
    # that the short ones fill the other worker meanwhile.
    return [("qemu_floppy_discovery", discovery), ("qemu_cd_boot_probes_its_own_drive", cd_boot),
            ("qemu_hard_disk_image", hard_disk),
            ("qemu_boot_sector_without_program",
             lambda: boot_sector("q_noprog", [fd(no_program)], "a", "No RWFLASH.SYS. Press a key to restart.")),
            ("qemu_boot_sector_read_error",
             lambda: boot_sector("q_unread", [fd(unreadable)], "a", "Disk read error. Press a key to restart.")),
            ("qemu_config_byte_order_mark_and_lf",
             lambda: expect_bank_refused(qemu_case(work, "q_bom", wait_key, [fd(bom_lf), cdrom(2)], "a"))),
            ("qemu_port_0", lambda: expect_bank_refused(qemu_case(work, "q_port0", wait_key,
                                                                  [fd(port0), cdrom(0)], "a"))),
            # One boot meets a transient error in the FAT, the root directory
            # and RWFLASH.SYS: before the mend the first gave "No RWFLASH.SYS.",
            # the others hung.
            ("qemu_hard_disk_transient_errors", lambda: read_errors("q_err_once", (1, 19, 33), True)),
            ("qemu_hard_disk_permanent_error", lambda: read_errors("q_err_always", (33,), False)),
            ("qemu_firmware_size_wraps", lambda: damaged_firmware(
                "q_fw_wrap", lambda d: d.set_size(firmware_name, 0xFFFFFE01),
                r"FW\.BIN \(4294966785 bytes\) does not fit in the free memory \(\d+ bytes\)\.")),
            ("qemu_firmware_chain_loop", lambda: damaged_firmware(
                "q_fw_loop", lambda d: d.set_fat(d.first_cluster(firmware_name) + 10, d.first_cluster(firmware_name)),
                r"FW\.BIN: the disk cannot be read\. Nothing was done\.")),
            ] + [(f"qemu_config_position_{word}", lambda word=word: loose_position(word)) for word in ("x", "1x", "257")] \
              + [(f"qemu_boot_sector_{name}", lambda name=name, change=change: damaged("q_" + name, change))
                 for name, change in sector_damage] + [
            ("qemu_floppy_port_bank_refused", port_refused), ("qemu_firmware_too_large", too_large_file), ("qemu_no_firmware_file", missing_firmware),
            ("qemu_usage_from_config", usage_text),
            ("qemu_fragmented_firmware_read_whole", lambda: fragmented_firmware_in_memory(images, wait_key))] \
              + [(case, lambda case=case, check=check, start=start, count=count: check("q_" + case[5:], start, count))
                 for case, check, start, count in past_volume]


PXELINUX = {"pxelinux.0": "/usr/lib/PXELINUX/pxelinux.0", "ldlinux.c32": "/usr/lib/syslinux/modules/bios/ldlinux.c32",
            "memdisk": "/usr/lib/syslinux/memdisk"}
E1000_PXE_ROM = "/usr/lib/ipxe/qemu/pxe-e1000.rom"  # a BIOS PXE ROM, as an old PC's card has


def pxe_cases(images, wait_key):
    """The TFTP root that `rwpack boot --pxe` writes, served by QEMU's user-mode
    network (restricted: nothing leaves QEMU) to a PC that boots from its e1000
    card's PXE ROM: PXELINUX, MEMDISK, then the flasher disk as drive A:."""
    work = images.work
    fw = images.firmware("fw.bin")
    anyrev = images.firmware("anyrev.bin", id_text="    X")

    def root(name, firmware, *options):
        folder = images.path(name)
        r = run([images.rwpack, "boot", firmware, "--pxe", folder, *options])
        if r.returncode != 0:
            raise SystemExit(f"rwpack boot --pxe {folder}: {r.stderr}")
        return folder

    detect, position = root("p_detect", fw), root("p_port2", anyrev, "--port", "2")

    def network_boot(name, folder, cd_index):
        machine = ["-netdev", f"user,id=n0,restrict=on,tftp={folder},bootfile=pxelinux.0",
                   "-device", f"e1000,netdev=n0,romfile={E1000_PXE_ROM}"]
        cd = f"if=ide,index={cd_index},media=cdrom"
        return qemu_case(work, name, wait_key, [cd], "n", machine=machine)

    def tftp_root():
        # What the PC fetches is what the packages hold and what `rwpack boot -o` writes.
        image = images.disk("p_detect.img", fw)
        for name, source in list(PXELINUX.items()) + [("rwflash.img", image)]:
            if open(os.path.join(detect, name), "rb").read() != open(source, "rb").read():
                raise CaseFailure(f"{name} in the TFTP root is not {source}")

    def dnsmasq_accepts():
        r = run(["dnsmasq", "--test", "-C", os.path.join(detect, "dnsmasq.conf")])
        if r.returncode != 0 or "syntax check OK" not in r.stdout + r.stderr:
            raise CaseFailure("dnsmasq --test: " + r.stdout + r.stderr)

    # Detection waits out the empty positions' resets: it starts first.
    return [("pxe_discovery", lambda: expect_discovery_of_one_cd(network_boot("p_discovery", detect, 1))),
            ("pxe_config_position_reaches_the_drive",
             lambda: expect_bank_refused(network_boot("p_port", position, 2))),
            ("pxe_tftp_root_files", tftp_root), ("pxe_dnsmasq_accepts_the_config", dnsmasq_accepts)]


def bochs_cases(images, wait_key):
    work = images.work
    fw = images.firmware("fw.bin")
    anyrev = images.firmware("anyrev.bin", id_text="    X")
    floppy = images.disk("b.img", fw)
    port3 = images.disk("bport.img", anyrev, "--port", "3")
    media = images.disk("bmedia.iso", fw, "--iso")
    no_arguments = images.disk("bnoargs.img", fw)
    images.config(no_arguments, "")
    # A zero head count: the CHS reads would divide by it and hang. (Bochs
    # cannot fail a read of its disk images, so the read errors are QEMU's.)
    zero_heads = Floppy(images.disk("bzeroheads.img", fw))
    zero_heads.set_word(26, 0)
    zero_heads.save()

    def boot_sector_refusal():
        screen = bochs_case(work, "b_zeroheads", boot_sector_wait(images.build), zero_heads.image,
                            "ata1-master", media)
        if screen.lines()[-1] != "Disk read error. Press a key to restart.":
            raise CaseFailure("not the boot sector's message:\n" + str(screen))

    return [("bochs_discovery", lambda: expect_discovery_of_one_cd(
                bochs_case(work, "b_discovery", wait_key, floppy, "ata1-master", media))),
            ("bochs_port_bank_refused", lambda: expect_bank_refused(
                bochs_case(work, "b_port", wait_key, port3, "ata1-slave", media))),
            # No argument: the package is the program's own file, RWFLASH.SYS,
            # which opens (a missing one would end with "Open file: RWFLASH error").
            ("bochs_no_arguments_own_file", lambda: expect_discovery_of_one_cd(
                bochs_case(work, "b_noargs", wait_key, no_arguments, "ata1-master", media))),
            # The CD in the primary master boots the disk and is then probed; the
            # floppy in the drive, which would give another screen, is not read.
            ("bochs_cd_boot_probes_its_own_drive", lambda: expect_discovery_of_one_cd(
                bochs_case(work, "b_cd", wait_key, port3, "ata0-master", media, boot="cdrom"))),
            ("bochs_boot_sector_zero_heads", boot_sector_refusal)]


def measure(images):
    """The figures of BENCHMARKS.md: sizes from the linked program, and Bochs's
    ticks (one per instruction; clock sync=none) and QEMU's executed
    instructions at the boot sector, the program's entry and the first line
    (the banner is on the screen when rwflash_main looks up its own name with
    strrchr)."""
    elf = os.path.join(images.build, "platform", "boot", "RWFLASH.elf")
    sym = {}
    for line in run(["nm", elf]).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            sym[parts[2]] = int(parts[0], 16)
    file_size = os.path.getsize(os.path.join(images.build, "boot", "RWFLASH.SYS"))
    print(f"RWFLASH.SYS: {file_size} bytes; resident: code {sym['__code_size']} + data, bss and stack "
          f"{sym['__stack_top']} = {sym['__code_size'] + sym['__stack_top']} bytes")
    floppy = images.disk("m.img", images.firmware("fw.bin"))
    rc = os.path.join(images.work, "m.bochsrc")
    with open(rc, "w") as f:
        f.write(BOCHSRC.format(floppy=floppy, cdrom="", boot="floppy", log=os.path.join(images.work, "m.log")))
    points = [("boot sector", 0x7C00), ("program entry", LOAD_ADDRESS),
              ("first line", LOAD_ADDRESS + sym["strrchr"])]
    commands = os.path.join(images.work, "m.cmds")
    with open(commands, "w") as f:
        for _, address in points:
            f.write(f"lb 0x{address:x}\nc\nptime\n")
        f.write("quit\n")
    ticks = [int(t) for t in re.findall(r"ptime: (\d+)", run_bochs(rc, commands))]
    previous = 0
    for (name, _), t in zip(points, ticks):
        print(f"{name:14s} at {t:>11,} Bochs ticks (+{t - previous:,})")
        previous = t
    counts, own = qemu_instructions(images.work, floppy, [address for _, address in points])
    previous = 0
    for (name, _), c in zip(points, counts):
        print(f"{name:14s} at {c:>11,} QEMU instructions (+{c - previous:,})")
        previous = c
    print(f"of which the program's own code (1000:0000 on): {own:,}")
    return 0 if len(ticks) == len(points) and len(counts) == len(points) else 1


def qemu_instructions(work, floppy, points):
    """Instructions QEMU executes from power-on to each of `points` (linear
    addresses, in order; the last one stops the machine), and how many of them
    lie in the program loaded at LOAD_ADDRESS (not in the BIOS). One instruction a
    translation block (-singlestep), each logged as executed (-d exec): the log
    streams through a FIFO and is counted, never stored. An iteration of a
    REP string instruction counts as one."""
    fifo = os.path.join(work, "exec.fifo")
    gdb_path, qmp_path = os.path.join(work, "m.gdb"), os.path.join(work, "m.qmp")
    for p in (fifo, gdb_path, qmp_path):
        if os.path.exists(p):
            os.unlink(p)
    os.mkfifo(fifo)
    gdb_listener, qmp_listener = listen(gdb_path), listen(qmp_path)
    qemu = subprocess.Popen(["qemu-system-i386", "-M", "pc", "-accel", "tcg", "-m", "16", "-display", "none",
                             "-nodefaults", "-device", "VGA", "-S", "-chardev", f"socket,id=gdb,path={gdb_path}",
                             "-gdb", "chardev:gdb", "-qmp", f"unix:{qmp_path}", "-boot", "a",
                             "-drive", f"file={floppy},if=floppy,format=raw,snapshot=on",
                             "-singlestep", "-d", "exec,nochain", "-D", fifo])
    counts = []
    own = [0]

    def count():
        # "Trace 0: host [cs_base/pc/flags/...]": pc is the linear address.
        wanted = list(points)
        executed = 0
        with open(fifo) as log:
            for line in log:
                if not line.startswith("Trace"):
                    continue
                pc = int(line.split("[", 1)[1].split("/")[1], 16)
                if wanted and pc == wanted[0]:
                    counts.append(executed)
                    wanted.pop(0)
                executed += 1
                if LOAD_ADDRESS <= pc < LOAD_ADDRESS + 0x20000:
                    own[0] += 1
        # The breakpoint at the last point stops the machine before it runs.
        if len(wanted) == 1:
            counts.append(executed)

    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        counting = pool.submit(count)
        gdb_conn, _ = gdb_listener.accept()
        qmp_conn, _ = qmp_listener.accept()
        gdb, qmp = GdbStub(gdb_conn), Qmp(qmp_conn)
        gdb.send(b"Z0,%x,1" % points[-1])
        gdb.receive()
        gdb.send(b"c")
        gdb.receive()
        qmp.execute("quit")
        qemu.wait()
        counting.result()
    return counts, own[0]


# ---- DOSBox-X ------------------------------------------------------------------------------

def dosbox_x_case(images, name, floppy, ide):
    """Boots DOSBox-X from `floppy` with its IDE CD-ROM at `ide` ("1m" ... "2s");
    returns the screen read from its pixels at the restart prompt, and the
    colour of each cell."""
    node_modules = os.path.join(images.build, "tests", "peer", "npm")
    cd = images.disk(name + ".iso", images.firmware("media.bin"), "--iso")
    png = images.path(name + ".png")
    # The emulator fails by itself now and then: a crash is no verdict on the
    # program, and the session runs once more.
    for attempt in (1, 2):
        r = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "dosbox_x.js"), node_modules, floppy, cd,
                            ide, str(CASE_TIMEOUT - 30), png], capture_output=True, text=True, timeout=CASE_TIMEOUT)
        try:
            result = json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise CaseFailure(f"the DOSBox-X session gave no screen (exit {r.returncode}): {r.stderr[-500:]}")
        if "crash" not in result:
            break
        print(f"  {name}: DOSBox-X crashed (attempt {attempt}): {result['crash']}")
    else:
        raise CaseFailure("DOSBox-X crashed twice; no verdict on the program")
    rows = [row.rstrip() for row in result["rows"]]
    while rows and not rows[-1]:
        rows.pop()
    shown = "\n".join("    |" + row for row in rows)
    unread = ""
    if "png" in result:
        cells = ", ".join(f"row {r} column {c}" for r, c in result["unread"][:8])
        unread = f"cells matching no glyph learnt ({cells}; shown as ?), the frame: {result['png']}\n"
    if "error" in result:
        raise CaseFailure(result["error"] + "\n" + unread + shown)
    if unread:
        raise CaseFailure(unread + shown)
    return rows, result["colours"]


def fragment(image, name):
    """Stores file `name` of a floppy image in reverse order of its halves: its
    second half in the first clusters it had, its first half after them, the
    FAT chain leading from one to the other, as a disk changed by hand may
    be. The file's bytes stay the same."""
    data = bytearray(open(image, "rb").read())
    fat, root, first_data = 512, 19 * 512, 33 * 512
    entry = next(e for e in range(root, root + 224 * 32, 32) if data[e:e + 11] == name)
    start = int.from_bytes(data[entry + 26:entry + 28], "little")
    size = int.from_bytes(data[entry + 28:entry + 32], "little")
    count = (size + 511) // 512
    half = count // 2
    sector = lambda cluster: first_data + (cluster - 2) * 512
    content = bytes(data[sector(start):sector(start) + count * 512])
    # File cluster k lives at start + (k + count - half) % count.
    place = [start + (k + count - half) % count for k in range(count)]
    for k, cluster in enumerate(place):
        data[sector(cluster):sector(cluster) + 512] = content[k * 512:(k + 1) * 512]
    for k, cluster in enumerate(place):
        value = place[k + 1] if k + 1 < count else 0xFFF
        for copy in (fat, fat + 9 * 512):
            at = copy + cluster + cluster // 2
            pair = int.from_bytes(data[at:at + 2], "little")
            pair = (pair & 0x000F) | (value << 4) if cluster & 1 else (pair & 0xF000) | value
            data[at:at + 2] = pair.to_bytes(2, "little")
    data[entry + 26:entry + 28] = place[0].to_bytes(2, "little")
    open(image, "wb").write(data)


def fragmented_disk(images, firmware, name):
    """A floppy for drive position 2 whose FW.BIN is stored second half first
    (see fragment), checked by fsck and mtools as still holding the file."""
    image = images.disk(name, firmware, "--port", "2")
    fragment(image, b"FW      BIN")
    content = open(firmware, "rb").read()
    half = (len(content) + 511) // 512 // 2 * 512
    if content[half:] + content[:half] == content:
        raise SystemExit("the firmware's halves are alike: a fragmented read would not show")
    if run(["fsck.fat", "-n", image]).returncode != 0 or \
            subprocess.run(["mtype", "-i", image, "::FW.BIN"], capture_output=True).stdout != content:
        raise SystemExit("the fragmented image is not a valid disk holding the firmware")
    return image


def fragmented_firmware_in_memory(images, wait_key):
    """The boot program reads a fragmented FW.BIN whole and in order: when it
    waits for its restart key (QEMU's drive has refused bank 0), its memory
    holds the file's bytes in one piece, as the file has them."""
    anyrev = images.firmware("qfrag.bin", id_text="    X")
    image = fragmented_disk(images, anyrev, "qfrag.img")
    dump = images.path("q_fragmented.mem")
    screen = qemu_case(images.work, "q_fragmented", wait_key,
                       [f"file={image},if=floppy,format=raw,snapshot=on", "if=ide,index=2,media=cdrom"], "a",
                       memory=dump)
    expect_bank_refused(screen)
    if open(anyrev, "rb").read() not in open(dump, "rb").read():
        raise CaseFailure("the firmware is not in the boot program's memory as the file holds it")


def dosbox_x_cases(images):
    anyrev = images.firmware("anyrev.bin", id_text="    X")
    upgrade = images.disk("x_upgrade.img", anyrev, "--port", "2")
    floppy = images.disk("x_discovery.img", images.firmware("fw.bin"))

    # DOSBox-X's drive takes 512 bytes of the first bank and ends the command
    # good: the bank failed, and so did the upgrade.
    def bank_taken_short():
        rows, colours = dosbox_x_case(images, "x_upgrade", upgrade, "2m")
        expected = [BANNER, "Transfering firmware...", "downloading firmware \\",
                    "The drive took 512 of the 40960 bytes sent.", "", "New firmware upgrade fail.",
                    "Please restart your computer.", RESTART]
        shown = "\n".join("    |" + row for row in rows)
        if rows != expected:
            raise CaseFailure("not the failure of bank 0:\n" + shown)
        if colours[5][0] != RED or colours[3][0] != LIGHT_GREY:
            raise CaseFailure(f"colours: failure line {colours[5][0]}, bytes line {colours[3][0]}\n" + shown)

    def discovery():
        rows, _ = dosbox_x_case(images, "x_discovery", floppy, "1s")
        if rows != [BANNER, DETECTING, "Check IDE #1 ok.", "Check IDE #2 ok.",
                    "Total 1 drives detected but only the following drives can be upgraded.",
                    "No CDRW drives can be upgraded.", RESTART]:
            raise CaseFailure("not the discovery of one CD-ROM:\n" + "\n".join("    |" + r for r in rows))

    return [("dosbox_x_bank_taken_short", bank_taken_short), ("dosbox_x_discovery", discovery)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("suite", choices=["image", "qemu", "pxe", "bochs", "dosbox_x", "measure"])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", help="runs the cases whose names match this regular expression")
    args = ap.parse_args()

    needs = {"image": ["fsck.fat", "mdir", "isoinfo"], "qemu": ["qemu-system-i386", "mcopy"],
             "pxe": ["qemu-system-i386", "dnsmasq"],
             "bochs": ["bochs", "script"], "dosbox_x": ["node"],
             "measure": ["bochs", "script", "qemu-system-i386"]}[args.suite]
    missing = [t for t in needs if shutil.which(t) is None]
    if args.suite == "pxe":
        missing += [path for path in list(PXELINUX.values()) + [E1000_PXE_ROM] if not os.path.exists(path)]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return 77
    if args.suite == "dosbox_x" and not os.path.isdir(os.path.join(args.build, "tests", "peer", "npm", "node_modules",
                                                                   "emulators")):
        print("skipped: the npm package emulators is not installed (the peer_modules test installs it)")
        return 77

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    images = Images(args.build, args.work)
    if args.suite == "measure":
        return measure(images)
    wait_key = symbol_address(os.path.join(args.build, "platform", "boot", "RWFLASH.elf"), "boot_wait_key")
    cases = {"image": lambda: image_cases(images), "qemu": lambda: qemu_cases(images, wait_key),
             "pxe": lambda: pxe_cases(images, wait_key),
             "bochs": lambda: bochs_cases(images, wait_key), "dosbox_x": lambda: dosbox_x_cases(images)}[args.suite]()
    if args.only:
        cases = [case for case in cases if re.search(args.only, case[0])]

    def attempt(case):
        name, check = case
        try:
            check()
            return name, None
        except (CaseFailure, subprocess.TimeoutExpired, socket.timeout) as e:
            return name, str(e)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, error in pool.map(attempt, cases):
            print(("ok     " if error is None else "FAILED ") + name)
            if error:
                failed += 1
                print("  " + error)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
