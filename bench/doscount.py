#!/usr/bin/python3
"""Counts the instructions RWFLASH.EXE's own code runs for the per-byte work of
one upgrade, by running that code in an x86 emulator (Debian's python3-unicorn).

  doscount.py --elf RWFLASH.elf --exe RWFLASH.EXE --package RWDEMO.EXE

The load image goes where DOS would put it (code segment, then the data segment
with DS = ES = SS); the program's routines are called from outside with the
compiler's register arguments, and every instruction they run is counted, a
string instruction once per repetition and once more for its end. What the
routines reach outside the image is modelled here: INT 21h file reads and seeks
over the package file, INT 10h, the timer and the PICs, and an ATAPI drive on
the secondary channel that counts the words crossing its data port and checks
each one against what the program holds.

Prints one JSON object:
  checksum_instructions   cal_checksum over the seven banks as the upgrade calls it
  locator_instructions    FindEntryPoint over the package
  data_out_instructions   the seven bank commands (transfer_firmware), 8,192-byte blocks
  data_out_words          the words they moved
  data_in_instructions    one 40,960-byte data-in command (send_atapi_cmd), one block
  data_in_words
"""
import argparse
import json
import struct
import subprocess
import sys

from unicorn import Uc, UcError, UC_ARCH_X86, UC_MODE_16, UC_HOOK_CODE, UC_HOOK_INSN, UC_HOOK_INTR
from unicorn.x86_const import (UC_X86_INS_IN, UC_X86_INS_OUT, UC_X86_REG_AX, UC_X86_REG_BX,
                               UC_X86_REG_CS, UC_X86_REG_CX, UC_X86_REG_DS, UC_X86_REG_DX,
                               UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EFLAGS,
                               UC_X86_REG_ES, UC_X86_REG_ESP, UC_X86_REG_IP, UC_X86_REG_SS)

LOAD_SEGMENT = 0x1000
RETURN_OFFSET = 0xFFF0          # where a called routine returns to: the run stops there
CALL_LIMIT = 50_000_000         # instructions; a routine that runs longer is stuck
CARRY = 0x0001

BANK_SIZE = 40960
LAST_BANK_SIZE = 16384
BANKS = 7
BLOCK = 8192                    # the simulated drive's data-out block

DATA = 0x170                    # secondary channel
STATUS = 0x177
ALT_STATUS = 0x376


def fail(message):
    sys.exit("doscount.py: " + message)


def symbols(elf):
    """Demangled name without its parameters -> (address, section letter)."""
    out = subprocess.run(["nm", "-C", "--defined-only", elf], check=True, capture_output=True,
                         text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            found.setdefault(parts[2].split("(")[0], (int(parts[0], 16), parts[1]))
    return found


class Drive:
    """An ATAPI drive at the secondary master as far as the counted commands
    need: the packet, then data blocks, then completion, each announced by the
    interrupt the program's handler would record in cdrom_int_flag."""

    def __init__(self, machine):
        self.m = machine
        self.state = "idle"
        self.packet = []
        self.start(None, 0, 0)

    def interrupt(self):
        self.m.poke8("cdrom_int_flag", 1)

    def start(self, direction, total, block, source=b""):
        """The next command moves `total` bytes in blocks of `block`, data in
        from `source`."""
        self.direction, self.remaining, self.block, self.source = direction, total, block, source
        self.block_bytes = self.block_words = 0
        self.sent = bytearray()
        self.words = 0

    def status(self):
        return 0x58 if self.state in ("packet", "data") else 0x50

    def next_block(self):
        if self.remaining == 0:
            self.state = "idle"
        else:
            n = min(self.block, self.remaining)
            self.block_bytes = n
            self.block_words = n // 2
            self.state = "data"
        self.interrupt()

    def read(self, port):
        if port in (STATUS, ALT_STATUS):
            return self.status()
        if port == DATA + 2:        # interrupt reason
            if self.state == "packet":
                return 1
            if self.state == "data":
                return 2 if self.direction == "in" else 0
            return 3
        if port == DATA + 4:
            return self.block_bytes & 0xFF if self.state == "data" else 0
        if port == DATA + 5:
            return self.block_bytes >> 8 if self.state == "data" else 0
        return 0

    def write(self, port, value):
        if port == STATUS and value == 0xA0:
            self.state = "packet"
            self.packet = []

    def word_in(self):
        if self.state != "data" or self.direction != "in":
            fail("the program read the data port outside a data-in block")
        k = len(self.sent)
        w = self.source[k] | self.source[k + 1] << 8
        self.sent += self.source[k:k + 2]
        self.count_word()
        return w

    def word_out(self, value):
        if self.state == "packet":
            self.packet.append(value)
            if len(self.packet) == 6:
                self.next_block()
            return
        if self.state != "data" or self.direction != "out":
            fail("the program wrote the data port outside a data-out block")
        self.sent += struct.pack("<H", value)
        self.count_word()

    def count_word(self):
        self.words += 1
        self.block_words -= 1
        if self.block_words == 0:
            self.remaining -= self.block_bytes
            self.next_block()


class Machine:
    def __init__(self, elf, exe, package):
        with open(exe, "rb") as f:
            image = f.read()
        header = struct.unpack("<13H", image[2:28])
        self.code_paras, self.sp = header[6], header[7]
        self.cs = LOAD_SEGMENT
        self.ds = LOAD_SEGMENT + self.code_paras
        self.sym = symbols(elf)
        self.package = package
        self.file_pos = 0
        self.timer = 0xFFFF
        self.uc = Uc(UC_ARCH_X86, UC_MODE_16)
        self.uc.mem_map(0, 0x110000)
        self.uc.mem_write(LOAD_SEGMENT * 16, image[header[3] * 16:])
        self.uc.mem_write(0x449, bytes([3]))   # BIOS video mode
        self.drive = Drive(self)
        self.counted = 0
        self.uc.hook_add(UC_HOOK_CODE, self.on_code)
        self.uc.hook_add(UC_HOOK_INSN, self.on_in, None, 1, 0, UC_X86_INS_IN)
        self.uc.hook_add(UC_HOOK_INSN, self.on_out, None, 1, 0, UC_X86_INS_OUT)
        self.uc.hook_add(UC_HOOK_INTR, self.on_interrupt)
        for reg, value in ((UC_X86_REG_CS, self.cs), (UC_X86_REG_DS, self.ds), (UC_X86_REG_ES, self.ds),
                           (UC_X86_REG_SS, self.ds)):
            self.uc.reg_write(reg, value)
        # As the start-up leaves the coprocessor: fninit, then the control word.
        self.call_code(bytes([0xDB, 0xE3]))

    # ---- memory and calls ----

    def address(self, name):
        if name not in self.sym:
            fail("RWFLASH.elf has no symbol " + name)
        addr, kind = self.sym[name]
        return addr, kind.upper() == "T"

    def data_linear(self, name):
        addr, code = self.address(name)
        if code:
            fail(name + " is code, not data")
        return self.ds * 16 + addr

    def poke(self, name, data):
        self.uc.mem_write(self.data_linear(name), bytes(data))

    def poke8(self, name, value):
        self.poke(name, [value])

    def poke32(self, name, value):
        self.poke(name, struct.pack("<I", value))

    def peek(self, name, n):
        return bytes(self.uc.mem_read(self.data_linear(name), n))

    def call_code(self, code):
        at = 0xFF00
        self.uc.mem_write(self.cs * 16 + at, code)
        self.uc.emu_start(self.cs * 16 + at, self.cs * 16 + at + len(code))

    def call(self, name, *args):
        """Runs routine `name` with up to three register arguments; returns EAX
        and the instructions it ran."""
        addr, code = self.address(name)
        if not code:
            fail(name + " is not code")
        for reg, value in zip((UC_X86_REG_EAX, UC_X86_REG_EDX, UC_X86_REG_ECX), args):
            self.uc.reg_write(reg, value)
        sp = self.sp - 4
        self.uc.mem_write(self.ds * 16 + sp, struct.pack("<I", RETURN_OFFSET))
        self.uc.reg_write(UC_X86_REG_ESP, sp)
        self.counted = 0
        try:
            self.uc.emu_start(self.cs * 16 + addr, self.cs * 16 + RETURN_OFFSET, count=CALL_LIMIT)
        except UcError as e:
            fail("%s stopped at %04X: %s" % (name, self.uc.reg_read(UC_X86_REG_IP), e))
        if self.counted >= CALL_LIMIT:
            fail(name + " did not return within %d instructions" % CALL_LIMIT)
        return self.uc.reg_read(UC_X86_REG_EAX), self.counted

    # ---- hooks ----

    def on_code(self, uc, address, size, data):
        self.counted += 1

    def on_in(self, uc, port, size, data):
        if port == DATA and size == 2:
            return self.drive.word_in()
        if port == DATA:
            fail("a data-port read of %d bytes" % size)
        if port == 0x40:                        # the timer, counting down
            self.timer = (self.timer - 50) & 0xFFFF
            return self.timer & 0xFF
        if DATA < port <= STATUS or port == ALT_STATUS:
            return self.drive.read(port)
        return 0

    def on_out(self, uc, port, size, value, data):
        if port == DATA and size == 2:
            self.drive.word_out(value)
        elif port == DATA:
            fail("a data-port write of %d bytes" % size)
        elif DATA < port <= STATUS:
            self.drive.write(port, value)

    def set_carry(self, on):
        flags = self.uc.reg_read(UC_X86_REG_EFLAGS)
        self.uc.reg_write(UC_X86_REG_EFLAGS, flags | CARRY if on else flags & ~CARRY)

    def on_interrupt(self, uc, number, data):
        ax = uc.reg_read(UC_X86_REG_AX)
        if number == 0x10:
            if ax >> 8 == 0x0F:
                uc.reg_write(UC_X86_REG_AX, 80 << 8 | 3)
                uc.reg_write(UC_X86_REG_BX, 0)
            elif ax >> 8 == 0x03:
                uc.reg_write(UC_X86_REG_DX, 0)
            return
        if number != 0x21:
            fail("interrupt %02Xh" % number)
        function = ax >> 8
        ds = uc.reg_read(UC_X86_REG_DS)
        dx = uc.reg_read(UC_X86_REG_DX)
        cx = uc.reg_read(UC_X86_REG_CX)
        if function == 0x3F and uc.reg_read(UC_X86_REG_BX) == 5:
            chunk = self.package[self.file_pos:self.file_pos + cx]
            uc.mem_write(ds * 16 + dx, chunk)
            self.file_pos += len(chunk)
            uc.reg_write(UC_X86_REG_AX, len(chunk))
            self.set_carry(False)
        elif function == 0x42 and uc.reg_read(UC_X86_REG_BX) == 5 and ax & 0xFF == 0:
            self.file_pos = cx << 16 | dx
            uc.reg_write(UC_X86_REG_AX, dx)
            uc.reg_write(UC_X86_REG_DX, cx)
            self.set_carry(False)
        elif function == 0x40:
            uc.reg_write(UC_X86_REG_AX, cx)
            self.set_carry(False)
        else:
            fail("INT 21h function %02Xh" % function)


def banks_of(package, data_address):
    return [package[a:a + (BANK_SIZE if i < BANKS - 1 else LAST_BANK_SIZE)]
            for i, a in enumerate(data_address)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--package", required=True)
    a = ap.parse_args()
    with open(a.package, "rb") as f:
        package = f.read()
    m = Machine(a.elf, a.exe, package)

    # The locator over the program's own file.
    m.poke("rfd", struct.pack("<h", 5))
    _, locator = m.call("FindEntryPoint")
    data_address = struct.unpack("<7I", m.peek("data_address", 28))
    if any(d == 0 for d in data_address):
        fail("FindEntryPoint did not find the seven banks")
    banks = banks_of(package, data_address)

    # The checksum, bank after bank, continuing.
    checksum_count = 0
    total = 0
    expected = 0
    receive = m.data_linear("receive_mem")
    for bank in banks:
        m.uc.mem_write(receive, bank)
        total, n = m.call("cal_checksum", receive - m.ds * 16, len(bank), total)
        total &= 0xFFFF
        checksum_count += n
        expected = (expected + sum(bank)) & 0xFFFF
    if total != expected:
        fail("cal_checksum gave %04X, the bytes add up to %04X" % (total, expected))

    # Data out: the seven bank commands; each bank travels whole to the drive.
    m.call("set_all_port_value", DATA)
    m.poke8("drive_sel", 0xA0)
    out_count = out_words = 0
    for i, bank in enumerate(banks):
        data = bank + bytes(BANK_SIZE - len(bank))
        m.uc.mem_write(receive, data)
        m.drive.start("out", BANK_SIZE, BLOCK)
        result, n = m.call("transfer_firmware", i if i < BANKS - 1 else 255, 0)
        if result & 0xFF != 1 or bytes(m.drive.sent) != data:
            fail("bank %d did not reach the drive word for word" % i)
        out_count += n
        out_words += m.drive.words

    # Data in: one command whose answer fills the buffer in one block.
    source = bytes((i * 7 + 3) & 0xFF for i in range(BANK_SIZE))
    m.drive.start("in", BANK_SIZE, BANK_SIZE, source)
    m.poke("com", bytes([0x12, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0]))
    m.poke("cur_io_type", struct.pack("<H", 1))
    m.poke32("byte_count_save", BANK_SIZE)
    result, in_count = m.call("send_atapi_cmd")
    if result & 0xFFFF != 1 or m.peek("receive_mem", BANK_SIZE) != source:
        fail("the data-in block did not arrive word for word")

    print(json.dumps({
        "checksum_instructions": checksum_count,
        "locator_instructions": locator,
        "data_out_instructions": out_count,
        "data_out_words": out_words,
        "data_in_instructions": in_count,
        "data_in_words": m.drive.words,
    }))


if __name__ == "__main__":
    main()
