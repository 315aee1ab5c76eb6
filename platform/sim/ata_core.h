// The ATA channel core every simulated IDE device stands on: the two legacy
// channels' task-file registers, device select, the interrupt line, DEVICE
// RESET and the signatures, the PACKET protocol and DRQ data blocks counted in
// the words that cross the data register. A device's personality is its
// configuration (SimDriveConfig: a cdrw, a cdrom or a disk) and, for the chaos
// drive, a script of moods that turns the core's choices (ata_core.cpp, "moods").
#ifndef RWFLASH_ATA_CORE_H
#define RWFLASH_ATA_CORE_H

#include "ide_sim.h"

// What the chaos drive's mood byte lets the script choose at one command; the
// core asks at each choice (see chaos_sim.h for what each one does).
enum Mood : uint8_t {
    MOOD_NOISE = 0x01,
    MOOD_TIMING = 0x02,
    MOOD_SPURIOUS = 0x04,
    MOOD_REASON = 0x08,
    MOOD_COUNTS = 0x10,
    MOOD_STATUS = 0x20,
    MOOD_LOST = 0x40,
    MOOD_STALL = 0x80,
};

// Attaches a device at `pos` as sim_attach_drive does; a device with a script
// reads a mood at every command it takes, and one that answers at both units
// ignores the DEV bit of Drive Select.
void ata_attach(uint8_t pos, const SimDriveConfig &cfg, const uint8_t *script, uint32_t size,
                bool both_units);
// The most data bytes the host moved at the data register within one command
// (from one write of the Command register to the next, the packet not counted).
uint32_t ata_most_moved(uint8_t pos);

#endif
