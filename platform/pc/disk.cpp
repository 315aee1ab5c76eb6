// The BIOS disk services: the extended read by block number where the BIOS
// offers it, the read by cylinder, head and sector, and the reset.
#include "pc.h"

constexpr uint8_t DISK = 0x13;

struct disk_address_packet {
    uint8_t size, zero;
    uint16_t count, offset, segment;
    uint32_t lba_low, lba_high;
};

// INT 13h/41h: the extensions are there when BX comes back swapped and the
// first bit of CX says they include the extended read.
bool bios_disk_extended(uint8_t drive)
{
    bios_regs r = bios_request(0x4100);
    r.bx = 0x55AA;
    r.dx = drive;
    bios_call(DISK, r);
    return !(r.flags & FLAG_CF) && r.bx == 0xAA55 && (r.cx & 1);
}

// INT 13h/42h with the packet in DS:SI (on the stack: SS = DS).
bool bios_disk_read_lba(uint8_t drive, uint32_t lba, uint8_t count, phys_addr to)
{
    disk_address_packet dap = {16, 0, count, (uint16_t)(to & 15), (uint16_t)(to >> 4), lba, 0};
    bios_regs r = bios_request(0x4200);
    r.dx = drive;
    r.si = (uint16_t)(uintptr_t)&dap;
    bios_call(DISK, r);
    return !(r.flags & FLAG_CF);
}

// INT 13h/02h to ES:BX; CX holds the cylinder's low 8 bits, then its bits 8-9
// above the 6-bit sector number.
bool bios_disk_read_chs(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                        phys_addr to)
{
    bios_regs r = bios_request((uint16_t)(0x0200 | count));
    r.bx = (uint16_t)(to & 15);
    r.es = (uint16_t)(to >> 4);
    r.cx = (uint16_t)((cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | sector);
    r.dx = (uint16_t)(head << 8 | drive);
    bios_call(DISK, r);
    return !(r.flags & FLAG_CF);
}

void bios_disk_reset(uint8_t drive)
{
    bios_regs r = bios_request(0x0000);
    r.dx = drive;
    bios_call(DISK, r);
}
