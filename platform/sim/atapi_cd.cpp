// The CD drives' packet commands: a table of handlers keyed by operation code,
// with flags for the checks every command of a kind takes. The upgradable drive
// (cdrw) and the plain CD-ROM answer from the same table; the upgrade page is
// the cdrw's alone.
#include "atapi_cd.h"

#include <errno.h>

#include "machine.h"

// ---- the drive's own constants ----------------------------------------------------------
// Sense keys and additional sense codes.
constexpr uint8_t SENSE_NOT_READY = 2;
constexpr uint8_t SENSE_MEDIUM_ERROR = 3;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5;
constexpr uint8_t ASC_WRITE_ERROR = 0x0C;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_FIELD = 0x24;
constexpr uint8_t ASC_BAD_FIRMWARE = 0x26;
constexpr uint8_t ASC_SEQUENCE_ERROR = 0x2C;

constexpr uint16_t SENSE_BYTES = 18;
constexpr uint16_t MODE_SENSE_BYTES = 30;
constexpr uint8_t MODE_PAGE_CAPABILITIES = 0x2A;

// The vendor's firmware interface as this drive model defines it: MODE SELECT (10)
// of page 2Bh with the signature "QEV" in bytes 3-5, the bank number in byte 6, a
// parameter list of 40,960 bytes and the firmware checksum in bytes 9-10. Banks 0-5
// fill the first 245,760 bytes of the flash, bank 255 the last 16,384.
constexpr uint8_t UPGRADE_PAGE_CODE = 0x2B;
constexpr uint8_t VENDOR_SIGNATURE[3] = {'Q', 'E', 'V'};
constexpr uint16_t BANK_SIZE = 40960;
constexpr uint16_t LAST_BANK_SIZE = 16384;
constexpr uint8_t LAST_BANK_NUMBER = 255;
static_assert(CD_BANKS_KEPT * (uint32_t)BANK_SIZE + LAST_BANK_SIZE == SIM_FLASH_SIZE,
              "the banks fill the flash");

constexpr sim_time BANK_STORE_TIME = 2 * SIM_MS;

static uint16_t be16(const uint8_t *at)
{
    return (uint16_t)(at[0] << 8 | at[1]);
}

static void refuse(PacketTask &t, uint8_t sense_key, uint8_t asc)
{
    t.sense_key = sense_key;
    t.asc = asc;
}

// ---- the commands -------------------------------------------------------------------------
static void nothing_to_do(CdUnit &, PacketTask &)
{
}

static void request_sense(CdUnit &u, PacketTask &t)
{
    memset(u.data, 0, SENSE_BYTES);
    u.data[0] = 0x70;
    u.data[2] = u.sense_key;
    u.data[7] = SENSE_BYTES - 8;
    u.data[12] = u.asc;
    t.in_len = SENSE_BYTES;
}

static void put_text(uint8_t *to, const char *text, uint16_t width)
{
    uint16_t n = (uint16_t)strlen(text);
    for (uint16_t i = 0; i < width; ++i)
        to[i] = i < n ? (uint8_t)text[i] : ' ';
}

static void inquiry(CdUnit &u, PacketTask &t)
{
    uint16_t held = u.cfg->inq;
    memset(u.data, 0, 256);
    u.data[0] = 0x05;                              // CD/DVD device
    u.data[1] = 0x80;                              // removable medium
    u.data[3] = 0x21;                              // ATAPI, standard data format
    u.data[4] = (uint8_t)(held > 5 ? held - 5 : 0);
    put_text(&u.data[8], u.cfg->vendor, 8);
    put_text(&u.data[16], u.cfg->product, 16);
    put_text(&u.data[32], u.cfg->revision, 4);
    t.in_len = held;
}

// MODE SENSE (10): the capabilities page only.
static void mode_sense(CdUnit &u, PacketTask &t)
{
    if ((t.cdb[2] & 0x3F) != MODE_PAGE_CAPABILITIES) {
        refuse(t, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    bool writer = u.cfg->kind == SIM_CDRW;
    const uint8_t page[MODE_SENSE_BYTES] = {
        0, MODE_SENSE_BYTES - 2, 0x70, 0, 0, 0, 0, 0,  // header: door closed, no disc
        MODE_PAGE_CAPABILITIES, MODE_SENSE_BYTES - 10,
        0x3F, (uint8_t)(writer ? 0x03 : 0x00),           // reads CD-R/RW; writes CD-R, CD-RW
        0x71, 0x63, 0x29, 0x23,
        0x1B, 0x90,                                      // 40x read
        0x01, 0x00, 0x08, 0x00,                          // volume levels, 2 MB buffer
        0x1B, 0x90, 0x00, 0x00,
        (uint8_t)(writer ? 0x05 : 0), (uint8_t)(writer ? 0x83 : 0),  // 8x write
        (uint8_t)(writer ? 0x05 : 0), (uint8_t)(writer ? 0x83 : 0),
    };
    memcpy(u.data, page, sizeof page);
    t.in_len = MODE_SENSE_BYTES;
}

// ---- the upgrade ----------------------------------------------------------------------------
static uint16_t firmware_checksum(const CdUnit &u)
{
    uint16_t sum = 0;
    for (uint8_t slot = 0; slot <= CD_BANKS_KEPT; ++slot) {
        uint16_t size = slot < CD_BANKS_KEPT ? BANK_SIZE : LAST_BANK_SIZE;
        for (uint16_t i = 0; i < size; ++i)
            sum = (uint16_t)(sum + u.store[slot][i]);
    }
    return sum;
}

// save=FILE: the file holds the flash as it stands, written at power-on and after
// every flash write, so that it is right however the run ends.
static void save_flash(const CdUnit &u)
{
    if (u.cfg->save[0] == '\0')
        return;
    FILE *f = fopen(u.cfg->save, "wb");
    bool written = f != nullptr && fwrite(u.flash, 1, sizeof u.flash, f) == sizeof u.flash;
    if (f != nullptr && fclose(f) != 0)
        written = false;
    if (!written)
        sim_fatal("save=%s: %s", u.cfg->save, strerror(errno));
}

static void flash_written(CdUnit &u, PacketTask &t)
{
    if (u.cfg->fault == SIM_FAULT_FLASH) {
        refuse(t, SENSE_MEDIUM_ERROR, ASC_WRITE_ERROR);
        return;
    }
    for (uint8_t slot = 0; slot < CD_BANKS_KEPT; ++slot)
        memcpy(&u.flash[slot * (uint32_t)BANK_SIZE], u.store[slot], BANK_SIZE);
    memcpy(&u.flash[CD_BANKS_KEPT * (uint32_t)BANK_SIZE], u.store[CD_BANKS_KEPT], LAST_BANK_SIZE);
    u.flashed = true;
    save_flash(u);
}

// A bank's data are in: keep banks 0..5; with bank 255 check the whole firmware
// against the command's checksum and write the flash.
static void bank_received(CdUnit &u, PacketTask &t)
{
    uint8_t bank = t.cdb[6];
    uint8_t slot = bank == LAST_BANK_NUMBER ? CD_BANKS_KEPT : bank;
    memset(u.store[slot], 0, BANK_SIZE);
    memcpy(u.store[slot], u.data, t.moved < BANK_SIZE ? t.moved : BANK_SIZE);
    if (u.cfg->fail_bank == bank) {
        refuse(t, u.cfg->fail_sense, ASC_BAD_FIRMWARE);
        return;
    }
    if (bank != LAST_BANK_NUMBER) {
        u.next_bank = (uint8_t)(bank + 1);
        t.busy = BANK_STORE_TIME;
        return;
    }
    u.next_bank = 0;
    if (firmware_checksum(u) != be16(&t.cdb[9])) {
        refuse(t, SENSE_NOT_READY, ASC_BAD_FIRMWARE);
        return;
    }
    t.busy = u.cfg->flash_seconds * SIM_S;
    t.at_end = flash_written;
}

static bool bank_in_order(const CdUnit &u, uint8_t bank)
{
    if (bank == 0)
        return true;                                 // a new upgrade starts over
    if (bank == LAST_BANK_NUMBER)
        return u.next_bank == CD_BANKS_KEPT;
    return bank == u.next_bank;
}

static void upgrade(CdUnit &u, PacketTask &t)
{
    if (memcmp(&t.cdb[3], VENDOR_SIGNATURE, sizeof VENDOR_SIGNATURE) != 0 ||
        be16(&t.cdb[7]) != BANK_SIZE) {
        refuse(t, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    uint8_t bank = t.cdb[6];
    if (!bank_in_order(u, bank)) {
        refuse(t, SENSE_NOT_READY, ASC_SEQUENCE_ERROR);
        return;
    }
    if (bank == 0)
        u.next_bank = 0;
    t.out_len = u.cfg->take < BANK_SIZE ? u.cfg->take : BANK_SIZE;
    t.received = bank_received;
}

// MODE SELECT (10): the cdrw's upgrade page; any other parameter list is taken
// and dropped. A drive with `modesel` takes that much of any page and drops it.
static void mode_select(CdUnit &u, PacketTask &t)
{
    if (u.cfg->modesel != 0) {
        t.out_len = u.cfg->modesel;
    } else if (t.cdb[2] != UPGRADE_PAGE_CODE) {
        t.out_len = be16(&t.cdb[7]);
    } else if (u.cfg->kind == SIM_CDRW) {
        upgrade(u, t);
        return;
    } else {
        refuse(t, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    t.received = nothing_to_do;
}

// ---- the table ----------------------------------------------------------------------------
// Checks that apply to a command before its data go to the host.
constexpr uint8_t ALLOC_CDB4 = 0x01;    // data in no longer than the allocation length in byte 4
constexpr uint8_t ALLOC_CDB7 = 0x02;    // ... in bytes 7-8

struct PacketCommand {
    uint8_t opcode;
    uint8_t flags;
    packet_fn start;
};

constexpr PacketCommand packet_commands[] = {
    {0x00, 0, nothing_to_do},               // TEST UNIT READY
    {0x03, ALLOC_CDB4, request_sense},
    {0x12, ALLOC_CDB4, inquiry},
    {0x1B, 0, nothing_to_do},               // START STOP UNIT
    {CD_OP_MODE_SELECT, 0, mode_select},
    {0x5A, ALLOC_CDB7, mode_sense},
};

void cd_start(CdUnit &u, PacketTask &t)
{
    for (const PacketCommand &c : packet_commands) {
        if (c.opcode != t.cdb[0])
            continue;
        c.start(u, t);
        uint32_t alloc = (c.flags & ALLOC_CDB4) ? t.cdb[4] : be16(&t.cdb[7]);
        if ((c.flags & (ALLOC_CDB4 | ALLOC_CDB7)) && t.in_len > alloc)
            t.in_len = alloc;
        return;
    }
    refuse(t, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
}

void cd_power_on(CdUnit &u, const SimDriveConfig *cfg)
{
    u.cfg = cfg;
    u.sense_key = 0;
    u.asc = 0;
    u.next_bank = 0;
    u.flashed = false;
    memset(u.flash, 0, sizeof u.flash);
    save_flash(u);
}

void cd_reset(CdUnit &u)
{
    u.next_bank = 0;
}

// ---- the models as they come ----------------------------------------------------------------
static void copy_text(char *to, const char *text, uint16_t size)
{
    snprintf(to, size, "%s", text);
}

SimDriveConfig sim_drive_defaults(SimDriveKind kind)
{
    SimDriveConfig cfg = {};
    cfg.kind = kind;
    if (kind == SIM_CDRW) {
        copy_text(cfg.vendor, "ATAPI", sizeof cfg.vendor);
        copy_text(cfg.product, "CD-R/RW RW8040A", sizeof cfg.product);
        copy_text(cfg.revision, "RW10", sizeof cfg.revision);
    } else if (kind == SIM_CDROM) {
        copy_text(cfg.vendor, "GENERIC", sizeof cfg.vendor);
        copy_text(cfg.product, "CD-ROM 52X", sizeof cfg.product);
        copy_text(cfg.revision, "1.00", sizeof cfg.revision);
    }
    cfg.inq = 38;
    cfg.pktirq = false;
    cfg.fail_bank = SIM_NO_BANK;
    cfg.flash_seconds = 30;
    cfg.block = 8192;
    cfg.inblock = 0;
    cfg.take = BANK_SIZE;
    cfg.reset_ms = 2;
    cfg.fault = SIM_FAULT_NONE;
    cfg.fault_at = CD_OP_MODE_SELECT;
    return cfg;
}
