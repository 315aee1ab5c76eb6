// Inside the boot platform: the program on a bare BIOS, started by our own boot
// sector. On the PC's parts (pc.h: far memory, the handlers, the clock, the
// BIOS services) it adds the FAT12 volume, the files in memory and the restart.
#ifndef RWFLASH_BOOT_H
#define RWFLASH_BOOT_H

#include "platform/pc/pc.h"

// ---- the boot disk (disk.cpp): a read-only FAT12 volume over the BIOS disk services -----
constexpr uint16_t SECTOR_SIZE = 512;

struct disk_file {
    uint16_t first_cluster;
    uint32_t size;
};

enum disk_result { DISK_OK, DISK_MISSING, DISK_READ_ERROR };

// Reads the parameter block, the FAT and the root directory of the drive the
// BIOS booted from into memory from `scratch` on (512-byte aligned); returns
// the first free byte after them, or 0 when the disk cannot be read.
phys_addr disk_mount(uint8_t drive, phys_addr scratch);
// Looks `name` (a file name as typed, 8.3) up in the root directory.
disk_result disk_find(const char *name, disk_file &file);
// Reads the whole file to `to` (512-byte aligned, with room for whole sectors).
disk_result disk_load(const disk_file &file, phys_addr to);

// ---- files in memory (machine.cpp) ---------------------------------------------------------
// Registers a file read at start; plat_open_read finds it by name.
void boot_add_file(const char *name, phys_addr at, uint32_t size);

// ---- the end (console.cpp) -------------------------------------------------------------------
// Writes `text` to the screen as standard output.
void boot_say(const char *text);
// Says on its own line that a key restarts the computer, waits for a key and
// restarts it.
[[noreturn]] void boot_restart(void);

#endif
