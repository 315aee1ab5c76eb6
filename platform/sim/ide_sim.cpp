// The simulated IDE devices: two channels of task-file registers, and the drives
// behind them. The ATAPI drive runs each packet command from a table of handlers
// keyed by operation code; every delay is an event on the virtual clock.
#include "ide_sim.h"

// ---- registers and their bits ------------------------------------------------------
constexpr uint8_t REG_DATA = 0;
constexpr uint8_t REG_ERROR = 1;        // Features when written
constexpr uint8_t REG_COUNT = 2;        // Interrupt Reason (Sector Count)
constexpr uint8_t REG_SECTOR = 3;
constexpr uint8_t REG_CYL_LOW = 4;      // Byte Count low
constexpr uint8_t REG_CYL_HIGH = 5;     // Byte Count high
constexpr uint8_t REG_SELECT = 6;
constexpr uint8_t REG_STATUS = 7;       // Command when written

constexpr uint8_t ST_CHECK = 0x01;
constexpr uint8_t ST_DRQ = 0x08;
constexpr uint8_t ST_DSC = 0x10;
constexpr uint8_t ST_DRDY = 0x40;
constexpr uint8_t ST_BSY = 0x80;

constexpr uint8_t ERR_ABRT = 0x04;
constexpr uint8_t ERR_DIAG_PASSED = 0x01;

constexpr uint8_t REASON_COD = 0x01;
constexpr uint8_t REASON_IO = 0x02;
constexpr uint8_t REASON_REL = 0x04;
constexpr uint8_t REASON_PACKET = REASON_COD;
constexpr uint8_t REASON_DATA_IN = REASON_IO;
constexpr uint8_t REASON_DATA_OUT = 0;
constexpr uint8_t REASON_DONE = REASON_COD | REASON_IO;

constexpr uint8_t DEVCTL_NIEN = 0x02;
constexpr uint8_t SELECT_DEV = 0x10;

constexpr uint8_t ATA_DEVICE_RESET = 0x08;
constexpr uint8_t ATA_PACKET = 0xA0;

constexpr uint8_t SIGNATURE_LOW = 0x14;
constexpr uint8_t SIGNATURE_HIGH = 0xEB;

// Sense keys and additional sense codes.
constexpr uint8_t SENSE_NOT_READY = 2;
constexpr uint8_t SENSE_MEDIUM_ERROR = 3;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5;
constexpr uint8_t ASC_WRITE_ERROR = 0x0C;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_FIELD = 0x24;
constexpr uint8_t ASC_SEQUENCE_ERROR = 0x2C;
constexpr uint8_t ASC_BAD_FIRMWARE = 0x26;

// ---- the drive's timing ----------------------------------------------------------------
constexpr uint16_t DEFAULT_RESET_MS = 2;
constexpr sim_time PACKET_REQUEST_TIME = 20 * SIM_US;
constexpr sim_time COMMAND_TIME = 500 * SIM_US;      // the short busy after each packet
constexpr sim_time BLOCK_TIME = 100 * SIM_US;        // between data blocks
constexpr sim_time BANK_STORE_TIME = 2 * SIM_MS;

// ---- the upgrade -------------------------------------------------------------------------
// The vendor's firmware interface as this drive model defines it: MODE SELECT (10)
// of page 2Bh with the signature "QEV" in bytes 3-5, the bank number in byte 6, a
// parameter list of 40,960 bytes and the firmware checksum in bytes 9-10. Banks 0-5
// fill the first 245,760 bytes of the flash, bank 255 the last 16,384.
constexpr uint8_t OP_MODE_SELECT = 0x55;
constexpr uint8_t UPGRADE_PAGE_CODE = 0x2B;
constexpr uint8_t VENDOR_SIGNATURE[3] = {'Q', 'E', 'V'};
constexpr uint16_t BANK_SIZE = 40960;
constexpr uint16_t LAST_BANK_SIZE = 16384;
constexpr uint8_t LAST_BANK_NUMBER = 255;
constexpr uint8_t MODE_PAGE_CAPABILITIES = 0x2A;
constexpr uint8_t BANKS_KEPT = 6;
constexpr uint8_t STORE_SLOTS = BANKS_KEPT + 1;
constexpr uint32_t OVERSIZE_BYTES = 49152;
constexpr uint16_t DEFAULT_BLOCK = 8192;
constexpr uint16_t REPLY_SIZE = 256;
constexpr uint16_t MODE_SENSE_BYTES = 30;
constexpr uint16_t SENSE_BYTES = 18;
static_assert(BANKS_KEPT * (uint32_t)BANK_SIZE + LAST_BANK_SIZE == SIM_FLASH_SIZE,
              "the banks fill the flash");

enum Phase : uint8_t {
    PH_IDLE,
    PH_BUSY,        // an event will move it on
    PH_PACKET,      // DRQ for the packet
    PH_DATA_IN,
    PH_DATA_OUT,
    PH_STUCK,       // a fault: nothing moves it on but DEVICE RESET
};

struct Drive;
typedef void (*drive_step)(Drive &d);

struct Drive {
    SimDriveConfig cfg;
    uint8_t pos;
    // This device's task file.
    uint8_t error, count, sector, cyl_low, cyl_high, status;
    bool intrq;
    int event;                  // pending event id, 0 none
    drive_step next;            // what the event does
    Phase phase;
    uint8_t packet[12];
    uint8_t packet_bytes;
    uint16_t limit;             // byte count limit latched with PACKET
    bool faulty;                // the fault strikes at this command
    // The data phase: bytes of the command before the present block, the block's
    // byte count, and the words of it that have crossed the data register.
    uint32_t xfer_total;
    uint32_t xfer_pos;
    uint16_t block_bytes;
    uint16_t block_words;
    uint8_t reply[REPLY_SIZE];
    uint16_t reply_len;
    uint8_t *out_buf;
    uint32_t out_cap;
    drive_step after_out;
    uint8_t sense_key, asc;
    uint8_t next_bank;
    uint8_t store[STORE_SLOTS][BANK_SIZE];
    uint8_t flash[SIM_FLASH_SIZE];
    bool flashed;
    SimCommandRecord log[SIM_LOG_SIZE];
    uint16_t log_count;
    int16_t record;             // log index of the running command, -1 none
};

struct Channel {
    uint16_t base;
    uint16_t control;
    uint8_t irq;
    uint8_t select;             // Drive Select as last written: both devices see it
    uint8_t devctl;
    bool line;
    SimPorts command_ports;
    SimPorts control_ports;
};

static Drive drives[SIM_IDE_POSITIONS];
static Channel channels[2] = {
    {0x1F0, 0x3F6, 14, 0, 0, false, {}, {}},
    {0x170, 0x376, 15, 0, 0, false, {}, {}},
};

static Channel &channel_of(const Drive &d)
{
    return channels[d.pos / 2];
}

static bool present(const Drive &d)
{
    return d.cfg.kind != SIM_NO_DRIVE;
}

static bool is_atapi(const Drive &d)
{
    return d.cfg.kind == SIM_CDRW || d.cfg.kind == SIM_CDROM;
}

static bool channel_empty(const Channel &ch)
{
    uint8_t first = (uint8_t)((&ch - channels) * 2);
    return !present(drives[first]) && !present(drives[first + 1]);
}

// The selected device, or null when it is absent.
static Drive *selected(const Channel &ch)
{
    Drive &d = drives[(&ch - channels) * 2 + ((ch.select & SELECT_DEV) ? 1 : 0)];
    return present(d) ? &d : nullptr;
}

// ---- interrupt line ----------------------------------------------------------------------
// Only the selected device drives the line, and only with nIEN clear.
static void update_line(Channel &ch)
{
    Drive *d = selected(ch);
    bool level = d != nullptr && d->intrq && !(ch.devctl & DEVCTL_NIEN);
    if (level == ch.line)
        return;
    ch.line = level;
    sim_irq_line(ch.irq, level);
}

static void set_intrq(Drive &d, bool pending)
{
    d.intrq = pending;
    update_line(channel_of(d));
}

// ---- events ------------------------------------------------------------------------------
static void run_event(void *ctx)
{
    Drive &d = *static_cast<Drive *>(ctx);
    d.event = 0;
    d.next(d);
}

static void later(Drive &d, sim_time delay, drive_step step)
{
    d.next = step;
    d.event = sim_schedule(sim_now() + delay, run_event, &d);
}

static void cancel_event(Drive &d)
{
    if (d.event != 0)
        sim_cancel(d.event);
    d.event = 0;
}

// ---- command log ---------------------------------------------------------------------------
static void log_command(Drive &d, uint8_t command)
{
    d.record = -1;
    if (d.log_count < SIM_LOG_SIZE) {
        d.record = (int16_t)d.log_count;
        d.log[d.record] = SimCommandRecord{command, {}, false, 0, 0, 0};
    }
    if (d.log_count < UINT16_MAX)
        ++d.log_count;
}

static SimCommandRecord *record(Drive &d)
{
    return d.record >= 0 ? &d.log[d.record] : nullptr;
}

static void log_end(Drive &d)
{
    if (SimCommandRecord *r = record(d)) {
        r->ended = true;
        r->status = d.status;
        r->error = d.error;
    }
}

// ---- completion ----------------------------------------------------------------------------
static bool fault_here(const Drive &d, SimFault fault)
{
    return d.faulty && d.cfg.fault == fault;
}

static uint8_t reason(const Drive &d, uint8_t value)
{
    return fault_here(d, SIM_FAULT_REASON) ? (uint8_t)(value | REASON_REL) : value;
}

static void complete(Drive &d, uint8_t sense_key, uint8_t asc)
{
    if (fault_here(d, SIM_FAULT_NOCOMPLETE)) {
        d.status = ST_BSY | ST_DRDY;
        d.phase = PH_STUCK;
        return;
    }
    d.sense_key = sense_key;
    d.asc = asc;
    d.error = (uint8_t)(sense_key << 4);
    d.status = sense_key ? (uint8_t)(ST_DRDY | ST_CHECK) : ST_DRDY;
    d.count = reason(d, REASON_DONE);
    d.phase = PH_IDLE;
    log_end(d);
    if (!fault_here(d, SIM_FAULT_NOINT))
        set_intrq(d, true);
}

static void complete_good(Drive &d)
{
    complete(d, 0, 0);
}

static void refuse(Drive &d, uint8_t sense_key, uint8_t asc)
{
    complete(d, sense_key, asc);
}

// ---- data phases ---------------------------------------------------------------------------
// The size of the next block: what remains, at most the preferred size, within the
// byte count limit (0 means no limit; an odd limit is rounded down unless the rest
// fits). An oversize drive ignores the limit.
static uint16_t block_size(const Drive &d, uint32_t remaining, uint16_t preferred)
{
    uint32_t size = remaining;
    if (preferred >= 2 && size > preferred)
        size = preferred;
    if (!fault_here(d, SIM_FAULT_OVERSIZE)) {
        uint32_t limit = d.limit ? d.limit : 0xFFFE;
        if (size > limit)
            size = limit >= 2 ? (limit & ~1u) : 2;
    }
    if (size > 0xFFFE)
        size = 0xFFFE;
    return (uint16_t)size;
}

static void announce_block(Drive &d, Phase phase, uint8_t why, uint16_t preferred)
{
    uint16_t n = block_size(d, d.xfer_total - d.xfer_pos, preferred);
    d.block_bytes = n;
    d.block_words = 0;
    d.cyl_low = (uint8_t)n;
    d.cyl_high = (uint8_t)(n >> 8);
    d.count = reason(d, why);
    d.status = ST_DRDY | ST_DRQ;
    d.phase = phase;
    set_intrq(d, true);
}

static void announce_in(Drive &d)
{
    announce_block(d, PH_DATA_IN, REASON_DATA_IN, d.cfg.inblock);
}

static void announce_out(Drive &d)
{
    announce_block(d, PH_DATA_OUT, REASON_DATA_OUT, d.cfg.block);
}

static void finish_out(Drive &d)
{
    d.after_out(d);
}

// Sends `len` bytes of d.reply (an oversize drive: OVERSIZE_BYTES, the reply
// followed by filler).
static void send_in(Drive &d, uint16_t len)
{
    d.reply_len = len;
    d.xfer_total = fault_here(d, SIM_FAULT_OVERSIZE) ? OVERSIZE_BYTES : len;
    d.xfer_pos = 0;
    if (d.xfer_total == 0)
        complete_good(d);
    else
        announce_in(d);
}

// Asks for `len` bytes (an oversize drive: OVERSIZE_BYTES), keeping the first
// `cap` of them in `buf`, then runs `after`.
static void receive_out(Drive &d, uint8_t *buf, uint32_t cap, uint32_t len, drive_step after)
{
    d.out_buf = buf;
    d.out_cap = cap;
    d.after_out = after;
    d.xfer_total = fault_here(d, SIM_FAULT_OVERSIZE) ? OVERSIZE_BYTES : len;
    d.xfer_pos = 0;
    if (d.xfer_total == 0)
        after(d);
    else
        announce_out(d);
}

// A word crossed the data register. A block of n bytes ends with its
// ceil(n / 2)th word; until then DRQ stays and the drive waits.
static void word_moved(Drive &d)
{
    ++d.block_words;
    if (d.block_words * 2u < d.block_bytes)
        return;
    d.xfer_pos += d.block_bytes;
    if (SimCommandRecord *r = record(d))
        r->bytes = d.xfer_pos;
    bool in = d.phase == PH_DATA_IN;
    d.status = ST_BSY | ST_DRDY;
    d.phase = PH_BUSY;
    if (d.xfer_pos < d.xfer_total)
        later(d, BLOCK_TIME, in ? announce_in : announce_out);
    else
        later(d, BLOCK_TIME, in ? complete_good : finish_out);
}

static uint8_t reply_byte(const Drive &d, uint32_t at)
{
    return at < d.reply_len ? d.reply[at] : (uint8_t)at;
}

// The byte of the block at `offset` that this word carries; the pad byte after
// an odd block's last byte reads zero.
static bool in_block(const Drive &d, uint32_t offset)
{
    return offset < d.block_bytes;
}

static uint16_t data_read(Drive &d)
{
    if (d.phase != PH_DATA_IN)
        return 0;
    uint32_t offset = d.block_words * 2u;
    uint8_t lo = reply_byte(d, d.xfer_pos + offset);
    uint8_t hi = in_block(d, offset + 1) ? reply_byte(d, d.xfer_pos + offset + 1) : 0;
    uint16_t word = (uint16_t)(lo | hi << 8);
    word_moved(d);
    return word;
}

static void store_byte(Drive &d, uint32_t at, uint8_t value)
{
    if (at < d.out_cap)
        d.out_buf[at] = value;
}

// ---- packet commands -------------------------------------------------------------------------
static void test_unit_ready(Drive &d)
{
    complete_good(d);
}

static void request_sense(Drive &d)
{
    memset(d.reply, 0, SENSE_BYTES);
    d.reply[0] = 0x70;
    d.reply[2] = d.sense_key;
    d.reply[7] = SENSE_BYTES - 8;
    d.reply[12] = d.asc;
    send_in(d, d.packet[4] < SENSE_BYTES ? d.packet[4] : SENSE_BYTES);
}

static void put_text(uint8_t *to, const char *text, uint16_t width)
{
    uint16_t n = (uint16_t)strlen(text);
    for (uint16_t i = 0; i < width; ++i)
        to[i] = i < n ? (uint8_t)text[i] : ' ';
}

static void inquiry(Drive &d)
{
    uint16_t held = d.cfg.inq;
    memset(d.reply, 0, REPLY_SIZE);
    d.reply[0] = 0x05;                              // CD/DVD device
    d.reply[1] = 0x80;                              // removable medium
    d.reply[3] = 0x21;                              // ATAPI, standard data format
    d.reply[4] = (uint8_t)(held > 5 ? held - 5 : 0);
    put_text(&d.reply[8], d.cfg.vendor, 8);
    put_text(&d.reply[16], d.cfg.product, 16);
    put_text(&d.reply[32], d.cfg.revision, 4);
    send_in(d, d.packet[4] < held ? d.packet[4] : held);
}

static void start_stop_unit(Drive &d)
{
    complete_good(d);
}

// MODE SENSE (10): the capabilities page only.
static void mode_sense(Drive &d)
{
    if ((d.packet[2] & 0x3F) != MODE_PAGE_CAPABILITIES) {
        refuse(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    bool writer = d.cfg.kind == SIM_CDRW;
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
    memcpy(d.reply, page, sizeof page);
    uint16_t asked = (uint16_t)(d.packet[7] << 8 | d.packet[8]);
    send_in(d, asked < MODE_SENSE_BYTES ? asked : MODE_SENSE_BYTES);
}

static uint16_t firmware_checksum(const Drive &d)
{
    uint16_t sum = 0;
    for (uint8_t slot = 0; slot < BANKS_KEPT; ++slot)
        for (uint16_t i = 0; i < BANK_SIZE; ++i)
            sum = (uint16_t)(sum + d.store[slot][i]);
    for (uint16_t i = 0; i < LAST_BANK_SIZE; ++i)
        sum = (uint16_t)(sum + d.store[BANKS_KEPT][i]);
    return sum;
}

static void flash_done(Drive &d)
{
    if (d.cfg.fault == SIM_FAULT_FLASH) {
        refuse(d, SENSE_MEDIUM_ERROR, ASC_WRITE_ERROR);
        return;
    }
    for (uint8_t slot = 0; slot < BANKS_KEPT; ++slot)
        memcpy(&d.flash[slot * (uint32_t)BANK_SIZE], d.store[slot], BANK_SIZE);
    memcpy(&d.flash[BANKS_KEPT * (uint32_t)BANK_SIZE], d.store[BANKS_KEPT], LAST_BANK_SIZE);
    d.flashed = true;
    complete_good(d);
}

// A bank's data are in: keep banks 0..5; with bank 255 check the whole firmware
// against the command's checksum and write the flash.
static void bank_received(Drive &d)
{
    uint8_t bank = d.packet[6];
    if (d.cfg.fail_bank == bank) {
        refuse(d, d.cfg.fail_sense, ASC_BAD_FIRMWARE);
        return;
    }
    if (bank != LAST_BANK_NUMBER) {
        d.next_bank = (uint8_t)(bank + 1);
        later(d, BANK_STORE_TIME, complete_good);
        return;
    }
    d.next_bank = 0;
    uint16_t expected = (uint16_t)(d.packet[9] << 8 | d.packet[10]);
    if (firmware_checksum(d) != expected) {
        refuse(d, SENSE_NOT_READY, ASC_BAD_FIRMWARE);
        return;
    }
    later(d, d.cfg.flash_seconds * SIM_S, flash_done);
}

static bool bank_in_order(const Drive &d, uint8_t bank)
{
    if (bank == 0)
        return true;                                 // a new upgrade starts over
    if (bank == LAST_BANK_NUMBER)
        return d.next_bank == BANKS_KEPT;
    return bank == d.next_bank;
}

static void upgrade(Drive &d)
{
    uint16_t length = (uint16_t)(d.packet[7] << 8 | d.packet[8]);
    if (memcmp(&d.packet[3], VENDOR_SIGNATURE, sizeof VENDOR_SIGNATURE) != 0 || length != BANK_SIZE) {
        refuse(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    uint8_t bank = d.packet[6];
    if (!bank_in_order(d, bank)) {
        refuse(d, SENSE_NOT_READY, ASC_SEQUENCE_ERROR);
        return;
    }
    if (bank == 0)
        d.next_bank = 0;
    uint8_t slot = bank == LAST_BANK_NUMBER ? BANKS_KEPT : bank;
    memset(d.store[slot], 0, BANK_SIZE);
    uint32_t take = d.cfg.take < BANK_SIZE ? d.cfg.take : BANK_SIZE;
    receive_out(d, d.store[slot], BANK_SIZE, take, bank_received);
}

// MODE SELECT (10): the cdrw's upgrade page; any other parameter list is taken
// and dropped. A drive with `modesel` takes that much of any page and drops it.
static void mode_select(Drive &d)
{
    if (d.cfg.modesel != 0) {
        uint32_t limit = d.limit ? d.limit : 0x10000;
        receive_out(d, nullptr, 0, d.cfg.modesel < limit ? d.cfg.modesel : limit, complete_good);
        return;
    }
    if (d.packet[2] == UPGRADE_PAGE_CODE) {
        if (d.cfg.kind == SIM_CDRW)
            upgrade(d);
        else
            refuse(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
        return;
    }
    receive_out(d, nullptr, 0, (uint32_t)(d.packet[7] << 8 | d.packet[8]), complete_good);
}

struct PacketHandler {
    uint8_t opcode;
    drive_step run;
};

constexpr PacketHandler packet_handlers[] = {
    {0x00, test_unit_ready},
    {0x03, request_sense},
    {0x12, inquiry},
    {0x1B, start_stop_unit},
    {0x55, mode_select},
    {0x5A, mode_sense},
};

static void run_command(Drive &d)
{
    for (const PacketHandler &h : packet_handlers) {
        if (h.opcode == d.packet[0]) {
            h.run(d);
            return;
        }
    }
    refuse(d, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
}

static void packet_request(Drive &d)
{
    d.count = REASON_PACKET;
    d.status = (uint8_t)((d.status & ST_DRDY) | ST_DRQ);
    d.phase = PH_PACKET;
    if (d.cfg.pktirq)
        set_intrq(d, true);
}

static void packet_received(Drive &d)
{
    if (SimCommandRecord *r = record(d))
        memcpy(r->packet, d.packet, sizeof d.packet);
    d.faulty = d.cfg.fault != SIM_FAULT_NONE && d.cfg.fault != SIM_FAULT_FLASH &&
               d.packet[0] == d.cfg.fault_at;
    d.status = (uint8_t)((d.status & ST_DRDY) | ST_BSY);
    d.phase = PH_BUSY;
    if (fault_here(d, SIM_FAULT_BSY)) {
        d.phase = PH_STUCK;
        return;
    }
    if (fault_here(d, SIM_FAULT_DRQ)) {
        d.status = (uint8_t)((d.status & ST_DRDY) | ST_DRQ);
        d.phase = PH_STUCK;
        return;
    }
    if (fault_here(d, SIM_FAULT_SPURIOUS))
        set_intrq(d, true);
    later(d, COMMAND_TIME, run_command);
}

static void data_write(Drive &d, uint16_t word)
{
    if (d.phase == PH_PACKET) {
        d.packet[d.packet_bytes] = (uint8_t)word;
        d.packet[d.packet_bytes + 1] = (uint8_t)(word >> 8);
        d.packet_bytes = (uint8_t)(d.packet_bytes + 2);
        if (d.packet_bytes == sizeof d.packet)
            packet_received(d);
    } else if (d.phase == PH_DATA_OUT) {
        uint32_t offset = d.block_words * 2u;
        store_byte(d, d.xfer_pos + offset, (uint8_t)word);
        if (in_block(d, offset + 1))
            store_byte(d, d.xfer_pos + offset + 1, (uint8_t)(word >> 8));
        word_moved(d);
    }
}

// ---- ATA commands ------------------------------------------------------------------------------
static void show_signature(Drive &d)
{
    d.count = 1;
    d.sector = 1;
    d.cyl_low = SIGNATURE_LOW;
    d.cyl_high = SIGNATURE_HIGH;
}

static void reset_done(Drive &d)
{
    show_signature(d);
    d.error = ERR_DIAG_PASSED;
    d.status = 0;
    d.phase = PH_IDLE;
    d.next_bank = 0;
    log_end(d);
}

// DMA PACKET on a drive whose Features is its Error register.
constexpr uint8_t FEATURE_DMA = 0x01;
constexpr uint8_t ERR_DMA_REFUSED = 0xF4;

static void start_packet(Drive &d)
{
    if (d.cfg.errfeat && (d.error & FEATURE_DMA)) {
        d.error = ERR_DMA_REFUSED;
        d.count = REASON_DONE;
        d.status = ST_DRDY | ST_DSC | ST_CHECK;
        d.phase = PH_IDLE;
        log_end(d);
        set_intrq(d, true);
        return;
    }
    d.limit = (uint16_t)(d.cyl_high << 8 | d.cyl_low);
    d.packet_bytes = 0;
    d.faulty = false;
    d.status = (uint8_t)((d.status & ST_DRDY) | ST_BSY);
    d.phase = PH_BUSY;
    later(d, PACKET_REQUEST_TIME, packet_request);
}

// Aborted with an interrupt, as ATA wants for a command the device lacks; a
// packet device shows its signature with it.
static void abort_command(Drive &d, bool interrupt)
{
    if (is_atapi(d))
        show_signature(d);
    d.error = ERR_ABRT;
    d.status = (uint8_t)((d.status & (ST_DRDY | ST_DSC)) | ST_CHECK);
    d.phase = PH_IDLE;
    log_end(d);
    if (interrupt)
        set_intrq(d, true);
}

static void command(Drive &d, uint8_t cmd)
{
    if (d.cfg.kind == SIM_DISK) {
        log_command(d, cmd);
        abort_command(d, cmd != ATA_DEVICE_RESET);
        return;
    }
    if (cmd == ATA_DEVICE_RESET) {
        log_command(d, cmd);
        cancel_event(d);
        set_intrq(d, false);
        d.status = ST_BSY;
        d.phase = PH_BUSY;
        if (d.cfg.reset_ms == 0)
            reset_done(d);
        else
            later(d, d.cfg.reset_ms * SIM_MS, reset_done);
        return;
    }
    if (d.status & ST_BSY)
        return;
    log_command(d, cmd);
    set_intrq(d, false);
    if (cmd == ATA_PACKET)
        start_packet(d);
    else
        abort_command(d, true);
}

// ---- the channel's ports ------------------------------------------------------------------------
static uint8_t register_read(Channel &ch, uint8_t reg)
{
    if (channel_empty(ch))
        return 0xFF;
    Drive *d = selected(ch);
    if (d == nullptr)
        return 0;
    if (reg == REG_DATA)
        return (uint8_t)data_read(*d);
    if (reg == REG_STATUS && d->intrq)
        set_intrq(*d, false);
    if (d->status & ST_BSY)
        return d->status;
    switch (reg) {
    case REG_ERROR: return d->error;
    case REG_COUNT: return d->count;
    case REG_SECTOR: return d->sector;
    case REG_CYL_LOW: return d->cyl_low;
    case REG_CYL_HIGH: return d->cyl_high;
    case REG_SELECT: return ch.select;
    default: return d->status;
    }
}

// Task-file writes reach both devices; a busy device ignores them. Features
// (DMA, overlap) is not kept: the drives move data by PIO only. A drive whose
// Features is its Error register (errfeat) takes it there.
static void register_write(Channel &ch, uint8_t reg, uint8_t value)
{
    if (channel_empty(ch))
        return;
    if (reg == REG_SELECT) {
        ch.select = value;
        update_line(ch);
        return;
    }
    Drive *d = selected(ch);
    if (reg == REG_DATA) {
        if (d != nullptr)
            data_write(*d, value);
        return;
    }
    if (reg == REG_STATUS) {
        if (d != nullptr)
            command(*d, value);
        return;
    }
    uint8_t first = (uint8_t)((&ch - channels) * 2);
    for (uint8_t unit = 0; unit < 2; ++unit) {
        Drive &dev = drives[first + unit];
        if (!present(dev) || (dev.status & ST_BSY))
            continue;
        switch (reg) {
        case REG_ERROR:
            if (dev.cfg.errfeat)
                dev.error = value;
            break;
        case REG_COUNT: dev.count = value; break;
        case REG_SECTOR: dev.sector = value; break;
        case REG_CYL_LOW: dev.cyl_low = value; break;
        default: dev.cyl_high = value; break;
        }
    }
}

static uint8_t command_in8(void *ctx, uint16_t port)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    return register_read(ch, (uint8_t)(port - ch.base));
}

static void command_out8(void *ctx, uint16_t port, uint8_t value)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    register_write(ch, (uint8_t)(port - ch.base), value);
}

// The data register is 16 bits wide; the others drive the low data lines only.
static uint16_t command_in16(void *ctx, uint16_t port)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (port != ch.base)
        return (uint16_t)(0xFF00 | register_read(ch, (uint8_t)(port - ch.base)));
    if (channel_empty(ch))
        return 0xFFFF;
    Drive *d = selected(ch);
    return d != nullptr ? data_read(*d) : 0;
}

static void command_out16(void *ctx, uint16_t port, uint16_t value)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (port != ch.base) {
        register_write(ch, (uint8_t)(port - ch.base), (uint8_t)value);
        return;
    }
    Drive *d = selected(ch);
    if (!channel_empty(ch) && d != nullptr)
        data_write(*d, value);
}

// Alternate Status: Status without clearing the interrupt.
static uint8_t control_in8(void *ctx, uint16_t)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (channel_empty(ch))
        return 0xFF;
    Drive *d = selected(ch);
    return d != nullptr ? d->status : 0;
}

static void control_out8(void *ctx, uint16_t, uint8_t value)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (channel_empty(ch))
        return;
    ch.devctl = value;
    update_line(ch);
}

// Mapping the same ports again reuses the bus's entry, so every attach maps.
static void map_channel(Channel &ch)
{
    ch.command_ports = SimPorts{command_in8, command_out8, command_in16, command_out16, &ch};
    ch.control_ports = SimPorts{control_in8, control_out8, nullptr, nullptr, &ch};
    sim_map_ports(ch.base, 8, &ch.command_ports);
    sim_map_ports(ch.control, 1, &ch.control_ports);
}

// ---- attaching -------------------------------------------------------------------------------------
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
    cfg.block = DEFAULT_BLOCK;
    cfg.inblock = 0;
    cfg.take = BANK_SIZE;
    cfg.reset_ms = DEFAULT_RESET_MS;
    cfg.fault = SIM_FAULT_NONE;
    cfg.fault_at = OP_MODE_SELECT;
    return cfg;
}

static void power_on(Drive &d)
{
    d.error = d.cfg.errfeat ? 0 : ERR_DIAG_PASSED;
    if (d.cfg.kind == SIM_DISK) {
        d.count = 1;
        d.sector = 1;
        d.status = ST_DRDY | ST_DSC;
    } else {
        show_signature(d);
    }
}

void sim_attach_drive(uint8_t pos, const SimDriveConfig &cfg)
{
    if (pos >= SIM_IDE_POSITIONS)
        return;
    Drive &d = drives[pos];
    cancel_event(d);
    memset(&d, 0, sizeof d);
    d.cfg = cfg;
    d.pos = pos;
    d.record = -1;
    Channel &ch = channel_of(d);
    if (present(d)) {
        power_on(d);
        map_channel(ch);
    }
    update_line(ch);
}

void sim_ide_reset(void)
{
    for (Drive &d : drives) {
        cancel_event(d);
        memset(&d, 0, sizeof d);
        d.record = -1;
    }
    for (Channel &ch : channels) {
        ch.select = 0;
        ch.devctl = 0;
        ch.line = false;
    }
}

// ---- test access --------------------------------------------------------------------------------
uint16_t sim_drive_log_count(uint8_t pos)
{
    return pos < SIM_IDE_POSITIONS ? drives[pos].log_count : 0;
}

const SimCommandRecord *sim_drive_log(uint8_t pos, uint16_t index)
{
    if (pos >= SIM_IDE_POSITIONS || index >= drives[pos].log_count || index >= SIM_LOG_SIZE)
        return nullptr;
    return &drives[pos].log[index];
}

uint16_t sim_drive_packet_count(uint8_t pos, uint8_t opcode)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < sim_drive_log_count(pos) && i < SIM_LOG_SIZE; ++i) {
        const SimCommandRecord &r = drives[pos].log[i];
        if (r.command == ATA_PACKET && r.packet[0] == opcode)
            ++n;
    }
    return n;
}

const SimDriveConfig *sim_drive_config(uint8_t pos)
{
    if (pos >= SIM_IDE_POSITIONS || !present(drives[pos]))
        return nullptr;
    return &drives[pos].cfg;
}

const uint8_t *sim_drive_flash(uint8_t pos)
{
    if (pos >= SIM_IDE_POSITIONS || drives[pos].cfg.kind != SIM_CDRW)
        return nullptr;
    return drives[pos].flash;
}

bool sim_drive_flashed(uint8_t pos)
{
    return pos < SIM_IDE_POSITIONS && drives[pos].cfg.kind == SIM_CDRW && drives[pos].flashed;
}

bool sim_ide_intrq(uint8_t channel)
{
    return channel < 2 && channels[channel].line;
}
