// A misbehaving ATAPI drive for the simulated PC, or a drive behind a broken
// cable: the upgradable model ("ATAPI" "CD-R/RW CHAOS" "RW10") on the same ATA
// channel core as every simulated drive, whose MODE SELECT takes 40,960 bytes
// of any page (the firmware banks among them) and drops them, and whose choices
// come from a script of bytes. At each command it reads a mood byte whose bits
// say which of its choices this command takes from the script:
//   bit 0  noise: every register read returns the next script byte less one
//          instead of the register, every data word read is XORed with it
//          (0 reads true)
//   bit 1  timing: every delay (busy, packet request, each block, completion)
//          is the next byte squared times 100 us (0: the usual short delay)
//   bit 2  spurious interrupts: after each step, one more interrupt after a
//          scripted delay, with nothing to announce; with the packet request too
//   bit 3  interrupt reason: each phase's reason is the next byte less one
//   bit 4  byte counts: the data a command moves and each block's announced
//          byte count come from the script: a byte below FFh is the count,
//          FFh brings two more bytes with a count up to 65,535; odd counts
//          too, each block taking ceil(n / 2) words as on any drive
//   bit 5  status: each phase's status is the next byte less one; at the
//          completion the next byte is the Error register
//   bit 6  lost interrupts: each interrupt is dropped when the next byte is odd
//   bit 7  stall: the command stops for good at the step the next byte counts
//          down to (DEVICE RESET brings the drive back)
// A zero byte, and the end of the script, mean the choice a good drive makes,
// so a script that runs out leaves a drive that works: it takes the first 40,960
// bytes of each MODE SELECT and completes at once.
//
// It records every packet it takes (in the drive log, sim_drive_log) and how
// many data bytes the host moved per command, so that a harness can check what
// the program sent and that no data phase went past the program's 40,960-byte
// transfer buffer.
#ifndef RWFLASH_CHAOS_SIM_H
#define RWFLASH_CHAOS_SIM_H

#include <stdint.h>
#include "ide_sim.h"

constexpr uint32_t SIM_CHAOS_SCRIPT_SIZE = 8192;
constexpr uint16_t SIM_CHAOS_PACKET_LOG = SIM_LOG_SIZE;

// Puts the chaos drive on `channel` (0 primary, 1 secondary), answering at the
// units of `units` (bit 0 master, bit 1 slave, both: one device that ignores
// the DEV bit; 0 counts as master), with the first SIM_CHAOS_SCRIPT_SIZE bytes
// of `script`. It takes the place of a drive there; sim_reset takes it off.
void sim_chaos_attach(uint8_t channel, uint8_t units, const uint8_t *script, uint32_t size);

// ---- test access (no platform calls: no time passes) ---------------------------------
// Packet commands taken among the first SIM_LOG_SIZE commands since attach,
// and their packets.
uint16_t sim_chaos_packet_count(void);
const uint8_t *sim_chaos_packet(uint16_t index);
// The most data bytes the host moved through the data register in one command
// (from one write of the Command register to the next, the packet not counted).
uint32_t sim_chaos_most_moved(void);

#endif
