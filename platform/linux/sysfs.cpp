// The Linux build's view of its drives in sysfs: a SCSI device's type, its
// nodes (sg, block, bsg) and how it is attached; the examination of a node
// named on the command line; and the wording of a node's problems (rights by
// group, in use, gone).
#include "platform/os/os.h"
#include "platform/linux/linux.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/sysmacros.h>

constexpr int TYPE_CDROM = 5;

// The first line of a sysfs file, without its line end; empty when unreadable.
void linux_read_line(const char *path, char *buf, size_t size)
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
    linux_read_line(path, line, sizeof line);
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
    linux_read_line(path, attach, NODE_SIZE);
}

// The SCSI address H:C:T:L: the last part of the device folder's real path.
void linux_scsi_address(const char *dev_dir, char *address, uint16_t size)
{
    char real[PATH_MAX];
    address[0] = '\0';
    if (realpath(dev_dir, real) == nullptr)
        return;
    const char *last = strrchr(real, '/');
    snprintf(address, size, "%s", last ? last + 1 : real);
}

static void describe(const char *dev_dir, ScsiDevice *dev)
{
    snprintf(dev->dir, sizeof dev->dir, "%s", dev_dir);
    class_node(dev_dir, "scsi_generic", dev->sg);
    class_node(dev_dir, "block", dev->block);
    class_node(dev_dir, "bsg", dev->bsg);
    attachment(dev_dir, dev->attach);
}

// The number of the node `node` (/dev/NAME) of class `cls`, from its sysfs
// "dev" file; 0 when there is none.
static int class_node_id(const ScsiDevice *dev, const char *cls, const char *node, bool block, NodeId *id)
{
    if (node[0] == '\0')
        return 0;
    char path[SYSFS_PATH_SIZE + 2 * NODE_SIZE], line[32];
    snprintf(path, sizeof path, "%s/%s/%s/dev", dev->dir, cls, node + strlen("/dev/"));
    linux_read_line(path, line, sizeof line);
    unsigned major_no, minor_no;
    if (sscanf(line, "%u:%u", &major_no, &minor_no) != 2)
        return 0;
    id->block = block;
    id->rdev = makedev(major_no, minor_no);
    return 1;
}

// Every node through which the device can be reached: sg, block, bsg.
int linux_device_nodes(const ScsiDevice *dev, NodeId *ids)
{
    int n = 0;
    n += class_node_id(dev, "scsi_generic", dev->sg, false, &ids[n]);
    n += class_node_id(dev, "block", dev->block, true, &ids[n]);
    n += class_node_id(dev, "bsg", dev->bsg, false, &ids[n]);
    return n;
}

bool linux_same_node(const struct stat *st, const NodeId *id)
{
    return (id->block ? S_ISBLK(st->st_mode) : S_ISCHR(st->st_mode)) && st->st_rdev == id->rdev;
}

// The listing's line: where commands go, the block node beside it, the attachment.
void linux_fill_drive(const ScsiDevice *dev, const char *node, OsDrive *drive)
{
    if (node != drive->node)
        snprintf(drive->node, sizeof drive->node, "%s", node);
    int n = snprintf(drive->place, sizeof drive->place, "%s", node);
    if (dev->block[0] != '\0' && strcmp(dev->block, node) != 0 && n >= 0 && (size_t)n < sizeof drive->place)
        n += snprintf(drive->place + n, sizeof drive->place - (size_t)n, " (%s)", dev->block);
    if (dev->attach[0] != '\0' && n >= 0 && (size_t)n < sizeof drive->place)
        snprintf(drive->place + n, sizeof drive->place - (size_t)n, ", %s", dev->attach);
    snprintf(drive->bus, sizeof drive->bus, "%s", dev->attach);
    linux_scsi_address(dev->dir, drive->address, sizeof drive->address);
}

// ---- problems ----------------------------------------------------------------------------

void linux_set_problem(OsProblem *p, OsFault fault, const char *subject, const char *detail)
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

void linux_open_problem(OsProblem *p, const char *node, int err)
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
        linux_set_problem(p, OS_NO_RIGHT, node, right);
    } else if (err == EBUSY) {
        linux_set_problem(p, OS_IN_USE, node, "");
    } else if (err == ENOENT || err == ENXIO || err == ENODEV) {
        linux_set_problem(p, OS_NO_DEVICE, node, "");
    } else {
        linux_set_problem(p, OS_OTHER, node, strerror(err));
    }
}

// ---- examining a node -------------------------------------------------------------------

// The SCSI device of type 5 behind the node `node`; 0 with the problem filled
// for anything else.
int linux_examine(const char *node, ScsiDevice *dev, OsProblem *problem)
{
    struct stat st;
    if (stat(node, &st) < 0) {
        linux_open_problem(problem, node, errno);
        return 0;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
        linux_set_problem(problem, OS_NOT_SCSI, node, "");
        return 0;
    }
    char dev_dir[SYSFS_PATH_SIZE];
    snprintf(dev_dir, sizeof dev_dir, "/sys/dev/%s/%u:%u/device", S_ISCHR(st.st_mode) ? "char" : "block",
             major(st.st_rdev), minor(st.st_rdev));
    int type = device_type(dev_dir);
    if (type < 0) {
        linux_set_problem(problem, OS_NOT_SCSI, node, "");
        return 0;
    }
    if (type != TYPE_CDROM) {
        char kind[32];
        snprintf(kind, sizeof kind, "SCSI device type %d", type);
        linux_set_problem(problem, OS_NOT_CD, node, kind);
        return 0;
    }
    describe(dev_dir, dev);
    // The bsg node leads to the same device but takes another interface.
    NodeId ids[DEVICE_NODES];
    int usable = linux_device_nodes(dev, ids) - (dev->bsg[0] != '\0' ? 1 : 0);
    for (int i = 0; i < usable; ++i)
        if (linux_same_node(&st, &ids[i]))
            return 1;
    char detail[OS_TEXT_SIZE];
    snprintf(detail, sizeof detail, "not a node this program sends commands through: give %s%s%s",
             dev->sg[0] != '\0' ? dev->sg : dev->block, dev->sg[0] != '\0' && dev->block[0] != '\0' ? " or " : "",
             dev->sg[0] != '\0' ? dev->block : "");
    linux_set_problem(problem, OS_OTHER, node, detail);
    return 0;
}

// The CD/DVD device in sysfs folder `dev_dir` as the listing shows it; 0 for a
// device of another type, and for one without a node to send commands to.
int linux_cd_drive(const char *dev_dir, OsDrive *drive)
{
    if (device_type(dev_dir) != TYPE_CDROM)
        return 0;
    ScsiDevice dev;
    describe(dev_dir, &dev);
    // Commands go to the sg node, or to the block node where sg is not loaded.
    const char *node = dev.sg[0] != '\0' ? dev.sg : dev.block;
    if (node[0] == '\0')
        return 0;
    linux_fill_drive(&dev, node, drive);
    return 1;
}
