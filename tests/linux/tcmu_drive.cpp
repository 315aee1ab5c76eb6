// tcmu_drive: the simulated PC's CD drive model (platform/sim/atapi_cd.h) served
// to a Linux kernel as a SCSI CD-ROM through its user-space backstore
// (TCM-User). The kernel queues each SCSI command in a ring inside a UIO
// region; this server hands the command block to the model, moves the data
// between the ring's buffers and the model's, and answers with the status and,
// on a refusal, fixed-format sense data.
//
//   tcmu_drive /dev/uioN KIND[,KEY=VALUE...] [--descriptor-sense] [--abort-after=S]
//              [--bank-ms=MS] [--log=FILE]
//
// The drive is given as one RWFLASH_SIM entry without its position, e.g.
// "cdrw,flash=1,save=/flash.bin". With --descriptor-sense the refusals carry
// descriptor-format sense (72h), as some bridges and newer drives answer.
// With --bank-ms=MS each bank the drive takes keeps it at work MS
// milliseconds, as a drive that erases as it stores. With --log=FILE the drive
// keeps its own record of the commands it receives: each operation code in
// hexadecimal, a line each, as it arrives.
// With --abort-after=S the target gives up on a command the drive works on
// for longer than S seconds (the flash write): it answers it ABORTED COMMAND
// after S seconds while the drive works on, and every command until the drive
// has ended NOT READY, operation in progress. The server prints "tcmu_drive:
// serving" once the ring is mapped, then serves until it is killed.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// The kernel header is C: one of its helpers returns an enum from an integer,
// which C++ accepts only with -fpermissive (set for this file).
#include <linux/target_core_user.h>

#include "atapi_cd.h"
#include "ide_sim.h"

// The drive model owns its SCSI codes: it stays independent of the program it tests.
constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t FIXED_SENSE_CURRENT = 0x70;
constexpr uint8_t FIXED_SENSE_ADDITIONAL = 10;
constexpr uint8_t DESCRIPTOR_SENSE_CURRENT = 0x72;
constexpr uint8_t SENSE_NOT_READY = 0x02;
constexpr uint8_t SENSE_ABORTED_COMMAND = 0x0B;
constexpr uint8_t ASC_NOT_READY = 0x04;
constexpr uint8_t ASCQ_IN_PROGRESS = 0x07;

static uint8_t *region;           // the whole UIO map: mailbox, ring, data area
static tcmu_mailbox *mailbox;
static CdUnit unit;
static bool descriptor_sense;
static sim_time abort_after;      // 0: the target waits for the drive however long it works
static sim_time bank_time;        // 0: the model's own
static FILE *record;              // the commands received; null: none kept
static PacketTask work;           // a command given up on that the drive still works on
static timespec work_ends;        // when it ends (CLOCK_MONOTONIC); zero: no such work

[[noreturn]] static void die(const char *what)
{
    fprintf(stderr, "tcmu_drive: %s: %s\n", what, strerror(errno));
    exit(1);
}

// The bytes of a command block as the kernel's SCSI layer counts them: by the
// group of the operation code.
static uint8_t cdb_length(uint8_t opcode)
{
    static constexpr uint8_t by_group[8] = {6, 10, 10, 12, 16, 12, 10, 10};
    return by_group[opcode >> 5];
}

// Copies `want` bytes of data between the model and the command's buffers
// (to the buffers when `in`); returns how many moved.
static uint32_t move_data(const iovec *iov, uint32_t count, uint32_t want, bool in)
{
    uint32_t done = 0;
    for (uint32_t i = 0; i < count && done < want; ++i) {
        uint8_t *buf = region + (uintptr_t)iov[i].iov_base;
        uint32_t n = (uint32_t)iov[i].iov_len;
        if (n > want - done)
            n = want - done;
        if (in)
            memcpy(buf, &unit.data[done], n);
        else
            memcpy(&unit.data[done], buf, n);
        done += n;
    }
    return done;
}

static uint32_t buffer_bytes(const iovec *iov, uint32_t count)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += (uint32_t)iov[i].iov_len;
    return total;
}

// The unit's working time (a stored bank, the flash write) passes in real
// time before the command completes.
static void wait_busy(sim_time busy)
{
    timespec left = {(time_t)(busy / SIM_S), (long)(busy % SIM_S)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static timespec monotonic_after(sim_time span)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += (time_t)(span / SIM_S);
    t.tv_nsec += (long)(span % SIM_S);
    if (t.tv_nsec >= (long)SIM_S) {
        t.tv_nsec -= (long)SIM_S;
        ++t.tv_sec;
    }
    return t;
}

// Milliseconds until the work given up on ends: 0 when it has, -1 when there is none.
static int work_left_ms(void)
{
    if (work_ends.tv_sec == 0)
        return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)(work_ends.tv_sec - now.tv_sec) * 1000 + (work_ends.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? (int)ms + 1 : 0;
}

// The drive ends the work the target gave up on, in its own time.
static void catch_up(void)
{
    if (work_left_ms() != 0)
        return;
    work_ends.tv_sec = 0;
    if (work.at_end != nullptr)
        work.at_end(unit, work);
    unit.sense_key = work.sense_key;
    unit.asc = work.asc;
}

static void answer_sense(tcmu_cmd_entry *entry, uint8_t key, uint8_t asc, uint8_t ascq)
{
    uint8_t *sense = (uint8_t *)entry->rsp.sense_buffer;
    if (descriptor_sense) {
        sense[0] = DESCRIPTOR_SENSE_CURRENT;
        sense[1] = key;
        sense[2] = asc;
        sense[3] = ascq;
    } else {
        sense[0] = FIXED_SENSE_CURRENT;
        sense[2] = key;
        sense[7] = FIXED_SENSE_ADDITIONAL;
        sense[12] = asc;
        sense[13] = ascq;
    }
    entry->rsp.scsi_status = STATUS_CHECK_CONDITION;
}

// One command, from its ring entry to its response in the same entry.
static void serve(tcmu_cmd_entry *entry)
{
    catch_up();
    if (work_ends.tv_sec != 0) {
        memset(&entry->rsp, 0, sizeof entry->rsp);
        answer_sense(entry, SENSE_NOT_READY, ASC_NOT_READY, ASCQ_IN_PROGRESS);
        return;
    }
    // The response overlays the request: take the command block and the
    // buffer list first.
    PacketTask t = {};
    const uint8_t *cdb = region + entry->req.cdb_off;
    // The target layer delivers only as many bytes as the operation code's
    // group implies: a MODE SELECT (10) arrives as 10 bytes although the
    // program sends a 12-byte packet, so bytes 10-11 (the low byte of the
    // firmware checksum among them) never reach us. Beyond that length the
    // ring holds stale bytes of earlier commands; the drive sees zeros, as
    // behind a bridge that pads the block.
    uint8_t length = cdb_length(cdb[0]);
    if (record != nullptr)
        fprintf(record, "%02X\n", cdb[0]);
    memcpy(t.cdb, cdb, length < sizeof t.cdb ? length : sizeof t.cdb);
    uint32_t iov_count = entry->req.iov_cnt;
    iovec iov[64];
    if (iov_count > sizeof iov / sizeof iov[0]) {
        fprintf(stderr, "tcmu_drive: a command with %u buffers\n", (unsigned)iov_count);
        exit(1);
    }
    memcpy(iov, entry->req.iov, iov_count * sizeof iov[0]);
    uint32_t room = buffer_bytes(iov, iov_count);

    cd_start(unit, t);
    uint32_t delivered = 0;
    if (t.sense_key == 0 && t.received != nullptr) {
        uint32_t want = t.out_len < CD_DATA_SIZE ? t.out_len : CD_DATA_SIZE;
        t.moved = move_data(iov, iov_count, want < room ? want : room, false);
        t.received(unit, t);
        if (t.sense_key == 0 && t.at_end == nullptr && bank_time > t.busy)
            t.busy = bank_time;
    } else if (t.sense_key == 0 && t.in_len != 0) {
        delivered = move_data(iov, iov_count, t.in_len < room ? t.in_len : room, true);
    }
    memset(&entry->rsp, 0, sizeof entry->rsp);
    if (t.sense_key == 0 && abort_after != 0 && t.busy > abort_after) {
        wait_busy(abort_after);
        work = t;
        work_ends = monotonic_after(t.busy - abort_after);
        answer_sense(entry, SENSE_ABORTED_COMMAND, 0, 0);
        return;
    }
    if (t.sense_key == 0 && (t.busy != 0 || t.at_end != nullptr)) {
        wait_busy(t.busy);
        if (t.at_end != nullptr)
            t.at_end(unit, t);
    }
    unit.sense_key = t.sense_key;
    unit.asc = t.asc;

    if (t.sense_key != 0) {
        answer_sense(entry, t.sense_key, t.asc, 0);
    } else {
        entry->rsp.scsi_status = STATUS_GOOD;
        if (delivered < room && (mailbox->flags & TCMU_MAILBOX_FLAG_CAP_READ_LEN)) {
            // A short answer: the kernel reports the rest as residual.
            entry->hdr.uflags |= TCMU_UFLAG_READ_LEN;
            entry->rsp.read_len = delivered;
        }
    }
}

// Answers every command between the tail and the head; pads and task
// management entries are passed over.
static void serve_ring(void)
{
    uint8_t *ring = region + mailbox->cmdr_off;
    uint32_t tail = mailbox->cmd_tail;
    while (tail != __atomic_load_n(&mailbox->cmd_head, __ATOMIC_ACQUIRE)) {
        tcmu_cmd_entry *entry = (tcmu_cmd_entry *)(ring + tail);
        if (tcmu_hdr_get_op(entry->hdr.len_op) == TCMU_OP_CMD)
            serve(entry);
        tail = (tail + tcmu_hdr_get_len(entry->hdr.len_op)) % mailbox->cmdr_size;
    }
    __atomic_store_n(&mailbox->cmd_tail, tail, __ATOMIC_RELEASE);
}

static size_t region_size(const char *device)
{
    const char *name = strrchr(device, '/');
    char path[128];
    snprintf(path, sizeof path, "/sys/class/uio/%s/maps/map0/size", name ? name + 1 : device);
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        die(path);
    unsigned long long size = 0;
    if (fscanf(f, "%llx", &size) != 1 || size == 0) {
        errno = EINVAL;
        die(path);
    }
    fclose(f);
    return (size_t)size;
}

int main(int argc, char **argv)
{
    unsigned abort_s = 0, bank_ms = 0;
    bool understood = argc >= 3;
    for (int i = 3; i < argc && understood; ++i) {
        if (strcmp(argv[i], "--descriptor-sense") == 0)
            descriptor_sense = true;
        else if (strncmp(argv[i], "--log=", 6) == 0)
            understood = (record = fopen(argv[i] + 6, "w")) != nullptr;
        else
            understood = (sscanf(argv[i], "--abort-after=%u", &abort_s) == 1 && abort_s > 0) ||
                         (sscanf(argv[i], "--bank-ms=%u", &bank_ms) == 1 && bank_ms > 0);
    }
    if (!understood) {
        fprintf(stderr, "usage: tcmu_drive /dev/uioN KIND[,KEY=VALUE...] [--descriptor-sense] [--abort-after=S] "
                        "[--bank-ms=MS] [--log=FILE]\n");
        return 2;
    }
    if (record != nullptr)
        setvbuf(record, nullptr, _IOLBF, 0);
    abort_after = abort_s * SIM_S;
    bank_time = bank_ms * SIM_MS;
    // The drive's configuration is read as the simulated PC reads its own; the
    // copy of the drive that the simulated PC attaches stays idle.
    char text[SIM_SAVE_PATH_SIZE + 256];
    char err[512];
    snprintf(text, sizeof text, "0=%s", argv[2]);
    if (!sim_ide_configure(text, err, sizeof err)) {
        fprintf(stderr, "tcmu_drive: %s\n", err);
        return 2;
    }
    static SimDriveConfig config;
    config = *sim_drive_config(0);
    cd_power_on(unit, &config);

    // Opened through stdio: <fcntl.h> brings the C library's struct iovec,
    // which clashes with the kernel header's.
    FILE *uio = fopen(argv[1], "r+");
    if (uio == nullptr)
        die(argv[1]);
    int fd = fileno(uio);
    size_t size = region_size(argv[1]);
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        die("mmap");
    region = (uint8_t *)map;
    mailbox = (tcmu_mailbox *)map;
    printf("tcmu_drive: serving\n");
    fflush(stdout);

    for (;;) {
        serve_ring();
        // Four bytes written to the device tell the kernel the tail moved.
        uint32_t kick = 0;
        if (write(fd, &kick, sizeof kick) != sizeof kick)
            die("notify");
        // Work given up on ends on time, whether or not a command comes.
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, work_left_ms());
        if (ready < 0 && errno != EINTR)
            die("poll");
        catch_up();
        uint32_t events;
        if (ready > 0 && read(fd, &events, sizeof events) < 0 && errno != EINTR)
            die("read");
    }
}
