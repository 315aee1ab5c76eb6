// The SCSI pass-through on Windows: IOCTL_SCSI_PASS_THROUGH_DIRECT on a drive
// letter's device (\\.\D:), with the sense bytes in the same buffer behind the
// request. The data crosses through a page-aligned buffer, which meets any
// adapter's alignment rule, so the caller's buffer may lie anywhere.
#include "platform/os/pt.h"

#include <windows.h>
#include <ntddscsi.h>
#include <string.h>

// The largest transfer most adapters take in one command; a bank is 40,960 bytes.
constexpr uint32_t TRANSFER_MAX = 65536;
alignas(4096) static uint8_t transfer[TRANSFER_MAX];

struct PassThrough {
    SCSI_PASS_THROUGH_DIRECT sptd;
    uint8_t sense[PT_SENSE_MAX];
};

// Windows' errors for a command that did not reach its end at the drive.
struct ErrorClass {
    DWORD error;
    PtFailure failure;
};
constexpr ErrorClass ERROR_CLASSES[] = {
    {ERROR_SEM_TIMEOUT, PT_TIMED_OUT},       // the port driver's time-out
    {ERROR_IO_DEVICE, PT_ABORTED},           // a bus reset or an adapter error ended it
    {ERROR_OPERATION_ABORTED, PT_ABORTED},
    {ERROR_DEVICE_NOT_CONNECTED, PT_DEVICE_GONE},
    {ERROR_DEV_NOT_EXIST, PT_DEVICE_GONE},
    {ERROR_DEVICE_REMOVED, PT_DEVICE_GONE},
    {ERROR_FILE_NOT_FOUND, PT_DEVICE_GONE},
};

static PtFailure failure_of(DWORD error)
{
    for (const ErrorClass &c : ERROR_CLASSES)
        if (c.error == error)
            return c.failure;
    return PT_REFUSED;
}

void pt_run(pt_device device, const PtRequest *request, PtOutcome *outcome)
{
    memset(outcome, 0, sizeof *outcome);
    if (request->length > TRANSFER_MAX || request->cdb_length > sizeof request->cdb) {
        outcome->failure = PT_REFUSED;
        outcome->os_error = ERROR_INVALID_PARAMETER;
        return;
    }
    PassThrough pt = {};
    SCSI_PASS_THROUGH_DIRECT *s = &pt.sptd;
    s->Length = sizeof *s;
    s->CdbLength = request->cdb_length;
    memcpy(s->Cdb, request->cdb, request->cdb_length);
    s->SenseInfoLength = sizeof pt.sense;
    s->SenseInfoOffset = offsetof(PassThrough, sense);
    s->TimeOutValue = request->timeout_s;
    s->DataTransferLength = request->length;
    s->DataBuffer = request->length > 0 ? transfer : nullptr;
    if (request->direction == PT_DATA_OUT) {
        s->DataIn = SCSI_IOCTL_DATA_OUT;
        memcpy(transfer, request->data, request->length);
    } else {
        s->DataIn = request->direction == PT_DATA_IN ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
    }
    DWORD returned;
    if (!DeviceIoControl((HANDLE)device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &pt, sizeof pt, &pt, sizeof pt,
                         &returned, nullptr)) {
        outcome->os_error = (int)GetLastError();
        outcome->failure = failure_of((DWORD)outcome->os_error);
        return;
    }
    outcome->failure = PT_DELIVERED;
    outcome->status = s->ScsiStatus;
    outcome->moved = s->DataTransferLength < request->length ? s->DataTransferLength : request->length;
    if (request->direction == PT_DATA_IN)
        memcpy(request->data, transfer, outcome->moved);
    outcome->sense_length = s->SenseInfoLength < sizeof pt.sense ? s->SenseInfoLength : sizeof pt.sense;
    memcpy(outcome->sense, pt.sense, outcome->sense_length);
}
