// The CD drives' packet commands, as a logical unit sees them: a command block
// and a data buffer in, data, a status and sense out. Nothing here knows
// registers, DRQ or interrupts: the ATA channel core (ata_core.h) carries the
// packet and the data across the bus and calls these handlers.
#ifndef RWFLASH_ATAPI_CD_H
#define RWFLASH_ATAPI_CD_H

#include <stdint.h>
#include "ide_sim.h"

// The most data one command moves: a byte count the drive or its script can
// state is at most 65,535 bytes.
constexpr uint32_t CD_DATA_SIZE = 65536;
constexpr uint16_t CD_BANKS_KEPT = 6;

struct CdUnit;
struct PacketTask;
typedef void (*packet_fn)(CdUnit &u, PacketTask &t);

// One packet command. The handler answers by setting in_len (data for the host
// in u.data), or out_len and `received` (data it takes into u.data, then
// `received` runs), or a sense key; `busy` and `at_end` say how long the unit
// works before it ends and what it does then.
struct PacketTask {
    uint8_t cdb[12];
    uint32_t in_len;
    uint32_t out_len;
    uint32_t moved;          // data-out bytes that crossed the bus, for `received`
    packet_fn received;
    sim_time busy;
    packet_fn at_end;
    uint8_t sense_key;
    uint8_t asc;
};

struct CdUnit {
    const SimDriveConfig *cfg;
    uint8_t sense_key, asc;  // of the last command, for REQUEST SENSE
    uint8_t next_bank;       // the upgrade bank the unit expects next
    bool flashed;
    uint8_t data[CD_DATA_SIZE];
    uint8_t store[CD_BANKS_KEPT + 1][40960];
    uint8_t flash[SIM_FLASH_SIZE];
};

// Power-on: flash blank, no sense, no upgrade begun.
void cd_power_on(CdUnit &u, const SimDriveConfig *cfg);
// DEVICE RESET: an upgrade in progress is forgotten.
void cd_reset(CdUnit &u);
// Starts the command in t.cdb: the handler of its operation code, after the
// checks every command takes.
void cd_start(CdUnit &u, PacketTask &t);
// The drive's own operation code for MODE SELECT (10), where a fault strikes by default.
constexpr uint8_t CD_OP_MODE_SELECT = 0x55;

#endif
