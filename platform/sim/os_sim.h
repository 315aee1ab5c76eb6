// A simulated OS for the OS builds' drive transport (platform/os) on the host:
// the devices it lists, each the simulated CD drive's packet handlers
// (atapi_cd.h) answering SCSI commands in process, as the TCM-User server
// serves them to a real kernel; its pass-through (pt.h) and services (os.h)
// over them; and faults of the way between: a device that goes away, a
// command the OS cuts off while the drive works on. Time is the simulated
// PC's virtual time.
#ifndef RWFLASH_OS_SIM_H
#define RWFLASH_OS_SIM_H

#include <stdint.h>
#include "ide_sim.h"
#include "platform/os/os.h"

constexpr uint8_t SIM_OS_DEVICES = 4;

// Removes every device.
void sim_os_reset(void);
// Attaches a device at `node` (the name the OS gives it), shown as `place`,
// at `address`, with the drive of one RWFLASH_SIM entry without its position
// ("cdrw,flash=1"). Returns its index, or -1 with a message in err.
int sim_os_attach(const char *node, const char *place, const char *address, const char *drive, char *err,
                  uint16_t errsize);

enum SimOsFault : uint8_t {
    SIM_OS_NO_FAULT,
    SIM_OS_GONE,        // the device goes away as the command starts, for good
    SIM_OS_CUT,         // the OS ends the command as aborted after `cut_s`; the drive works on
};
// Strikes at the `nth` (from 1) command with operation code `opcode` the device receives.
void sim_os_fault(uint8_t index, SimOsFault fault, uint8_t opcode, uint16_t nth, uint16_t cut_s);

// At its next close the device is unplugged and another plugged in at the same
// node: the drive of `drive` (a fresh one), at `address`. Returns 0 with a
// message in err on a malformed drive.
int sim_os_replace_at_close(uint8_t index, const char *drive, const char *address, char *err, uint16_t errsize);

// The OS refuses to open the device for an upgrade, and for questions too
// when `to_ask`, as an OS does a drive that is mounted, held or out of reach
// (OS_IN_USE, OS_MOUNTED, OS_UNCHECKED: whether it is used cannot be told):
// with `fault` about `subject` (the node it concerns), `detail` its words.
void sim_os_refuse(uint8_t index, OsFault fault, const char *subject, const char *detail, bool to_ask);

// ---- test access (no time passes) -----------------------------------------------------
// Commands with this operation code that reached the drive.
uint16_t sim_os_commands(uint8_t index, uint8_t opcode);
const uint8_t *sim_os_flash(uint8_t index);
bool sim_os_flashed(uint8_t index);
// The device is open (for questions or an upgrade).
bool sim_os_open(uint8_t index);

#endif
