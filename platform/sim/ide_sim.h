// The simulated PC's IDE devices: the two legacy channels (1F0h-1F7h with 3F6h on
// IRQ 14, 170h-177h with 376h on IRQ 15), master and slave on each, modelled
// register by register as ATA/ATAPI defines them.
//
// Positions: 0 primary master, 1 primary slave, 2 secondary master, 3 secondary
// slave. Kinds:
//   cdrw   the upgradable ATAPI CD-R/RW drive: INQUIRY "ATAPI   CD-R/RW...", and
//          the vendor MODE SELECT (10) of page 2Bh that takes the firmware in
//          banks 0..5 and 255, checks it and writes its flash;
//   cdrom  an ATAPI drive of another model, which refuses page 2Bh;
//   disk   an ATA hard disk: no ATAPI signature, DEVICE RESET aborted.
// Every kind stands on the ATA channel core (ata_core.h); the CD drives' packet
// commands are a table of handlers (atapi_cd.h). The drives state their own
// identity and firmware interface and share no constant with the program.
// A channel without devices floats (FFh). The absent device of a channel whose
// other device is present reads 00h in every register.
//
// Every delay of a device is an event on the virtual clock. Sequences that tests
// and the host entry rely on:
//   DEVICE RESET (08h) on an ATAPI device: BSY for a short time, then the
//   signature (sector count 1, sector number 1, byte count 14h/EBh, error 01h),
//   status 00h, no interrupt.
//   PACKET (A0h): BSY, then DRQ with interrupt reason 1 (an interrupt only with
//   pktirq); six word writes of the packet; BSY; data blocks of the drive's
//   size, each announced by DRQ, reason 2 (in) or 0 (out), the byte count and an
//   interrupt; completion: reason 3, DRDY, an interrupt, and on a refusal CHECK
//   with the sense key in the upper four bits of the Error register.
//   A block of n bytes is done once the host has moved ceil(n / 2) words at the
//   data register; with an odd n the last word's second byte is a pad (dropped
//   on data out, zero on data in). Fewer words leave DRQ set and the drive
//   waiting, as on a real bus.
#ifndef RWFLASH_IDE_SIM_H
#define RWFLASH_IDE_SIM_H

#include <stdint.h>
#include "sim.h"

constexpr uint8_t SIM_IDE_POSITIONS = 4;
constexpr uint32_t SIM_FLASH_SIZE = 262144;
constexpr uint16_t SIM_NO_BANK = 0xFFFF;
constexpr uint16_t SIM_SAVE_PATH_SIZE = 4096;

enum SimDriveKind : uint8_t {
    SIM_NO_DRIVE = 0,
    SIM_CDRW,
    SIM_CDROM,
    SIM_DISK,
};

// What a faulty drive does at each packet command whose operation code is
// `fault_at` (SIM_FAULT_FLASH: at the flash write, whatever `fault_at` says).
enum SimFault : uint8_t {
    SIM_FAULT_NONE = 0,
    SIM_FAULT_BSY,        // takes the packet, then stays BSY for good
    SIM_FAULT_DRQ,        // takes the packet, then keeps DRQ set and does nothing more
    SIM_FAULT_NOCOMPLETE, // moves the data, then stays BSY instead of completing
    SIM_FAULT_NOINT,      // completes without raising the completion interrupt
    SIM_FAULT_REASON,     // every interrupt reason of the command has REL (04h) set
    SIM_FAULT_SPURIOUS,   // raises an interrupt with nothing to announce as it takes the packet
    SIM_FAULT_OVERSIZE,   // offers or asks for 49,152 bytes, past any byte count limit
    SIM_FAULT_FLASH,      // the flash write after bank 255 fails: sense key 3
};

struct SimDriveConfig {
    SimDriveKind kind;
    char vendor[9];         // INQUIRY bytes 8..15, blank padded, zero terminated
    char product[17];       // bytes 16..31
    char revision[5];       // bytes 32..35
    uint8_t inq;            // INQUIRY bytes the drive holds (it delivers no more than asked)
    bool pktirq;            // interrupt with the packet request
    uint16_t fail_bank;     // refuse this bank (0..5, 255) after its data; SIM_NO_BANK: none
    uint8_t fail_sense;     // with this sense key
    uint16_t flash_seconds; // the flash write after bank 255
    uint16_t block;         // data-out block bytes (odd allowed)
    uint16_t inblock;       // data-in block bytes (odd allowed); 0: as the byte count limit allows
    uint16_t take;          // bytes of each bank the drive takes, at most 40,960
    uint16_t modesel;       // nonzero: MODE SELECT (10) of any page, the upgrade page
                            // too, takes this many bytes (fewer when the byte count
                            // limit is lower) and completes good
    uint16_t reset_ms;      // DEVICE RESET keeps BSY this long; 0: the signature at once
    bool errfeat;           // Error and Features are one register, 00h at power-on:
                            // DEVICE RESET leaves 01h there, and a PACKET finding
                            // bit 0 (DMA) set is aborted (Status 51h, Error F4h,
                            // reason 3, an interrupt)
    SimFault fault;
    uint8_t fault_at;       // operation code the fault strikes at
    char save[SIM_SAVE_PATH_SIZE];  // cdrw: a file that holds the flash as it stands
                                    // (written at power-on and after each flash
                                    // write); empty: none
};

// A drive of `kind` as it comes: cdrw "ATAPI   " "CD-R/RW RW8040A " "RW10", cdrom
// "GENERIC " "CD-ROM 52X      " "1.00"; inq 38, pktirq 0, no fault (at 55h),
// flash 30 s, blocks of 8,192 bytes out, takes all 40,960 bytes of a bank;
// MODE SELECT pages checked; DEVICE RESET busy for 2 ms; Features kept apart
// from Error.
SimDriveConfig sim_drive_defaults(SimDriveKind kind);

// Puts a powered-on drive at `pos` (SIM_NO_DRIVE removes it) and maps its channel.
void sim_attach_drive(uint8_t pos, const SimDriveConfig &cfg);

// Removes every drive, drops their pending events and puts both channels back to
// power-on. sim_reset calls it.
void sim_ide_reset(void);

// Replaces the drives with those of the RWFLASH_SIM text
// "POS=KIND[,KEY=VALUE...][;POS=KIND...]" (empty: none). Returns 1; on a malformed
// text 0, nothing changed, and a message naming the bad part in err.
int sim_ide_configure(const char *text, char *err, uint16_t errsize);

// The RWFLASH_SIM keys, for the README's table: row `index` begins
// "| `KEY=` | what it takes |", with " (cdrw)" after what it takes for a key of
// the upgradable drive alone.
uint16_t sim_ide_key_count(void);
void sim_ide_key_row(uint16_t index, char *out, uint16_t size);

// ---- test access (no platform calls: no time passes) --------------------------------
// One command the drive received: the ATA command written to the Command register
// and, for PACKET, its packet; how it ended.
struct SimCommandRecord {
    uint8_t command;
    uint8_t packet[12];
    bool ended;             // completed (good or refused); false while running or stuck
    uint8_t status;         // Status and Error at the end
    uint8_t error;
    uint32_t bytes;         // data bytes moved, as the drive counts them
    bool packet_taken;      // PACKET: all twelve bytes of the packet came
};
constexpr uint16_t SIM_LOG_SIZE = 128;

// Commands since the drive was attached; entries past SIM_LOG_SIZE are counted
// but not kept (null).
uint16_t sim_drive_log_count(uint8_t pos);
const SimCommandRecord *sim_drive_log(uint8_t pos, uint16_t index);
// Packet commands with this operation code.
uint16_t sim_drive_packet_count(uint8_t pos, uint8_t opcode);
// The drive at `pos` as configured, or null when the position is empty.
const SimDriveConfig *sim_drive_config(uint8_t pos);
// The cdrw's flash memory (zero until written), or null at a position without one.
const uint8_t *sim_drive_flash(uint8_t pos);
bool sim_drive_flashed(uint8_t pos);
// The level the channel (0 primary, 1 secondary) drives on its interrupt line.
bool sim_ide_intrq(uint8_t channel);

#endif
