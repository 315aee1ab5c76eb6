// The simulated OS: its devices, pass-through and services. A device is the
// CD drive model behind a SCSI target that runs one command at a time: while
// the drive still works on a command the OS gave up on, the target answers
// every other command "not ready, operation in progress", as a drive busy
// with its flash does.
#include "os_sim.h"
#include "atapi_cd.h"
#include "machine.h"
#include "platform/os/os.h"
#include "platform/os/pt.h"

#include <stdio.h>
#include <string.h>

constexpr uint8_t FIXED_SENSE_CURRENT = 0x70;
constexpr uint8_t FIXED_SENSE_ADDITIONAL = 10;
constexpr uint8_t FIXED_SENSE_BYTES = 18;
constexpr uint8_t SENSE_NOT_READY = 2;
constexpr uint8_t ASC_NOT_READY = 0x04;
constexpr uint8_t ASCQ_IN_PROGRESS = 0x07;
constexpr int OS_ERROR_NO_DEVICE = 19;

const char OS_DRIVE_FORMS[] = "a device node of the simulated OS";
const char OS_DRIVE_EXAMPLE[] = "/dev/sg1";
const char OS_DRIVES_SEARCHED[] = "CD/DVD devices the simulated OS lists";

struct SimOsDevice {
    bool attached;
    bool present;                    // false once gone
    bool open;
    char node[OS_NAME_SIZE];
    char place[OS_TEXT_SIZE];
    char address[OS_TEXT_SIZE];
    SimDriveConfig cfg;
    CdUnit unit;
    uint16_t commands[256];          // per operation code, that reached the drive
    uint16_t seen[256];              // per operation code, that the device received
    SimOsFault fault;
    uint8_t fault_opcode;
    uint16_t fault_nth;
    uint16_t cut_s;
    sim_time busy_until;             // the drive works on a command the OS gave up on
    PacketTask working;
    bool replaced;                   // at the next close: `successor` takes the node
    SimDriveConfig successor;
    char successor_address[OS_TEXT_SIZE];
    OsProblem refusal;               // what opening it is refused with (OS_FINE: nothing)
    bool refused_to_ask;             // the refusal holds for questions too, not only an upgrade
};

static SimOsDevice devices[SIM_OS_DEVICES];
static void (*turning)(void);        // the program's side while a command runs beside it

void sim_os_reset(void)
{
    for (SimOsDevice &d : devices)
        memset(&d, 0, sizeof d);
    turning = nullptr;
}

// The drive of one RWFLASH_SIM entry, read as the simulated PC reads its own.
static int read_drive(const char *drive, SimDriveConfig *cfg, char *err, uint16_t errsize)
{
    char text[SIM_SAVE_PATH_SIZE + 256];
    snprintf(text, sizeof text, "0=%s", drive);
    if (!sim_ide_configure(text, err, errsize))
        return 0;
    *cfg = *sim_drive_config(0);
    sim_ide_reset();
    return 1;
}

int sim_os_attach(const char *node, const char *place, const char *address, const char *drive, char *err,
                  uint16_t errsize)
{
    int index = 0;
    while (index < SIM_OS_DEVICES && devices[index].attached)
        ++index;
    if (index == SIM_OS_DEVICES) {
        snprintf(err, errsize, "no room for %s", node);
        return -1;
    }
    SimOsDevice &d = devices[index];
    memset(&d, 0, sizeof d);
    if (!read_drive(drive, &d.cfg, err, errsize))
        return -1;
    d.attached = d.present = true;
    snprintf(d.node, sizeof d.node, "%s", node);
    snprintf(d.place, sizeof d.place, "%s", place);
    snprintf(d.address, sizeof d.address, "%s", address);
    cd_power_on(d.unit, &d.cfg);
    return index;
}

void sim_os_fault(uint8_t index, SimOsFault fault, uint8_t opcode, uint16_t nth, uint16_t cut_s)
{
    SimOsDevice &d = devices[index];
    d.fault = fault;
    d.fault_opcode = opcode;
    d.fault_nth = nth;
    d.cut_s = cut_s;
}

int sim_os_replace_at_close(uint8_t index, const char *drive, const char *address, char *err, uint16_t errsize)
{
    SimOsDevice &d = devices[index];
    if (!read_drive(drive, &d.successor, err, errsize))
        return 0;
    snprintf(d.successor_address, sizeof d.successor_address, "%s", address);
    d.replaced = true;
    return 1;
}

uint16_t sim_os_commands(uint8_t index, uint8_t opcode)
{
    return devices[index].commands[opcode];
}

const uint8_t *sim_os_flash(uint8_t index)
{
    return devices[index].unit.flash;
}

bool sim_os_flashed(uint8_t index)
{
    return devices[index].unit.flashed;
}

bool sim_os_open(uint8_t index)
{
    return devices[index].open;
}

// ---- the pass-through ----------------------------------------------------------------------

// Virtual time passes; the program's side turns meanwhile, as it would on its
// own thread.
static void pass(sim_time span)
{
    while (span > 0) {
        sim_time step = span < OS_TURN_MS * SIM_MS ? span : OS_TURN_MS * SIM_MS;
        plat_delay_ms((uint16_t)(step / SIM_MS));
        span -= step;
        if (turning != nullptr)
            turning();
    }
}

// A command the OS gave up on ends at the drive in its own time.
static void catch_up(SimOsDevice &d)
{
    if (d.busy_until == 0 || sim_now() < d.busy_until)
        return;
    d.busy_until = 0;
    if (d.working.at_end != nullptr)
        d.working.at_end(d.unit, d.working);
    d.unit.sense_key = d.working.sense_key;
    d.unit.asc = d.working.asc;
}

static void answer_sense(PtOutcome *o, uint8_t key, uint8_t asc, uint8_t ascq)
{
    o->status = PT_STATUS_CHECK_CONDITION;
    o->sense[0] = FIXED_SENSE_CURRENT;
    o->sense[2] = key;
    o->sense[7] = FIXED_SENSE_ADDITIONAL;
    o->sense[12] = asc;
    o->sense[13] = ascq;
    o->sense_length = FIXED_SENSE_BYTES;
}

static bool fault_strikes(SimOsDevice &d, uint8_t opcode, SimOsFault fault)
{
    return d.fault == fault && d.fault_opcode == opcode && d.seen[opcode] == d.fault_nth;
}

void pt_run(pt_device device, const PtRequest *r, PtOutcome *o)
{
    memset(o, 0, sizeof *o);
    sim_cpu_step();
    if (device < 0 || device >= SIM_OS_DEVICES || !devices[device].open) {
        o->failure = PT_REFUSED;
        o->os_error = OS_ERROR_NO_DEVICE;
        return;
    }
    SimOsDevice &d = devices[device];
    uint8_t opcode = r->cdb[0];
    ++d.seen[opcode];
    if (fault_strikes(d, opcode, SIM_OS_GONE))
        d.present = false;
    if (!d.present) {
        o->failure = PT_DEVICE_GONE;
        o->os_error = OS_ERROR_NO_DEVICE;
        return;
    }
    catch_up(d);
    if (d.busy_until != 0) {
        answer_sense(o, SENSE_NOT_READY, ASC_NOT_READY, ASCQ_IN_PROGRESS);
        return;
    }
    ++d.commands[opcode];
    PacketTask t = {};
    memcpy(t.cdb, r->cdb, r->cdb_length < sizeof t.cdb ? r->cdb_length : sizeof t.cdb);
    cd_start(d.unit, t);
    if (t.sense_key == 0 && t.received != nullptr) {
        uint32_t room = r->direction == PT_DATA_OUT ? r->length : 0;
        uint32_t want = t.out_len < CD_DATA_SIZE ? t.out_len : CD_DATA_SIZE;
        t.moved = want < room ? want : room;
        memcpy(d.unit.data, r->data, t.moved);
        o->moved = t.moved;
        t.received(d.unit, t);
    } else if (t.sense_key == 0 && t.in_len != 0) {
        uint32_t room = r->direction == PT_DATA_IN ? r->length : 0;
        o->moved = t.in_len < room ? t.in_len : room;
        memcpy(r->data, d.unit.data, o->moved);
    }
    // The OS waits for the drive up to the command's time-out, or less when
    // it cuts the command off; the drive's work goes on regardless.
    sim_time started = sim_now();
    sim_time limit = r->timeout_s * SIM_S;
    PtFailure given_up = PT_TIMED_OUT;
    if (fault_strikes(d, opcode, SIM_OS_CUT) && d.cut_s * SIM_S < limit) {
        limit = d.cut_s * SIM_S;
        given_up = PT_ABORTED;
    }
    if (t.sense_key == 0 && t.busy > limit) {
        pass(limit);
        d.working = t;
        d.busy_until = started + t.busy;
        o->failure = given_up;
        o->moved = 0;
        return;
    }
    pass(t.busy);
    if (t.sense_key == 0 && t.at_end != nullptr)
        t.at_end(d.unit, t);
    d.unit.sense_key = t.sense_key;
    d.unit.asc = t.asc;
    if (t.sense_key != 0)
        answer_sense(o, t.sense_key, t.asc, 0);
    else
        o->status = PT_STATUS_GOOD;
}

// ---- the services --------------------------------------------------------------------------

static void fill(const SimOsDevice &d, OsDrive *drive)
{
    snprintf(drive->node, sizeof drive->node, "%s", d.node);
    snprintf(drive->place, sizeof drive->place, "%s", d.place);
    snprintf(drive->address, sizeof drive->address, "%s", d.address);
    // The bus is what the place names after its last comma, as the OS builds write it.
    const char *comma = strrchr(d.place, ',');
    snprintf(drive->bus, sizeof drive->bus, "%s", comma != nullptr ? comma + 1 + strspn(comma + 1, " ") : "");
}

static int find(const char *node)
{
    for (int i = 0; i < SIM_OS_DEVICES; ++i)
        if (devices[i].attached && devices[i].present && strcmp(devices[i].node, node) == 0)
            return i;
    return -1;
}

int os_list_drives(OsDrive *drives, int max)
{
    sim_cpu_step();
    int count = 0;
    for (const SimOsDevice &d : devices)
        if (d.attached && d.present && count < max)
            fill(d, &drives[count++]);
    return count;
}

static void no_device(const char *name, OsProblem *problem)
{
    problem->fault = OS_NO_DEVICE;
    snprintf(problem->subject, sizeof problem->subject, "%s", name);
    problem->detail[0] = '\0';
}

int os_name_drive(const char *name, OsDrive *drive, OsProblem *problem)
{
    sim_cpu_step();
    int i = find(name);
    if (i < 0) {
        no_device(name, problem);
        return 0;
    }
    fill(devices[i], drive);
    return 1;
}

pt_device os_open_drive(const OsDrive *drive, OsUse use, OsProblem *problem)
{
    sim_cpu_step();
    int i = find(drive->node);
    if (i < 0) {
        no_device(drive->node, problem);
        return PT_NO_DEVICE;
    }
    const SimOsDevice &d = devices[i];
    if (d.refusal.fault != OS_FINE && (use == OS_TO_UPGRADE || d.refused_to_ask)) {
        *problem = d.refusal;
        return PT_NO_DEVICE;
    }
    devices[i].open = true;
    return i;
}

void sim_os_refuse(uint8_t index, OsFault fault, const char *subject, const char *detail, bool to_ask)
{
    SimOsDevice &d = devices[index];
    d.refusal.fault = fault;
    snprintf(d.refusal.subject, sizeof d.refusal.subject, "%s", subject);
    snprintf(d.refusal.detail, sizeof d.refusal.detail, "%s", detail);
    d.refused_to_ask = to_ask;
}

void os_close_drive(pt_device device)
{
    sim_cpu_step();
    SimOsDevice &d = devices[device];
    d.open = false;
    if (!d.replaced)
        return;
    d.replaced = false;
    d.cfg = d.successor;
    memcpy(d.address, d.successor_address, sizeof d.address);
    memset(d.commands, 0, sizeof d.commands);
    memset(d.seen, 0, sizeof d.seen);
    cd_power_on(d.unit, &d.cfg);
}

void os_drive_address(pt_device device, const OsDrive *, char *address, uint16_t size)
{
    sim_cpu_step();
    snprintf(address, size, "%s", devices[device].present ? devices[device].address : "");
}

void os_refusal(int os_error, char *text, uint16_t size)
{
    snprintf(text, size, "error %d", os_error);
}

// The simulated machine's stop requests are not signals: nothing to hold.
void os_hold_ending(void)
{
}

void os_run_beside(void (*job)(void *ctx), void *ctx, void (*turn)(void))
{
    turning = turn;
    job(ctx);
    turning = nullptr;
}
