// The drive transport of the Linux build: the CD/DVD devices the kernel lists
// in sysfs (SCSI device type 5), reached through SG_IO on their sg node (or
// their block node where sg is not loaded), whatever controller or USB bridge
// sits in between. Nothing is ever sent to a device of another type.
#include "atapi/atapi.h"
#include "app/console.h"
#include "platform/linux/linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <signal.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

constexpr char SCSI_DEVICES[] = "/sys/bus/scsi/devices";
constexpr int TYPE_CDROM = 5;
constexpr uint16_t NODE_SIZE = 64;
constexpr uint16_t SYSFS_PATH_SIZE = 1024;
constexpr uint8_t SENSE_BUFFER_SIZE = 64;
// The drive's own limits become the kernel's time-outs. A data-out command may
// be the bank that makes the drive write its flash, so it gets the whole flash
// wait; every other command finishes within seconds or has failed.
constexpr uint32_t COMMAND_LIMIT_MS = 10000;
constexpr uint32_t DATA_OUT_LIMIT_MS = (uint32_t)(FLASH_WAIT_LIMIT * 1000);
constexpr int SPINNER_TURN_MS = 100;
constexpr uint16_t HOST_TIME_OUT = 0x03;  // the kernel's DID_TIME_OUT

struct LinuxDrive {
    char node[NODE_SIZE];     // where commands go: /dev/sgN, else /dev/srN
    char block[NODE_SIZE];    // its block device, /dev/srN; empty if none
    char attach[NODE_SIZE];   // ATA/ATAPI, USB, or the SCSI host's driver
};

static LinuxDrive drives[DRIVE_SLOTS];
static int drive_fd = -1;     // the selected drive, opened exclusively
static int claim_fd = -1;     // its block device, held exclusively while selected

// ---- sysfs -------------------------------------------------------------------------------

// The first line of a sysfs file, without its line end; empty when unreadable.
static void read_line(const char *path, char *buf, size_t size)
{
    buf[0] = '\0';
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return;
    if (fgets(buf, (int)size, f) != nullptr)
        buf[strcspn(buf, "\n")] = '\0';
    fclose(f);
}

static int device_type(const char *dev_dir)
{
    char path[SYSFS_PATH_SIZE + 8], line[16];
    snprintf(path, sizeof path, "%s/type", dev_dir);
    read_line(path, line, sizeof line);
    return line[0] != '\0' ? atoi(line) : -1;
}

// The one entry of a sysfs class folder under the device (scsi_generic/sgN,
// block/srN) as "/dev/NAME"; empty when the driver is not bound.
static void class_node(const char *dev_dir, const char *cls, char *node)
{
    char path[SYSFS_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s/%s", dev_dir, cls);
    node[0] = '\0';
    DIR *d = opendir(path);
    if (d == nullptr)
        return;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] != '.') {
            snprintf(node, NODE_SIZE, "/dev/%.40s", e->d_name);
            break;
        }
    }
    closedir(d);
}

// How the device is attached, from where it sits in the device tree.
static void attachment(const char *dev_dir, char *attach)
{
    char real[PATH_MAX];
    if (realpath(dev_dir, real) == nullptr) {
        attach[0] = '\0';
        return;
    }
    if (strstr(real, "/usb") != nullptr) {
        snprintf(attach, NODE_SIZE, "USB");
        return;
    }
    if (strstr(real, "/ata") != nullptr) {
        snprintf(attach, NODE_SIZE, "ATA/ATAPI");
        return;
    }
    // Another SCSI host: its driver's name says the most.
    const char *host = strstr(real, "/host");
    char path[SYSFS_PATH_SIZE];
    snprintf(path, sizeof path, "/sys/class/scsi_host/%.*s/proc_name", host ? (int)strcspn(host + 1, "/") : 0,
             host ? host + 1 : "");
    read_line(path, attach, NODE_SIZE);
}

// The device's block node and how it is attached.
static void describe(const char *dev_dir, LinuxDrive *d)
{
    class_node(dev_dir, "block", d->block);
    attachment(dev_dir, d->attach);
}

// ---- messages ----------------------------------------------------------------------------

// The name of group `gid` from /etc/group; empty when it has none.
static void group_name(gid_t gid, char *name, size_t size)
{
    name[0] = '\0';
    FILE *f = fopen("/etc/group", "re");
    if (f == nullptr)
        return;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        char *first = strchr(line, ':');
        char *second = first ? strchr(first + 1, ':') : nullptr;
        if (second != nullptr && (gid_t)atol(second + 1) == gid) {
            snprintf(name, size, "%.*s", (int)(first - line), line);
            break;
        }
    }
    fclose(f);
}

static void tell_open_error(const char *node, int err)
{
    if (err == EACCES || err == EPERM) {
        struct stat st;
        char group[64] = "";
        // A group gives the right only where the node lets its group read and write.
        if (stat(node, &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            group_name(st.st_gid, group, sizeof group);
        if (group[0] != '\0')
            con_printf("%s: permission denied: reading and writing it needs root or membership of the group %s.\n",
                       node, group);
        else
            con_printf("%s: permission denied: reading and writing it needs root.\n", node);
    } else if (err == EBUSY) {
        con_printf("%s is in use by another program.\n", node);
    } else if (err == ENOENT || err == ENXIO || err == ENODEV) {
        con_printf("%s: no such device.\n", node);
    } else {
        con_printf("%s: %s.\n", node, strerror(err));
    }
}

// ---- the transport -----------------------------------------------------------------------

void drive_usage(const char *filename)
{
    con_printf("Usage:   %s [device] [filename]\n", filename);
    con_printf("device   => a CD/DVD drive: /dev/srN or /dev/sgN.\n");
}

int drive_argument(const char *arg)
{
    if (strlen(arg) >= sizeof drives[0].node)
        return 0;
    memset(&drives[0], 0, sizeof drives[0]);
    strcpy(drives[0].node, arg);
    found_drive[0].drive_num = 0;
    return 1;
}

void transport_start(void)
{
}

static int open_node(const char *node, int flags)
{
    return open(node, flags | O_NONBLOCK | O_CLOEXEC);
}

// Lists the SCSI devices of type 5 in the kernel's order (host, channel,
// target, lun), at most DRIVE_SLOTS of them.
static int list_cd_devices(void)
{
    struct dirent **names;
    int n = scandir(SCSI_DEVICES, &names, nullptr, versionsort);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        char dev_dir[SYSFS_PATH_SIZE];
        snprintf(dev_dir, sizeof dev_dir, "%s/%s", SCSI_DEVICES, names[i]->d_name);
        if (count < DRIVE_SLOTS && strchr(names[i]->d_name, ':') != nullptr && device_type(dev_dir) == TYPE_CDROM) {
            LinuxDrive *d = &drives[count];
            describe(dev_dir, d);
            // Commands go to the sg node, or to the block node where sg is not loaded.
            class_node(dev_dir, "scsi_generic", d->node);
            if (d->node[0] == '\0')
                strcpy(d->node, d->block);
            if (d->node[0] != '\0')
                ++count;
        }
        free(names[i]);
    }
    if (n >= 0)
        free(names);
    return count;
}

int find_drives(void)
{
    con_printf("Detecting CDRW drives (CD/DVD devices the kernel lists)");
    ShowStatics(1);
    int devices = list_cd_devices();
    int open_error[DRIVE_SLOTS] = {};
    int count = 0;
    for (int i = 0; i < devices; ++i) {
        ShowStatics(0);
        drive_fd = open_node(drives[i].node, O_RDWR);
        if (drive_fd < 0) {
            open_error[i] = errno;
            continue;
        }
        Drives *entry = &found_drive[count];
        if (identify_drive(entry)) {
            entry->drive_num = (uint8_t)i;
            ++count;
        }
        close(drive_fd);
        drive_fd = -1;
    }
    close_spinner(" ok.\n");
    // A drive the user may not reach is named, with the right that is missing.
    for (int i = 0; i < devices; ++i)
        if (open_error[i] != 0)
            tell_open_error(drives[i].node, open_error[i]);
    return count;
}

void show_drive_place(uint8_t drive_num)
{
    const LinuxDrive *d = &drives[drive_num];
    con_printf("          %s", d->node);
    if (d->block[0] != '\0' && strcmp(d->block, d->node) != 0)
        con_printf(" (%s)", d->block);
    if (d->attach[0] != '\0')
        con_printf(", %s", d->attach);
    con_printf("\n");
}

// The mount point of block device `dev`, from this process's view of the
// mounts; 0 when it is not mounted.
static int mount_point(dev_t dev, char *where, size_t size)
{
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (f == nullptr)
        return 0;
    char line[1024];
    int found = 0;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        unsigned id, parent, major_no, minor_no;
        char point[512];
        if (sscanf(line, "%u %u %u:%u %*s %511s", &id, &parent, &major_no, &minor_no, point) == 5 &&
            makedev(major_no, minor_no) == dev) {
            snprintf(where, size, "%s", point);
            found = 1;
        }
    }
    fclose(f);
    return found;
}

// The sysfs folder of the SCSI device behind a device node; empty for a node
// that is not one.
static int scsi_device_dir(const char *node, char *dev_dir)
{
    struct stat st;
    if (stat(node, &st) < 0)
        return -errno;
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
        return 0;
    snprintf(dev_dir, SYSFS_PATH_SIZE, "/sys/dev/%s/%u:%u/device", S_ISCHR(st.st_mode) ? "char" : "block",
             major(st.st_rdev), minor(st.st_rdev));
    return 1;
}

// Checks the drive before anything is sent to it: a CD/DVD device, not
// mounted, then opened exclusively, its block device held exclusively too so
// that nothing mounts it while its firmware changes.
int select_drive(uint8_t drive_num)
{
    // A run that upgrades several drives lets each go before the next.
    transport_end();
    LinuxDrive *d = &drives[drive_num];
    char dev_dir[SYSFS_PATH_SIZE];
    int found = scsi_device_dir(d->node, dev_dir);
    if (found < 0) {
        tell_open_error(d->node, -found);
        return 0;
    }
    int type = found ? device_type(dev_dir) : -1;
    if (type != TYPE_CDROM) {
        if (type < 0)
            con_printf("%s is not a SCSI or ATAPI device.\n", d->node);
        else
            con_printf("%s is not a CD/DVD drive (SCSI device type %d).\n", d->node, type);
        return 0;
    }
    describe(dev_dir, d);
    struct stat st;
    char where[512];
    if (d->block[0] != '\0' && stat(d->block, &st) == 0 && mount_point(st.st_rdev, where, sizeof where)) {
        con_printf("%s is mounted on %s: unmount it first.\n", d->block, where);
        return 0;
    }
    drive_fd = open_node(d->node, O_RDWR | O_EXCL);
    if (drive_fd < 0) {
        tell_open_error(d->node, errno);
        return 0;
    }
    if (d->block[0] != '\0' && strcmp(d->block, d->node) != 0) {
        claim_fd = open_node(d->block, O_RDONLY | O_EXCL);
        if (claim_fd < 0) {
            tell_open_error(d->block, errno);
            return 0;
        }
    }
    return 1;
}

int is_atapi_cdrom_drive(void)
{
    return Dispatch(CMD_INQUIRY, 1);
}

void before_bank(void)
{
}

// The kernel waited for the command to end: the drive is not busy any more.
uint8_t await_not_busy(float, float)
{
    return 0;
}

void transport_end(void)
{
    if (drive_fd >= 0)
        close(drive_fd);
    if (claim_fd >= 0)
        close(claim_fd);
    drive_fd = claim_fd = -1;
}

void transport_reset_state(void)
{
    transport_end();
    memset(drives, 0, sizeof drives);
}

// ---- SG_IO -------------------------------------------------------------------------------

struct SgJob {
    sg_io_hdr_t *io;
    int result;
    int err;
    int done;                 // an eventfd, written when the command has ended
};

static void *run_command(void *arg)
{
    SgJob *job = (SgJob *)arg;
    job->result = ioctl(drive_fd, SG_IO, job->io);
    job->err = errno;
    uint64_t one = 1;
    if (write(job->done, &one, sizeof one) < 0)
        job->err = errno;
    return nullptr;
}

// Runs the command on a second thread while the spinner turns, as the DOS
// build turns it while it waits for the drive. A data-out command is a bank:
// from the first one on, signals wait for the verdict. The command itself runs
// with them blocked: the sg driver's wait is interruptible, and a restarted
// SG_IO would send the bank a second time.
static int command_turning(sg_io_hdr_t *io)
{
    linux_hold_signals();
    SgJob job = {io, -1, 0, eventfd(0, EFD_CLOEXEC)};
    if (job.done < 0)
        return -1;
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    pthread_t worker;
    bool threaded = pthread_create(&worker, nullptr, run_command, &job) == 0;
    if (!threaded) {
        job.result = ioctl(drive_fd, SG_IO, io);
        job.err = errno;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threaded) {
        struct pollfd p = {job.done, POLLIN, 0};
        do
            ShowStatics(0);
        while (poll(&p, 1, SPINNER_TURN_MS) <= 0);
        pthread_join(worker, nullptr);
    }
    close(job.done);
    errno = job.err;
    return job.result;
}

// The sense key of fixed-format (70h, 71h) or descriptor-format (72h, 73h)
// sense data; 0 when there is none.
static uint8_t sense_key(const uint8_t *sense, uint8_t length)
{
    uint8_t code = length > 0 ? sense[0] & 0x7F : 0;
    if ((code == 0x70 || code == 0x71) && length > 2)
        return sense[2] & 0x0F;
    if ((code == 0x72 || code == 0x73) && length > 1)
        return sense[1] & 0x0F;
    return 0;
}

int send_atapi_cmd(void)
{
    static const int direction[3] = {SG_DXFER_NONE, SG_DXFER_FROM_DEV, SG_DXFER_TO_DEV};
    if (cur_io_type > 2) {
        con_printf("Error in Configure !!\n");
        return 0;
    }
    uint32_t length = cur_io_type == 0 ? 0 : byte_count_save;
    if (length > RECEIVE_MEM_SIZE)
        return 0;
    uint8_t sense[SENSE_BUFFER_SIZE] = {};
    sg_io_hdr_t io = {};
    io.interface_id = 'S';
    io.cmd_len = sizeof com;
    io.cmdp = com;
    io.dxfer_direction = direction[cur_io_type];
    io.dxferp = receive_mem;
    io.dxfer_len = length;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = cur_io_type == 2 ? DATA_OUT_LIMIT_MS : COMMAND_LIMIT_MS;
    errorcode = 0;
    int r = cur_io_type == 2 ? command_turning(&io) : ioctl(drive_fd, SG_IO, &io);
    if (r < 0) {
        if (errno == EPERM)
            con_printf("\nThe kernel refused the command: sending it needs root (CAP_SYS_RAWIO).\n");
        else
            con_printf("\nThe kernel refused the command: %s.\n", strerror(errno));
        return 0;
    }
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        if (io.host_status == HOST_TIME_OUT)
            con_printf("\nThe drive did not end the command within %u s.\n", io.timeout / 1000);
        errorcode = (uint8_t)(sense_key(sense, io.sb_len_wr) << 4);
        return 0;
    }
    uint32_t moved = length - (uint32_t)(io.resid > 0 ? io.resid : 0);
    // A bridge or driver that cut the data short has not delivered the bank.
    if (cur_io_type == 2 && moved != length)
        return 0;
    if (cur_io_type == 1 && moved < byte_count_save)
        byte_count_save = moved;
    return 1;
}
