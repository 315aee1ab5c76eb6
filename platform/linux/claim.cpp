// The claim of a drive: a drive that is mounted or that another process holds
// is refused before anything opens it; one opened for the upgrade is held
// exclusively through all its nodes, and the kernel's media polling of it is
// off until it is closed, or until a signal ends the run.
#include "platform/os/os.h"
#include "platform/linux/linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The upgraded drive's other nodes, held exclusively: its block device when
// commands go through sg, its sg node when they go through the block device.
static int claim_fd = -1;
// The block device's media polling, switched off for the upgrade: its sysfs
// file and the value to put back (empty path: nothing to put back).
static char poll_path[SYSFS_PATH_SIZE];
static char poll_before[16];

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
static int holder(const ScsiDevice *dev, char *who, size_t size)
{
    NodeId ids[DEVICE_NODES];
    int count = linux_device_nodes(dev, ids);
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
                if (!linux_same_node(&st, &ids[i]))
                    continue;
                char target[NODE_SIZE] = "", comm_path[64], comm[32];
                ssize_t n = readlink(link, target, sizeof target - 1);
                target[n > 0 ? n : 0] = '\0';
                snprintf(comm_path, sizeof comm_path, "/proc/%.20s/comm", p->d_name);
                linux_read_line(comm_path, comm, sizeof comm);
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
static void polling_off(const ScsiDevice *dev)
{
    poll_path[0] = '\0';
    if (dev->block[0] == '\0')
        return;
    char path[SYSFS_PATH_SIZE];
    snprintf(path, sizeof path, "/sys/block/%s/events_poll_msecs", dev->block + strlen("/dev/"));
    linux_read_line(path, poll_before, sizeof poll_before);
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
static int unused(const ScsiDevice *dev, const char *node, OsProblem *problem)
{
    struct stat st;
    char text[OS_TEXT_SIZE];
    int mounted = 0;
    if (dev->block[0] != '\0' && stat(dev->block, &st) == 0)
        mounted = mount_point(st.st_rdev, text, sizeof text);
    if (mounted > 0) {
        linux_set_problem(problem, OS_MOUNTED, dev->block, text);
        return 0;
    }
    int held = mounted == 0 ? holder(dev, text, sizeof text) : -1;
    if (held > 0) {
        linux_set_problem(problem, OS_IN_USE, node, text);
        return 0;
    }
    if (held < 0) {
        snprintf(text, sizeof text, "%s cannot be read: %s", mounted < 0 ? MOUNT_TABLE : OWN_FILES, strerror(errno));
        linux_set_problem(problem, OS_UNCHECKED, node, text);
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
    ScsiDevice dev;
    if (!linux_examine(node, &dev, problem) || !unused(&dev, node, problem))
        return PT_NO_DEVICE;
    int fd = open_node(node, O_RDWR | O_EXCL);
    if (fd < 0) {
        linux_open_problem(problem, node, errno);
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
            linux_open_problem(problem, other, errno);
            close(fd);
            return PT_NO_DEVICE;
        }
    }
    polling_off(&dev);
    return fd;
}

pt_device linux_open_drive(const char *node, OsUse use, OsProblem *problem)
{
    if (use == OS_TO_UPGRADE)
        return open_to_upgrade(node, problem);
    ScsiDevice dev;
    if (!linux_examine(node, &dev, problem) || !unused(&dev, node, problem))
        return PT_NO_DEVICE;
    int fd = open_node(node, O_RDWR);
    if (fd < 0) {
        linux_open_problem(problem, node, errno);
        return PT_NO_DEVICE;
    }
    return fd;
}

void linux_close_drive(pt_device device)
{
    polling_back();
    close((int)device);
    if (claim_fd >= 0)
        close(claim_fd);
    claim_fd = -1;
}
