// The drive transport of the OS builds (Linux, Windows): the CD/DVD drives the
// OS lists, reached through its SCSI pass-through (pt.h), whatever controller
// or USB bridge sits in between. What is the OS's own (where drives are, how
// one is claimed, signals or console events) is asked of os.h; what the
// program decides about a drive is decided here, once for every OS.
#include "atapi/atapi.h"
#include "app/console.h"
#include "app/conventions.h"
#include "platform/os/json.h"
#include "platform/os/os.h"
#include "platform/os/pt.h"
#include "build_name.h"

// The drive's own limits become the OS's time-outs. A data-out command may be
// the bank that makes the drive write its flash, so it gets the whole flash
// wait; every other command finishes within seconds or has failed.
constexpr uint32_t COMMAND_LIMIT_S = 10;
constexpr uint32_t BANK_LIMIT_S = (uint32_t)FLASH_WAIT_LIMIT;
constexpr uint8_t TEST_UNIT_READY_LENGTH = 6;
constexpr uint16_t BUSY_POLL_MS = 500;
// How a drive says it is still at work: NOT READY with "becoming ready" or
// "operation in progress", or the BUSY status.
constexpr uint8_t SENSE_NOT_READY = 2;
constexpr uint8_t ASC_NOT_READY = 0x04;
constexpr uint8_t ASCQ_BECOMING_READY = 0x01;
constexpr uint8_t ASCQ_IN_PROGRESS = 0x07;

// What the OS and the drive said at discovery is what selection checks again:
// a drive unplugged at the prompt and another plugged in may take its node.
static OsDrive drives[DRIVE_SLOTS];
static OsProblem problems[DRIVE_SLOTS];   // why a listed drive could not be asked
static bool named;                        // drives[0] is the command line's drive
static OsProblem refusal;                 // why select_drive last refused
static pt_device device = PT_NO_DEVICE;   // the drive commands go to
static uint8_t verbosity;                 // 1: each command and its outcome; 2: and its data

// ---- messages ----------------------------------------------------------------------------

static void tell_problem(format_sink to, const OsProblem *p)
{
    switch (p->fault) {
    case OS_FINE:
        break;
    case OS_NO_DEVICE:
        con_print_to(to, "%s%s no such device.\n", p->subject, after_name(p->subject));
        break;
    case OS_NOT_SCSI:
        if (p->detail[0] != '\0')
            con_print_to(to, "%s is not %s.\n", p->subject, p->detail);
        else
            con_print_to(to, "%s is not a SCSI or ATAPI device.\n", p->subject);
        break;
    case OS_NOT_CD:
        con_print_to(to, "%s is not a CD/DVD drive (%s).\n", p->subject, p->detail);
        break;
    case OS_NO_RIGHT:
        con_print_to(to, "%s%s permission denied: reading and writing it needs %s.\n", p->subject,
                     after_name(p->subject), p->detail);
        break;
    case OS_IN_USE:
        if (p->detail[0] != '\0')
            con_print_to(to, "%s is in use by another program: %s.\n", p->subject, p->detail);
        else
            con_print_to(to, "%s is in use by another program.\n", p->subject);
        break;
    case OS_MOUNTED:
        con_print_to(to, "%s is mounted on %s: unmount it first.\n", p->subject, p->detail);
        break;
    case OS_UNCHECKED:
        con_print_to(to, "%s%s cannot tell whether another program uses it (%s): nothing was sent.\n", p->subject,
                     after_name(p->subject), p->detail);
        break;
    case OS_OTHER:
        con_print_to(to, "%s%s %s.\n", p->subject, after_name(p->subject), p->detail);
        break;
    }
}

// ---- the transport -----------------------------------------------------------------------

void drive_usage(format_sink to, const char *filename)
{
    con_print_to(to, "  %s DEVICE FILE\n"
               "      upgrades the CD/DVD drive DEVICE (%s) with the firmware in FILE,\n"
               "      without looking for others; e.g.  %s %s RW10A.BIN\n",
               filename, OS_DRIVE_FORMS, filename, OS_DRIVE_EXAMPLE);
}

int drive_argument(const char *arg)
{
    if (strlen(arg) >= sizeof drives[0].node)
        return 0;
    memset(&drives[0], 0, sizeof drives[0]);
    strcpy(drives[0].node, arg);
    named = true;
    found_drive[0].drive_num = 0;
    return 1;
}

void transport_start(void)
{
}

int find_drives(void)
{
    con_eprintf("Detecting CDRW drives (%s)", OS_DRIVES_SEARCHED);
    ShowStatics(1);
    int devices = os_list_drives(drives, DRIVE_SLOTS);
    int count = 0;
    for (int i = 0; i < devices; ++i) {
        ShowStatics(0);
        problems[i].fault = OS_FINE;
        device = os_open_drive(&drives[i], OS_TO_ASK, &problems[i]);
        if (device == PT_NO_DEVICE)
            continue;
        Drives *entry = &found_drive[count];
        if (identify_drive(entry)) {
            entry->drive_num = (uint8_t)i;
            ++count;
        }
        os_close_drive(device);
        device = PT_NO_DEVICE;
    }
    close_spinner(" ok.\n");
    // A drive the user may not reach is named, with the reason; when it is
    // why nothing was found, that is the run's outcome.
    for (int i = 0; i < devices; ++i) {
        tell_problem(CON_ERR, &problems[i]);
        if (count == 0 && problems[i].fault != OS_FINE)
            note_outcome(OUTCOME_UNREACHABLE);
    }
    return count;
}

// ---- the listing ---------------------------------------------------------------------------

// What --list --json calls a drive the OS would not give, and the key its
// detail goes under: stable words, for scripts.
struct FaultWords {
    const char *state;
    const char *detail_key;
};
constexpr FaultWords FAULT_WORDS[] = {
    {"upgradable", "detail"},        // OS_FINE: never a refusal
    {"no-device", "detail"},         // OS_NO_DEVICE
    {"not-scsi", "detail"},          // OS_NOT_SCSI
    {"not-cd", "kind"},              // OS_NOT_CD
    {"no-permission", "needs"},      // OS_NO_RIGHT
    {"in-use", "holder"},            // OS_IN_USE
    {"mounted", "mount_point"},      // OS_MOUNTED
    {"use-unknown", "reason"},       // OS_UNCHECKED
    {"os-error", "reason"},          // OS_OTHER
};
static_assert(sizeof FAULT_WORDS / sizeof FAULT_WORDS[0] == OS_OTHER + 1, "a word for every OsFault");

constexpr uint8_t VENDOR_LENGTH = 8;
constexpr uint8_t PRODUCT_LENGTH = 16;
constexpr uint8_t REVISION_LENGTH = 4;

// The INQUIRY text field as a JSON member, its trailing blanks and zeros dropped.
static void json_field(bool first, const char *key, const uint8_t *field, uint8_t length)
{
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0))
        --length;
    con_printf("%s\"%s\": ", first ? "" : ", ", key);
    json_string(CON_OUT, (const char *)field, length);
}

static bool upgradable_model(const Drives *entry)
{
    return strncmp((const char *)entry->model_name, qev_cdrom_label, LABEL_LENGTH) == 0;
}

// A drive's JSON members: where it is, who it says it is (nullptr: it did not
// say), and its state.
static void json_drive(const OsDrive *d, const Drives *entry, const OsProblem *problem)
{
    json_member(CON_OUT, true, "device", d->node);
    json_member(CON_OUT, false, "place", d->place);
    json_member(CON_OUT, false, "bus", d->bus);
    if (entry != nullptr) {
        json_field(false, "vendor", entry->model_name, VENDOR_LENGTH);
        json_field(false, "model", entry->model_name + VENDOR_LENGTH, PRODUCT_LENGTH);
        json_field(false, "revision", entry->firmware_version, REVISION_LENGTH);
    }
    if (problem->fault != OS_FINE) {
        const FaultWords &w = FAULT_WORDS[problem->fault];
        json_member(CON_OUT, false, "state", w.state);
        json_member(CON_OUT, false, "subject", problem->subject);
        if (problem->detail[0] != '\0')
            json_member(CON_OUT, false, w.detail_key, problem->detail);
    } else {
        json_member(CON_OUT, false, "state",
                    entry == nullptr ? "no-answer" : upgradable_model(entry) ? "upgradable" : "not-upgradable-model");
    }
}

// ---- --check's report ----------------------------------------------------------------------

static bool check_json;
static bool check_first;
static const uint8_t *check_id;

void check_report_start(bool json, const uint8_t *id, const uint8_t *checksum, uint16_t sum)
{
    check_json = json;
    check_first = true;
    check_id = id;
    if (!json) {
        con_printf("The firmware: ID \"%s\", checksum %s, the file sums to %04X.\n", (const char *)id,
                   (const char *)checksum, sum);
        return;
    }
    con_printf("{\n  \"version\": \"%s\",\n  \"firmware\": {", RWFLASH_VERSION);
    json_member(CON_OUT, true, "id", (const char *)id);
    json_member(CON_OUT, false, "checksum", (const char *)checksum);
    con_printf(", \"sum\": \"%04X\"},\n  \"drives\": [", sum);
}

void check_report_drive(const Drives *entry, CheckVerdict verdict)
{
    const OsDrive *d = &drives[entry->drive_num];
    const char *place = d->place[0] != '\0' ? d->place : d->node;
    // What the drive said of itself; a named drive refused by the system said nothing.
    bool answered = entry->model_name[0] != 0 && verdict != CHECK_NO_ANSWER;
    if (check_json) {
        con_printf("%s", check_first ? "\n    {" : ",\n    {");
        check_first = false;
        OsProblem fine = {};
        json_drive(d, answered ? entry : nullptr, verdict == CHECK_REFUSED ? &refusal : &fine);
        if (verdict == CHECK_ID_REFUSED)
            json_member(CON_OUT, false, "refused", "firmware-id");
        if (verdict == CHECK_CHECKSUM)
            json_member(CON_OUT, false, "refused", "checksum");
        con_printf(", \"would_send\": %s}", verdict == CHECK_SENT ? "true" : "false");
        return;
    }
    con_printf("%s%s ", place, after_name(place));
    if (answered)
        con_printf("%s, firmware version:%s: ", (const char *)entry->model_name, (const char *)entry->firmware_version);
    switch (verdict) {
    case CHECK_SENT:
        con_printf("this firmware would be sent to it.\n");
        break;
    case CHECK_NOT_MODEL:
        con_printf("not sent: not the upgradable model.\n");
        break;
    case CHECK_NO_ANSWER:
        con_printf("not sent: no answer to INQUIRY.\n");
        break;
    case CHECK_ID_REFUSED:
        con_printf("not sent: the firmware's ID \"%s\" does not fit the drive's revision.\n", (const char *)check_id);
        break;
    case CHECK_REFUSED:
        con_printf("not sent: the system would not give it (%s).\n", FAULT_WORDS[refusal.fault].state);
        break;
    case CHECK_CHECKSUM:
        con_printf("not sent: the firmware check sum is not correct.\n");
        break;
    }
}

void check_report_end(void)
{
    if (check_json)
        con_printf("%s", check_first ? "]\n}\n" : "\n  ]\n}\n");
}

// Every CD/DVD drive the OS lists, upgradable or not, and why one does not
// qualify, in words or as one JSON document; nothing is sent but INQUIRY.
// Returns how many are upgradable.
int list_every_drive(bool json)
{
    int devices = os_list_drives(drives, DRIVE_SLOTS);
    int upgradable = 0;
    if (json)
        con_printf("{\n  \"version\": \"%s\",\n  \"drives\": [", RWFLASH_VERSION);
    else if (devices == 0)
        con_printf("No CD/DVD drive found (%s).\n", OS_DRIVES_SEARCHED);
    for (int i = 0; i < devices; ++i) {
        OsProblem problem = {};
        Drives entry = {};
        bool answered = false;
        device = os_open_drive(&drives[i], OS_TO_ASK, &problem);
        if (device != PT_NO_DEVICE) {
            answered = identify_drive(&entry);
            os_close_drive(device);
            device = PT_NO_DEVICE;
        }
        if (answered && problem.fault == OS_FINE && upgradable_model(&entry))
            ++upgradable;
        if (json) {
            con_printf("%s", i == 0 ? "\n    {" : ",\n    {");
            json_drive(&drives[i], answered ? &entry : nullptr, &problem);
            con_printf("}");
            continue;
        }
        con_printf("%s%s ", drives[i].place, after_name(drives[i].place));
        if (problem.fault != OS_FINE)
            tell_problem(CON_OUT, &problem);
        else if (!answered)
            con_printf("no answer to INQUIRY.\n");
        else
            con_printf("%s, firmware version:%s: %s.\n", (const char *)entry.model_name,
                       (const char *)entry.firmware_version,
                       upgradable_model(&entry) ? "upgradable" : "not the upgradable model");
    }
    if (json)
        con_printf("%s", devices == 0 ? "]\n}\n" : "\n  ]\n}\n");
    return upgradable;
}

void show_drive_place(uint8_t drive_num)
{
    con_printf("          %s\n", drives[drive_num].place);
}

// The drive now open at drive_num's node is the one listed there: the OS
// places it where it did, and it names itself as it did.
static int still_listed(uint8_t drive_num)
{
    char address[OS_TEXT_SIZE];
    os_drive_address(device, &drives[drive_num], address, sizeof address);
    if (strcmp(address, drives[drive_num].address) != 0)
        return 0;
    const Drives *listed = nullptr;
    for (const Drives &entry : found_drive)
        if (entry.drive_num == drive_num && entry.model_name[0] != 0)
            listed = &entry;
    Drives now = {};
    return listed != nullptr && identify_drive(&now) &&
           memcmp(now.model_name, listed->model_name, sizeof now.model_name) == 0 &&
           memcmp(now.firmware_version, listed->firmware_version, sizeof now.firmware_version) == 0;
}

// Checks the drive before anything is sent to it: a CD/DVD drive that no one
// else uses, then held by this program alone until it lets it go.
int select_drive(uint8_t drive_num)
{
    // A run that upgrades several drives lets each go before the next.
    transport_end();
    OsDrive *d = &drives[drive_num];
    refusal = {};
    if (named && !os_name_drive(d->node, d, &refusal)) {
        tell_problem(CON_ERR, &refusal);
        return 0;
    }
    device = os_open_drive(d, OS_TO_UPGRADE, &refusal);
    if (device == PT_NO_DEVICE) {
        tell_problem(CON_ERR, &refusal);
        return 0;
    }
    if (!named && !still_listed(drive_num)) {
        con_eprintf("%s is not the drive listed any more: it was removed or replaced. Nothing was sent; "
                    "run the program again to list the drives.\n",
                    d->node);
        refusal.fault = OS_NO_DEVICE;
        strcpy(refusal.subject, d->node);
        strcpy(refusal.detail, "removed or replaced since the listing");
        transport_end();
        return 0;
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

enum Readiness : uint8_t { READY, AT_WORK, UNREADY };

// TEST UNIT READY, sent beside the current command (whose packet, buffer and
// error stay as they are).
static Readiness readiness(void)
{
    PtRequest request = {};
    request.cdb_length = TEST_UNIT_READY_LENGTH;
    request.direction = PT_NO_DATA;
    request.timeout_s = COMMAND_LIMIT_S;
    PtOutcome o;
    pt_run(device, &request, &o);
    // A drive too busy to answer at all is at work too.
    if (o.failure == PT_TIMED_OUT || (o.failure == PT_DELIVERED && o.status == PT_STATUS_BUSY))
        return AT_WORK;
    if (o.failure != PT_DELIVERED)
        return UNREADY;
    if (o.status == PT_STATUS_GOOD)
        return READY;
    SenseFields f = sense_fields(o.sense, o.sense_length);
    if (f.key == SENSE_NOT_READY && f.asc == ASC_NOT_READY &&
        (f.ascq == ASCQ_BECOMING_READY || f.ascq == ASCQ_IN_PROGRESS))
        return AT_WORK;
    return UNREADY;
}

// The last bank's command failed. A drive that says it is still at work may
// be writing its flash: telling the user to restart now would cut its power
// mid-write. It is waited for, up to `limit` seconds after `since`, and the
// user told what it did; how its flash write ended it no longer reports, so
// the upgrade counts as failed.
uint8_t await_not_busy(float since, float limit)
{
    Readiness state = readiness();
    if (state == AT_WORK) {
        con_eprintf("The drive is still at work: waiting for it to end");
        ShowStatics(1);
        while (state == AT_WORK && seconds_now() - since < limit) {
            plat_delay_ms(BUSY_POLL_MS);
            ShowStatics(0);
            state = readiness();
        }
        close_spinner(" ok.\n");
        int seconds = (int)(seconds_now() - since);
        if (state == AT_WORK)
            con_eprintf("The drive was still at work %d s after the last bank began.\n", seconds);
        else
            con_eprintf("The drive ended its work %d s after the last bank began, but did not report how its "
                       "flash write ended.\n",
                       seconds);
    }
    return 0;
}

void transport_end(void)
{
    if (device != PT_NO_DEVICE)
        os_close_drive(device);
    device = PT_NO_DEVICE;
}

void transport_reset_state(void)
{
    transport_end();
    memset(drives, 0, sizeof drives);
    memset(problems, 0, sizeof problems);
    named = false;
}

// ---- commands ----------------------------------------------------------------------------

struct Command {
    const PtRequest *request;
    PtOutcome *outcome;
};

static void run_command(void *ctx)
{
    Command *c = (Command *)ctx;
    pt_run(device, c->request, c->outcome);
}

static void turn_spinner(void)
{
    ShowStatics(0);
}

// Says why a command that did not reach its end at the drive failed.
static void tell_failure(const PtRequest *r, const PtOutcome *o)
{
    char text[OS_TEXT_SIZE];
    switch (o->failure) {
    case PT_DELIVERED:
        break;
    case PT_TIMED_OUT:
        con_eprintf("\nThe drive did not end the command within %d s.\n", (int)r->timeout_s);
        break;
    case PT_ABORTED:
        con_eprintf("\nThe command was cut off before the drive ended it.\n");
        break;
    case PT_DEVICE_GONE:
        con_eprintf("\nThe drive is gone: it was removed or switched off.\n");
        break;
    case PT_REFUSED:
        os_refusal(o->os_error, text, sizeof text);
        con_eprintf("\nThe system refused the command: %s.\n", text);
        break;
    }
}

void transport_verbosity(uint8_t level)
{
    verbosity = level;
}

// A line of its own, even when the spinner is turning on the current one.
static void verbose_line_start(void)
{
    if (plat_wherex() != 1)
        con_eprintf("\n");
}

static void show_bytes(const char *caption, const uint8_t *bytes, uint32_t count)
{
    con_eprintf("%s", caption);
    for (uint32_t i = 0; i < count; ++i)
        con_eprintf(" %02X", bytes[i]);
    con_eprintf("\n");
}

constexpr uint8_t DATA_SHOWN = 16;

static void show_request(const PtRequest *r)
{
    static const char *const direction_name[3] = {"no data", "data in", "data out"};
    verbose_line_start();
    show_bytes("-> CDB", r->cdb, r->cdb_length);
    con_eprintf("   %s, %u bytes, time-out %u s\n", direction_name[r->direction], r->length, r->timeout_s);
    if (verbosity >= 2 && r->direction == PT_DATA_OUT)
        show_bytes("   data", r->data, r->length < DATA_SHOWN ? r->length : DATA_SHOWN);
}

static void show_outcome(const PtRequest *r, const PtOutcome *o)
{
    static const char *const failure_name[5] = {"ended", "timed out", "cut off", "device gone", "refused by the OS"};
    verbose_line_start();
    con_eprintf("<- %s", failure_name[o->failure]);
    if (o->failure == PT_DELIVERED) {
        con_eprintf(", status %02Xh, %u bytes moved", o->status, o->moved);
        if (o->sense_length > 0) {
            SenseFields f = sense_fields(o->sense, o->sense_length);
            con_eprintf(", sense %Xh/%02Xh/%02Xh", f.key, f.asc, f.ascq);
        }
    } else if (o->os_error != 0) {
        con_eprintf(", OS error %d", o->os_error);
    }
    con_eprintf("\n");
    if (verbosity >= 2 && r->direction == PT_DATA_IN && o->failure == PT_DELIVERED)
        show_bytes("   data", r->data, o->moved < DATA_SHOWN ? o->moved : DATA_SHOWN);
}

int send_atapi_cmd(void)
{
    static constexpr PtDirection direction[IO_DATA_OUT + 1] = {PT_NO_DATA, PT_DATA_IN, PT_DATA_OUT};
    if (cur_io_type > IO_DATA_OUT) {
        con_eprintf("Error in Configure !!\n");
        return 0;
    }
    uint32_t length = cur_io_type == IO_NO_DATA ? 0 : byte_count_save;
    if (length > RECEIVE_MEM_SIZE)
        return 0;
    PtRequest request = {};
    memcpy(request.cdb, com, PACKET_LENGTH);
    request.cdb_length = PACKET_LENGTH;
    request.direction = direction[cur_io_type];
    request.data = receive_mem;
    request.length = length;
    request.timeout_s = request.direction == PT_DATA_OUT ? BANK_LIMIT_S : COMMAND_LIMIT_S;
    PtOutcome outcome = {};
    errorcode = 0;
    if (verbosity >= 1)
        show_request(&request);
    if (request.direction == PT_DATA_OUT) {
        // A bank: from the first one on, nothing ends the run before its
        // verdict. It runs beside the spinner, as the DOS build turns the
        // spinner while it waits for the drive.
        os_hold_ending();
        Command c = {&request, &outcome};
        os_run_beside(run_command, &c, turn_spinner);
    } else {
        pt_run(device, &request, &outcome);
    }
    if (verbosity >= 1)
        show_outcome(&request, &outcome);
    if (outcome.failure != PT_DELIVERED) {
        tell_failure(&request, &outcome);
        return 0;
    }
    if (outcome.status != PT_STATUS_GOOD) {
        con_eprintf("\n");
        tell_sense(outcome.sense, outcome.sense_length);
        errorcode = (uint8_t)(sense_fields(outcome.sense, outcome.sense_length).key << 4);
        return 0;
    }
    // A bridge or driver that cut the data short has not delivered the bank.
    if (request.direction == PT_DATA_OUT && outcome.moved != length) {
        con_eprintf("\nThe drive took %d of the %d bytes sent.\n", (int)outcome.moved, (int)length);
        return 0;
    }
    if (request.direction == PT_DATA_IN && outcome.moved < byte_count_save)
        byte_count_save = outcome.moved;
    return 1;
}
