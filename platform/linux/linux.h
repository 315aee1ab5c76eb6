// The Linux build's platform: the program's machine is a Linux process. It has
// no port access: drives are reached through the OS builds' drive transport
// (platform/os) over SG_IO (pt_linux.cpp), with the OS services of os_linux.cpp
// over sysfs.cpp and claim.cpp; signals.cpp holds the signal policy.
#ifndef RWFLASH_LINUX_H
#define RWFLASH_LINUX_H

#include "platform/platform.h"
#include "platform/os/os.h"
#include "platform/os/pt.h"

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>

// Writes all of `text` to `fd`, retrying after a signal; a reader that has gone
// away ends the program quietly with 141, as a shell expects, except while the
// signals are held: a flash being written still gets its verdict.
void linux_write(int fd, const char *text, size_t length);
// The terminal's colours back to its own and its cursor at the start of a line,
// after a run ended by a signal.
void linux_console_end_interrupted(void);
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run at once, except while held:
// then the first of them ends it when the hold is released, and SIGTSTP and
// SIGTTOU do not stop it meanwhile.
void linux_hold_signals(void);
void linux_release_signals(void);
int linux_signals_held(void);
// The signals that end the run, for a thread that must never take them.
void linux_ending_signals(sigset_t *set);
// The drive's settings that an upgrade changed, put back on the way out after
// a signal (async-signal-safe).
void linux_drive_end_interrupted(void);
// The program's own file is not known (no /proc): `name`, the name it was
// started by, opens nothing.
void linux_own_file_unknown(const char *name);
// The outcome of a command of `length` data bytes that SG_IO ran, from the
// header the kernel filled (its sense buffer is the outcome's own).
struct sg_io_hdr;
void linux_sg_outcome(const struct sg_io_hdr *io, uint32_t length, PtOutcome *outcome);
// Starts the clock that plat_ticks counts from.
void linux_clock_start(void);
// Puts the signal policy in force (signals.cpp): the ending signals end the
// run, SIGPIPE is ignored (a reader gone is told by the write).
void linux_signals_start(void);

// ---- the SCSI devices in sysfs (sysfs.cpp) -----------------------------------------------
constexpr uint16_t SYSFS_PATH_SIZE = 1024;
constexpr uint16_t NODE_SIZE = 64;

// What sysfs says about a SCSI device.
struct ScsiDevice {
    char dir[SYSFS_PATH_SIZE];  // its folder, /sys/bus/scsi/devices/H:C:T:L
    char sg[NODE_SIZE];         // /dev/sgN; empty when sg is not loaded
    char block[NODE_SIZE];      // /dev/srN; empty if none
    char bsg[NODE_SIZE];        // /dev/H:C:T:L of the bsg driver; empty if none
    char attach[NODE_SIZE];     // ATA/ATAPI, USB, or the SCSI host's driver
};

// A device node as the kernel tells them apart: its kind and number.
struct NodeId {
    bool block;
    dev_t rdev;
};
constexpr int DEVICE_NODES = 3;   // sg, block, bsg

// The first line of a sysfs file, without its line end; empty when unreadable.
void linux_read_line(const char *path, char *buf, size_t size);
// The CD/DVD device in sysfs folder `dev_dir` as the listing shows it; 0 for
// any other device and for one without a node to send commands to.
int linux_cd_drive(const char *dev_dir, OsDrive *drive);
// The SCSI device of type 5 behind the node `node`; 0 with the problem filled
// for anything else.
int linux_examine(const char *node, ScsiDevice *dev, OsProblem *problem);
// The listing's line of `dev` reached through `node`.
void linux_fill_drive(const ScsiDevice *dev, const char *node, OsDrive *drive);
// The SCSI address H:C:T:L of the device in sysfs folder `dev_dir`.
void linux_scsi_address(const char *dev_dir, char *address, uint16_t size);
// Every node through which the device can be reached: sg, block, bsg.
int linux_device_nodes(const ScsiDevice *dev, NodeId *ids);
bool linux_same_node(const struct stat *st, const NodeId *id);
void linux_set_problem(OsProblem *p, OsFault fault, const char *subject, const char *detail);
// The problem of a failed open of `node` with errno `err`, the right it needs named.
void linux_open_problem(OsProblem *p, const char *node, int err);

// ---- the claim of a drive (claim.cpp) ----------------------------------------------------
// os_open_drive and os_close_drive of a drive by its node.
pt_device linux_open_drive(const char *node, OsUse use, OsProblem *problem);
void linux_close_drive(pt_device device);

#endif
