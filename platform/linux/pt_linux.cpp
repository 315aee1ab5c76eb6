// The pass-through of the Linux build: the sg driver's interface on an sg node,
// SG_IO on a block node. The kernel's own verdicts on the way (host and
// driver status) become the transport's failures; the drive's status and
// sense pass through as delivered.
#include "platform/linux/linux.h"
#include "platform/os/pt.h"

#include <errno.h>
#include <poll.h>
#include <scsi/sg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The kernel's host byte (DID_*) and driver byte (DRIVER_*) values.
constexpr uint16_t HOST_NO_CONNECT = 0x01;
constexpr uint16_t HOST_TIME_OUT = 0x03;
constexpr uint16_t HOST_BAD_TARGET = 0x04;
constexpr uint16_t DRIVER_TIMEOUT = 0x06;
constexpr uint16_t DRIVER_SENSE = 0x08;
constexpr uint16_t DRIVER_STATUS_MASK = 0x0F;

// On an sg node a command is written and its end read. SG_IO there waits
// interruptibly: a stop and a continue (SIGSTOP, which nothing can block)
// leave the command behind and restart the call, which sends it again: a bank
// twice. A read that is interrupted only waits again. On a block node SG_IO
// waits without interruption and sends once.
static int run_once(int fd, sg_io_hdr_t *io)
{
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode))
        return ioctl(fd, SG_IO, io);
    ssize_t n;
    while ((n = write(fd, io, sizeof *io)) < 0 && errno == EINTR)
        ;
    if (n < 0)
        return -1;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            return -1;
        n = read(fd, io, sizeof *io);
        if (n >= 0)
            return 0;
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

// The kernel's verdict on a command that it ran, from its header alone: its
// own failures first (host and driver bytes), then the drive's status, the
// sense it wrote and the data that crossed. A good status with the header's
// "something abnormal" flag set, as some drivers report sense, is no success.
void linux_sg_outcome(const sg_io_hdr_t *io, uint32_t length, PtOutcome *outcome)
{
    uint8_t driver = io->driver_status & DRIVER_STATUS_MASK;
    if (io->host_status == HOST_TIME_OUT || driver == DRIVER_TIMEOUT)
        outcome->failure = PT_TIMED_OUT;
    else if (io->host_status == HOST_NO_CONNECT || io->host_status == HOST_BAD_TARGET)
        outcome->failure = PT_DEVICE_GONE;
    else if (io->host_status != 0 || (driver != 0 && driver != DRIVER_SENSE))
        outcome->failure = PT_ABORTED;
    if (outcome->failure != PT_DELIVERED)
        return;
    outcome->status = io->status;
    if (outcome->status == PT_STATUS_GOOD && (io->info & SG_INFO_OK_MASK) != SG_INFO_OK)
        outcome->status = PT_STATUS_CHECK_CONDITION;
    outcome->sense_length = io->sb_len_wr < PT_SENSE_MAX ? io->sb_len_wr : PT_SENSE_MAX;
    uint32_t residual = io->resid > 0 ? (uint32_t)io->resid : 0;
    outcome->moved = residual < length ? length - residual : 0;
}

void pt_run(pt_device device, const PtRequest *request, PtOutcome *outcome)
{
    static constexpr int direction[3] = {SG_DXFER_NONE, SG_DXFER_FROM_DEV, SG_DXFER_TO_DEV};
    uint8_t cdb[PT_CDB_MAX];
    memcpy(cdb, request->cdb, sizeof cdb);
    memset(outcome, 0, sizeof *outcome);
    sg_io_hdr_t io = {};
    io.interface_id = 'S';
    io.cmd_len = request->cdb_length;
    io.cmdp = cdb;
    io.dxfer_direction = direction[request->direction];
    io.dxferp = request->data;
    io.dxfer_len = request->length;
    io.sbp = outcome->sense;
    io.mx_sb_len = sizeof outcome->sense;
    io.timeout = request->timeout_s * 1000;
    if (run_once((int)device, &io) < 0) {
        outcome->os_error = errno;
        outcome->failure = errno == ENODEV || errno == ENXIO ? PT_DEVICE_GONE : PT_REFUSED;
        return;
    }
    linux_sg_outcome(&io, request->length, outcome);
}
