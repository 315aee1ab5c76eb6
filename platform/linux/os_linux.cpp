// The OS services of the Linux build, as platform/os/os.h asks for them: the
// CD/DVD devices the kernel lists in sysfs (SCSI device type 5), reached
// through their sg node (or their block node where sg is not loaded); the
// opening and claim of one (claim.cpp); the signal hold and the second thread
// a bank runs on. Nothing is ever opened for an upgrade on a device of another
// type.
#include "platform/os/os.h"
#include "platform/linux/linux.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

constexpr char SCSI_DEVICES[] = "/sys/bus/scsi/devices";

const char OS_DRIVE_FORMS[] = "/dev/srN or /dev/sgN";
const char OS_DRIVE_EXAMPLE[] = "/dev/sr0";
const char OS_DRIVES_SEARCHED[] = "CD/DVD devices the kernel lists";

// ---- finding and naming drives -----------------------------------------------------------

// The SCSI devices of type 5 in the kernel's order (host, channel, target,
// lun), at most `max` of them.
int os_list_drives(OsDrive *drives, int max)
{
    struct dirent **names;
    int n = scandir(SCSI_DEVICES, &names, nullptr, versionsort);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        char dev_dir[SYSFS_PATH_SIZE];
        snprintf(dev_dir, sizeof dev_dir, "%s/%s", SCSI_DEVICES, names[i]->d_name);
        if (count < max && strchr(names[i]->d_name, ':') != nullptr && linux_cd_drive(dev_dir, &drives[count]))
            ++count;
        free(names[i]);
    }
    if (n >= 0)
        free(names);
    return count;
}

int os_name_drive(const char *name, OsDrive *drive, OsProblem *problem)
{
    ScsiDevice dev;
    if (!linux_examine(name, &dev, problem))
        return 0;
    linux_fill_drive(&dev, name, drive);
    return 1;
}

// ---- opening and closing -----------------------------------------------------------------

pt_device os_open_drive(const OsDrive *drive, OsUse use, OsProblem *problem)
{
    return linux_open_drive(drive->node, use, problem);
}

void os_close_drive(pt_device device)
{
    linux_close_drive(device);
}

void os_drive_address(pt_device device, const OsDrive *, char *address, uint16_t size)
{
    struct stat st;
    address[0] = '\0';
    if (fstat((int)device, &st) < 0)
        return;
    char dev_dir[SYSFS_PATH_SIZE];
    snprintf(dev_dir, sizeof dev_dir, "/sys/dev/%s/%u:%u/device", S_ISCHR(st.st_mode) ? "char" : "block",
             major(st.st_rdev), minor(st.st_rdev));
    linux_scsi_address(dev_dir, address, size);
}

void os_refusal(int os_error, char *text, uint16_t size)
{
    if (os_error == EPERM)
        snprintf(text, size, "sending it needs root (CAP_SYS_RAWIO)");
    else
        snprintf(text, size, "%s", strerror(os_error));
}

// ---- signals and the second thread -------------------------------------------------------

void os_hold_ending(void)
{
    linux_hold_signals();
}

struct Beside {
    void (*job)(void *);
    void *ctx;
    int done;                 // an eventfd, written when the job has ended
};

static void *run_beside(void *arg)
{
    Beside *b = (Beside *)arg;
    b->job(b->ctx);
    uint64_t one = 1;
    while (write(b->done, &one, sizeof one) < 0 && errno == EINTR)
        ;
    return nullptr;
}

// The job runs with the ending signals blocked: the sg driver's wait is
// interruptible, and a restarted SG_IO would send a bank a second time.
void os_run_beside(void (*job)(void *ctx), void *ctx, void (*turn)(void))
{
    Beside b = {job, ctx, eventfd(0, EFD_CLOEXEC)};
    sigset_t ending, before;
    linux_ending_signals(&ending);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    pthread_t worker;
    bool threaded = b.done >= 0 && pthread_create(&worker, nullptr, run_beside, &b) == 0;
    if (!threaded)
        job(ctx);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threaded) {
        struct pollfd p = {b.done, POLLIN, 0};
        do
            turn();
        while (poll(&p, 1, OS_TURN_MS) <= 0);
        pthread_join(worker, nullptr);
    }
    if (b.done >= 0)
        close(b.done);
}
