// The OS services of the Linux build: the CD/DVD devices the kernel lists in
// sysfs (SCSI device type 5), reached through their sg node (or their block
// node where sg is not loaded); rights, mounts and exclusive claims; the signal
// hold and the second thread a bank runs on. Nothing is ever opened for an
// upgrade on a device of another type.
#include "platform/os/os.h"
#include "platform/linux/linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

constexpr char SCSI_DEVICES[] = "/sys/bus/scsi/devices";
constexpr int TYPE_CDROM = 5;
constexpr uint16_t SYSFS_PATH_SIZE = 1024;
constexpr uint16_t NODE_SIZE = 64;

const char OS_DRIVE_FORMS[] = "/dev/srN or /dev/sgN";
const char OS_DRIVE_EXAMPLE[] = "/dev/sr0";
const char OS_DRIVES_SEARCHED[] = "CD/DVD devices the kernel lists";

// What sysfs says about a SCSI device.
struct Device {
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

// The upgraded drive's other nodes, held exclusively: its block device when
// commands go through sg, its sg node when they go through the block device.
static int claim_fd = -1;
// The block device's media polling, switched off for the upgrade: its sysfs
// file and the value to put back (empty path: nothing to put back).
static char poll_path[SYSFS_PATH_SIZE];
static char poll_before[16];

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

// The SCSI address H:C:T:L: the last part of the device folder's real path.
static void scsi_address(const char *dev_dir, char *address, uint16_t size)
{
    char real[PATH_MAX];
    address[0] = '\0';
    if (realpath(dev_dir, real) == nullptr)
        return;
    const char *last = strrchr(real, '/');
    snprintf(address, size, "%s", last ? last + 1 : real);
}

static void describe(const char *dev_dir, Device *dev)
{
    snprintf(dev->dir, sizeof dev->dir, "%s", dev_dir);
    class_node(dev_dir, "scsi_generic", dev->sg);
    class_node(dev_dir, "block", dev->block);
    class_node(dev_dir, "bsg", dev->bsg);
    attachment(dev_dir, dev->attach);
}

// The number of the node `node` (/dev/NAME) of class `cls`, from its sysfs
// "dev" file; 0 when there is none.
static int class_node_id(const Device *dev, const char *cls, const char *node, bool block, NodeId *id)
{
    if (node[0] == '\0')
        return 0;
    char path[SYSFS_PATH_SIZE + 2 * NODE_SIZE], line[32];
    snprintf(path, sizeof path, "%s/%s/%s/dev", dev->dir, cls, node + strlen("/dev/"));
    read_line(path, line, sizeof line);
    unsigned major_no, minor_no;
    if (sscanf(line, "%u:%u", &major_no, &minor_no) != 2)
        return 0;
    id->block = block;
    id->rdev = makedev(major_no, minor_no);
    return 1;
}

// Every node through which the device can be reached: sg, block, bsg.
static int device_nodes(const Device *dev, NodeId *ids)
{
    int n = 0;
    n += class_node_id(dev, "scsi_generic", dev->sg, false, &ids[n]);
    n += class_node_id(dev, "block", dev->block, true, &ids[n]);
    n += class_node_id(dev, "bsg", dev->bsg, false, &ids[n]);
    return n;
}

static bool same_node(const struct stat *st, const NodeId *id)
{
    return (id->block ? S_ISBLK(st->st_mode) : S_ISCHR(st->st_mode)) && st->st_rdev == id->rdev;
}

// The listing's line: where commands go, the block node beside it, the attachment.
static void fill_drive(const Device *dev, const char *node, OsDrive *drive)
{
    if (node != drive->node)
        snprintf(drive->node, sizeof drive->node, "%s", node);
    int n = snprintf(drive->place, sizeof drive->place, "%s", node);
    if (dev->block[0] != '\0' && strcmp(dev->block, node) != 0 && n >= 0 && (size_t)n < sizeof drive->place)
        n += snprintf(drive->place + n, sizeof drive->place - (size_t)n, " (%s)", dev->block);
    if (dev->attach[0] != '\0' && n >= 0 && (size_t)n < sizeof drive->place)
        snprintf(drive->place + n, sizeof drive->place - (size_t)n, ", %s", dev->attach);
    snprintf(drive->bus, sizeof drive->bus, "%s", dev->attach);
    scsi_address(dev->dir, drive->address, sizeof drive->address);
}

// ---- problems ----------------------------------------------------------------------------

static void set_problem(OsProblem *p, OsFault fault, const char *subject, const char *detail)
{
    p->fault = fault;
    snprintf(p->subject, sizeof p->subject, "%s", subject);
    snprintf(p->detail, sizeof p->detail, "%s", detail);
}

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

static void open_problem(OsProblem *p, const char *node, int err)
{
    if (err == EACCES || err == EPERM) {
        struct stat st;
        char group[64] = "";
        // A group gives the right only where the node lets its group read and write.
        if (stat(node, &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            group_name(st.st_gid, group, sizeof group);
        char right[OS_TEXT_SIZE];
        if (group[0] != '\0')
            snprintf(right, sizeof right, "root or membership of the group %s", group);
        else
            snprintf(right, sizeof right, "root");
        set_problem(p, OS_NO_RIGHT, node, right);
    } else if (err == EBUSY) {
        set_problem(p, OS_IN_USE, node, "");
    } else if (err == ENOENT || err == ENXIO || err == ENODEV) {
        set_problem(p, OS_NO_DEVICE, node, "");
    } else {
        set_problem(p, OS_OTHER, node, strerror(err));
    }
}

// ---- finding drives ----------------------------------------------------------------------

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
        if (count < max && strchr(names[i]->d_name, ':') != nullptr && device_type(dev_dir) == TYPE_CDROM) {
            Device dev;
            describe(dev_dir, &dev);
            // Commands go to the sg node, or to the block node where sg is not loaded.
            const char *node = dev.sg[0] != '\0' ? dev.sg : dev.block;
            if (node[0] != '\0')
                fill_drive(&dev, node, &drives[count++]);
        }
        free(names[i]);
    }
    if (n >= 0)
        free(names);
    return count;
}

// The SCSI device of type 5 behind the node `node`; 0 with the problem filled
// for anything else.
static int examine(const char *node, Device *dev, OsProblem *problem)
{
    struct stat st;
    if (stat(node, &st) < 0) {
        open_problem(problem, node, errno);
        return 0;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        set_problem(problem, OS_NOT_SCSI, node, "");
        return 0;
    }
    char dev_dir[SYSFS_PATH_SIZE];
    snprintf(dev_dir, sizeof dev_dir, "/sys/dev/%s/%u:%u/device", S_ISCHR(st.st_mode) ? "char" : "block",
             major(st.st_rdev), minor(st.st_rdev));
    int type = device_type(dev_dir);
    if (type < 0) {
        set_problem(problem, OS_NOT_SCSI, node, "");
        return 0;
    }
    if (type != TYPE_CDROM) {
        char kind[32];
        snprintf(kind, sizeof kind, "SCSI device type %d", type);
        set_problem(problem, OS_NOT_CD, node, kind);
        return 0;
    }
    describe(dev_dir, dev);
    // The bsg node leads to the same device but takes another interface.
    NodeId ids[DEVICE_NODES];
    int usable = device_nodes(dev, ids) - (dev->bsg[0] != '\0' ? 1 : 0);
    for (int i = 0; i < usable; ++i)
        if (same_node(&st, &ids[i]))
            return 1;
    char detail[OS_TEXT_SIZE];
    snprintf(detail, sizeof detail, "not a node this program sends commands through: give %s%s%s",
             dev->sg[0] != '\0' ? dev->sg : dev->block, dev->sg[0] != '\0' && dev->block[0] != '\0' ? " or " : "",
             dev->sg[0] != '\0' ? dev->block : "");
    set_problem(problem, OS_OTHER, node, detail);
    return 0;
}

int os_name_drive(const char *name, OsDrive *drive, OsProblem *problem)
{
    Device dev;
    if (!examine(name, &dev, problem))
        return 0;
    fill_drive(&dev, name, drive);
    return 1;
}

// ---- opening and claiming ----------------------------------------------------------------

// The mount table writes a blank, a tab, a line end and a backslash in a path
// as \ooo (octal): decoded in place.
static void decode_escapes(char *text)
{
    char *to = text;
    for (const char *from = text; *from != '\0'; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' &&
            from[3] >= '0' && from[3] <= '7') {
            *to = (char)((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

constexpr char MOUNT_TABLE[] = "/proc/self/mountinfo";
constexpr char OWN_FILES[] = "/proc/self/fd";

// The mount point of block device `dev`, from this process's view of the
// mounts; 0 when it is not mounted, -1 when the mount table cannot be read.
static int mount_point(dev_t dev, char *where, size_t size)
{
    FILE *f = fopen(MOUNT_TABLE, "re");
    if (f == nullptr)
        return -1;
    char line[1024];
    int found = 0;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        unsigned id, parent, major_no, minor_no;
        char point[OS_TEXT_SIZE];
        if (sscanf(line, "%u %u %u:%u %*s %255s", &id, &parent, &major_no, &minor_no, point) == 5 &&
            makedev(major_no, minor_no) == dev) {
            decode_escapes(point);
            snprintf(where, size, "%s", point);
            found = 1;
        }
    }
    fclose(f);
    return found;
}

static int open_node(const char *node, int flags)
{
    return open(node, flags | O_NONBLOCK | O_CLOEXEC);
}

// Another process that has one of the device's nodes open, by any name:
// "process 123 (sleep) has /dev/sr0 open"; 0 when there is none, -1 when
// /proc cannot tell (not mounted: an empty folder would say "none"). The
// processes of other users whose open files /proc does not show are passed
// over: the exclusive opens keep those out.
static int holder(const Device *dev, char *who, size_t size)
{
    NodeId ids[DEVICE_NODES];
    int count = device_nodes(dev, ids);
    DIR *own = opendir(OWN_FILES);
    if (own == nullptr)
        return -1;
    closedir(own);
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t self = getpid();
    int found = 0;
    for (struct dirent *p; !found && (p = readdir(proc)) != nullptr;) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || atol(p->d_name) == self)
            continue;
        char fd_dir[64];
        snprintf(fd_dir, sizeof fd_dir, "/proc/%.20s/fd", p->d_name);
        DIR *fds = opendir(fd_dir);
        if (fds == nullptr)
            continue;
        for (struct dirent *f; !found && (f = readdir(fds)) != nullptr;) {
            char link[128];
            struct stat st;
            snprintf(link, sizeof link, "%s/%.40s", fd_dir, f->d_name);
            if (f->d_name[0] == '.' || stat(link, &st) < 0)
                continue;
            for (int i = 0; i < count && !found; ++i) {
                if (!same_node(&st, &ids[i]))
                    continue;
                char target[NODE_SIZE] = "", comm_path[64], comm[32];
                ssize_t n = readlink(link, target, sizeof target - 1);
                target[n > 0 ? n : 0] = '\0';
                snprintf(comm_path, sizeof comm_path, "/proc/%.20s/comm", p->d_name);
                read_line(comm_path, comm, sizeof comm);
                snprintf(who, size, "process %.20s (%s) has %s open", p->d_name, comm, target);
                found = 1;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

// The kernel's media polling of the block device, off for the upgrade: its
// commands would reach the drive between banks and during the flash write.
static void polling_off(const Device *dev)
{
    poll_path[0] = '\0';
    if (dev->block[0] == '\0')
        return;
    char path[SYSFS_PATH_SIZE];
    snprintf(path, sizeof path, "/sys/block/%s/events_poll_msecs", dev->block + strlen("/dev/"));
    read_line(path, poll_before, sizeof poll_before);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (poll_before[0] == '\0' || fd < 0)
        return;
    if (write(fd, "0", 1) == 1)
        snprintf(poll_path, sizeof poll_path, "%s", path);
    close(fd);
}

// Only what a signal handler may call: open, write, close.
static void polling_back(void)
{
    if (poll_path[0] == '\0')
        return;
    int fd = open(poll_path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, poll_before, strlen(poll_before)) < 0)
            poll_before[0] = '\0';
        close(fd);
    }
    poll_path[0] = '\0';
}

void linux_drive_end_interrupted(void)
{
    polling_back();
}

// A drive that is mounted or that another process holds is told before
// anything opens it: an open of its block node alone sends the kernel's own
// commands, and any command may upset another run's download between banks.
// 1 when it is free; 0 with the problem filled, also when it cannot be told.
static int unused(const Device *dev, const char *node, OsProblem *problem)
{
    struct stat st;
    char text[OS_TEXT_SIZE];
    int mounted = 0;
    if (dev->block[0] != '\0' && stat(dev->block, &st) == 0)
        mounted = mount_point(st.st_rdev, text, sizeof text);
    if (mounted > 0) {
        set_problem(problem, OS_MOUNTED, dev->block, text);
        return 0;
    }
    int held = mounted == 0 ? holder(dev, text, sizeof text) : -1;
    if (held > 0) {
        set_problem(problem, OS_IN_USE, node, text);
        return 0;
    }
    if (held < 0) {
        snprintf(text, sizeof text, "%s cannot be read: %s", mounted < 0 ? MOUNT_TABLE : OWN_FILES, strerror(errno));
        set_problem(problem, OS_UNCHECKED, node, text);
        return 0;
    }
    return 1;
}

// For an upgrade: a CD/DVD device, not mounted, open in no other process,
// opened exclusively, its other node (block or sg) held exclusively too so
// that nothing mounts it or sends it a command while its firmware changes,
// and its media polling off.
static pt_device open_to_upgrade(const char *node, OsProblem *problem)
{
    Device dev;
    if (!examine(node, &dev, problem) || !unused(&dev, node, problem))
        return PT_NO_DEVICE;
    int fd = open_node(node, O_RDWR | O_EXCL);
    if (fd < 0) {
        open_problem(problem, node, errno);
        return PT_NO_DEVICE;
    }
    // The other node is the block device when the one just opened is not,
    // under whatever name (/dev/cdrom, sr0, //dev/sr0); the sg node otherwise.
    // A user who may open the block node but not the sg node goes on without
    // that claim: no one else without root may open it either.
    struct stat opened;
    bool block = fstat(fd, &opened) == 0 && S_ISBLK(opened.st_mode);
    const char *other = block ? dev.sg : dev.block;
    if (other[0] != '\0') {
        claim_fd = open_node(other, block ? O_RDWR | O_EXCL : O_RDONLY | O_EXCL);
        if (claim_fd < 0 && !(block && (errno == EACCES || errno == EPERM))) {
            open_problem(problem, other, errno);
            close(fd);
            return PT_NO_DEVICE;
        }
    }
    polling_off(&dev);
    return fd;
}

pt_device os_open_drive(const OsDrive *drive, OsUse use, OsProblem *problem)
{
    if (use == OS_TO_UPGRADE)
        return open_to_upgrade(drive->node, problem);
    Device dev;
    if (!examine(drive->node, &dev, problem) || !unused(&dev, drive->node, problem))
        return PT_NO_DEVICE;
    int fd = open_node(drive->node, O_RDWR);
    if (fd < 0) {
        open_problem(problem, drive->node, errno);
        return PT_NO_DEVICE;
    }
    return fd;
}

void os_close_drive(pt_device device)
{
    polling_back();
    close((int)device);
    if (claim_fd >= 0)
        close(claim_fd);
    claim_fd = -1;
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
    scsi_address(dev_dir, address, size);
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
