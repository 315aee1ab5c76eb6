// SCSI pass-through: one command block sent to a drive the OS has opened, and
// what came back, in a form that is the same on every OS. A request object and
// one call that runs it; each OS build brings its own pt_run (Linux: SG_IO,
// Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT; the host tests: a simulated OS).
// pt_run interprets nothing: judging the outcome is its caller's work.
#ifndef RWFLASH_PT_H
#define RWFLASH_PT_H

#include <stdint.h>

// The OS's open handle of a drive: a file descriptor on Linux, a HANDLE on
// Windows.
typedef intptr_t pt_device;
constexpr pt_device PT_NO_DEVICE = -1;

constexpr uint8_t PT_CDB_MAX = 16;
constexpr uint8_t PT_SENSE_MAX = 64;

enum PtDirection : uint8_t {
    PT_NO_DATA,
    PT_DATA_IN,          // from the drive into `data`
    PT_DATA_OUT,         // from `data` to the drive
};

struct PtRequest {
    uint8_t cdb[PT_CDB_MAX];
    uint8_t cdb_length;  // 6 to 16, sent as given
    PtDirection direction;
    uint8_t *data;
    uint32_t length;     // bytes of `data` to move
    uint32_t timeout_s;  // the OS ends the command after this long
};

// The transport's own failure: the drive's answer, if any, did not arrive.
enum PtFailure : uint8_t {
    PT_DELIVERED,        // the command reached the drive and ended: see status
    PT_TIMED_OUT,        // the OS gave up waiting (the drive may still be working)
    PT_ABORTED,          // the OS or the bus ended it before the drive did (an abort, a
                         // reset, a bus error): the drive may still be working on it
    PT_DEVICE_GONE,      // the device went away
    PT_REFUSED,          // the OS would not send it (rights, a bad request, no pass-through)
};

constexpr uint8_t PT_STATUS_GOOD = 0x00;
constexpr uint8_t PT_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t PT_STATUS_BUSY = 0x08;

struct PtOutcome {
    PtFailure failure;
    int os_error;        // the OS's error number behind a failure; 0 if none
    uint8_t status;      // the SCSI status, when delivered
    uint32_t moved;      // data bytes that crossed, the residual taken off
    uint8_t sense[PT_SENSE_MAX];   // as delivered: fixed (70h/71h) or descriptor (72h/73h) format
    uint8_t sense_length;
};

// Sends `request` to `device` and waits for its end; `outcome` is always filled.
void pt_run(pt_device device, const PtRequest *request, PtOutcome *outcome);

#endif
