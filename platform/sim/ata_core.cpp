// The ATA channel core: two channels of task-file registers and the devices
// behind them, modelled register by register. Every delay is an event on the
// virtual clock. The packet commands themselves are the CD unit's (atapi_cd.h);
// this file carries their packets and data across the bus.
#include "ata_core.h"

#include "atapi_cd.h"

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

// DMA PACKET on a drive whose Features is its Error register.
constexpr uint8_t FEATURE_DMA = 0x01;
constexpr uint8_t ERR_DMA_REFUSED = 0xF4;

// ---- timing ----------------------------------------------------------------------------
constexpr sim_time PACKET_REQUEST_TIME = 20 * SIM_US;
constexpr sim_time COMMAND_TIME = 500 * SIM_US;      // the short busy after each packet
constexpr sim_time BLOCK_TIME = 100 * SIM_US;        // between data blocks
constexpr sim_time MOOD_DELAY_UNIT = 100 * SIM_US;
constexpr uint32_t OVERSIZE_BYTES = 49152;
constexpr uint8_t PACKET_BYTES = 12;

enum Phase : uint8_t {
    PH_IDLE,
    PH_BUSY,        // an event will move it on
    PH_PACKET,      // DRQ for the packet
    PH_DATA_IN,
    PH_DATA_OUT,
    PH_STUCK,       // a fault: nothing moves it on but DEVICE RESET
};

struct Device;
typedef void (*device_step)(Device &d);

struct Device {
    SimDriveConfig cfg;
    uint8_t pos;
    bool both_units;            // answers whatever the DEV bit says
    // This device's task file.
    uint8_t error, count, sector, cyl_low, cyl_high, status;
    bool intrq;
    int event;                  // pending event id, 0 none
    device_step next;           // what the event does
    Phase phase;
    uint8_t packet[PACKET_BYTES];
    uint8_t packet_bytes;
    uint16_t limit;             // byte count limit latched with PACKET
    bool faulty;                // the configured fault strikes at this command
    PacketTask task;
    // The data phase: bytes of the command before the present block, the block's
    // byte count, and the words of it that have crossed the data register.
    uint32_t xfer_total;
    uint32_t xfer_pos;
    uint16_t block_bytes;
    uint16_t block_words;
    // Words the host moved at the data register since its last command.
    uint8_t packet_words_due;
    uint32_t moved, most_moved;
    // Moods: a script of choices (none for a well-behaved drive).
    const uint8_t *script;
    uint32_t script_size, script_pos;
    uint8_t mood;
    uint8_t stall_in;           // events left before the command stalls; 0 none
    int spurious_event;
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

static Device devices[SIM_IDE_POSITIONS];
static CdUnit units[SIM_IDE_POSITIONS];
static Channel channels[2] = {
    {0x1F0, 0x3F6, 14, 0, 0, false, {}, {}},
    {0x170, 0x376, 15, 0, 0, false, {}, {}},
};

static Channel &channel_of(const Device &d)
{
    return channels[d.pos / 2];
}

static bool present(const Device &d)
{
    return d.cfg.kind != SIM_NO_DRIVE;
}

static bool is_atapi(const Device &d)
{
    return d.cfg.kind == SIM_CDRW || d.cfg.kind == SIM_CDROM;
}

static Device *unit_of(const Channel &ch, uint8_t unit)
{
    return &devices[(&ch - channels) * 2 + unit];
}

static bool channel_empty(const Channel &ch)
{
    return !present(*unit_of(ch, 0)) && !present(*unit_of(ch, 1));
}

// The selected device, or null when it is absent.
static Device *selected(const Channel &ch)
{
    uint8_t unit = (ch.select & SELECT_DEV) ? 1 : 0;
    Device *d = unit_of(ch, unit);
    if (present(*d))
        return d;
    Device *other = unit_of(ch, (uint8_t)(1 - unit));
    return present(*other) && other->both_units ? other : nullptr;
}

// ---- moods --------------------------------------------------------------------------------
static uint8_t scripted(Device &d)
{
    return d.script_pos < d.script_size ? d.script[d.script_pos++] : 0;
}

static bool moody(const Device &d, Mood bit)
{
    return (d.mood & bit) != 0;
}

// A byte from the script, less one, when the mood says so; else `normal`.
static uint8_t choose(Device &d, Mood bit, uint8_t normal)
{
    if (!moody(d, bit))
        return normal;
    uint8_t b = scripted(d);
    return b != 0 ? (uint8_t)(b - 1) : normal;
}

// A byte count: a script byte below FFh is the count itself, FFh brings two more
// with a count up to 65,535 (little-endian); 0 leaves `normal`.
static uint32_t choose_count(Device &d, uint32_t normal)
{
    if (!moody(d, MOOD_COUNTS))
        return normal;
    uint32_t n = scripted(d);
    if (n == 0xFF) {
        n = scripted(d);
        n |= (uint32_t)scripted(d) << 8;
    }
    return n != 0 ? n : normal;
}

// A scripted delay is the byte squared in units of 100 us.
static sim_time choose_delay(Device &d, Mood bit, sim_time normal)
{
    if (!moody(d, bit))
        return normal;
    uint32_t b = scripted(d);
    return b != 0 ? b * b * MOOD_DELAY_UNIT : normal;
}

// ---- interrupt line ----------------------------------------------------------------------
// Only the selected device drives the line, and only with nIEN clear.
static void update_line(Channel &ch)
{
    Device *d = selected(ch);
    bool level = d != nullptr && d->intrq && !(ch.devctl & DEVCTL_NIEN);
    if (level == ch.line)
        return;
    ch.line = level;
    sim_irq_line(ch.irq, level);
}

static void set_intrq(Device &d, bool pending)
{
    d.intrq = pending;
    update_line(channel_of(d));
}

// An interrupt the device raises; a lost-interrupt mood may drop it.
static void raise(Device &d)
{
    if (moody(d, MOOD_LOST) && (scripted(d) & 1))
        return;
    set_intrq(d, true);
}

// ---- events ------------------------------------------------------------------------------
static void spurious_fire(void *ctx)
{
    Device &d = *static_cast<Device *>(ctx);
    d.spurious_event = 0;
    set_intrq(d, true);
}

// After each step of a spurious mood, one more interrupt with nothing to announce.
static void maybe_spurious(Device &d)
{
    sim_time after = choose_delay(d, MOOD_SPURIOUS, 0);
    if (after == 0)
        return;
    sim_cancel(d.spurious_event);
    d.spurious_event = sim_schedule(sim_now() + after, spurious_fire, &d);
}

static void run_event(void *ctx)
{
    Device &d = *static_cast<Device *>(ctx);
    d.event = 0;
    if (d.stall_in != 0 && --d.stall_in == 0) {
        d.phase = PH_STUCK;
        return;
    }
    d.next(d);
    maybe_spurious(d);
}

static void later(Device &d, sim_time delay, device_step step)
{
    sim_cancel(d.event);
    d.next = step;
    d.event = sim_schedule(sim_now() + choose_delay(d, MOOD_TIMING, delay), run_event, &d);
}

static void cancel_events(Device &d)
{
    sim_cancel(d.event);
    sim_cancel(d.spurious_event);
    d.event = 0;
    d.spurious_event = 0;
}

// ---- command log ---------------------------------------------------------------------------
static void log_command(Device &d, uint8_t command)
{
    d.record = -1;
    if (d.log_count < SIM_LOG_SIZE) {
        d.record = (int16_t)d.log_count;
        d.log[d.record] = SimCommandRecord{command, {}, false, 0, 0, 0, false};
    }
    if (d.log_count < UINT16_MAX)
        ++d.log_count;
}

static SimCommandRecord *record(Device &d)
{
    return d.record >= 0 ? &d.log[d.record] : nullptr;
}

static void log_end(Device &d)
{
    if (SimCommandRecord *r = record(d)) {
        r->ended = true;
        r->status = d.status;
        r->error = d.error;
    }
}

// ---- completion ----------------------------------------------------------------------------
static bool fault_here(const Device &d, SimFault fault)
{
    return d.faulty && d.cfg.fault == fault;
}

static uint8_t reason(Device &d, uint8_t value)
{
    value = choose(d, MOOD_REASON, value);
    return fault_here(d, SIM_FAULT_REASON) ? (uint8_t)(value | REASON_REL) : value;
}

static void complete(Device &d, uint8_t sense_key, uint8_t asc)
{
    if (fault_here(d, SIM_FAULT_NOCOMPLETE)) {
        d.status = ST_BSY | ST_DRDY;
        d.phase = PH_STUCK;
        return;
    }
    units[d.pos].sense_key = sense_key;
    units[d.pos].asc = asc;
    d.error = (uint8_t)(sense_key << 4);
    d.status = sense_key ? (uint8_t)(ST_DRDY | ST_CHECK) : ST_DRDY;
    uint8_t b = moody(d, MOOD_STATUS) ? scripted(d) : 0;
    if (b != 0) {
        d.status = (uint8_t)(b - 1);
        d.error = scripted(d);
    }
    d.count = reason(d, REASON_DONE);
    d.phase = PH_IDLE;
    log_end(d);
    if (!fault_here(d, SIM_FAULT_NOINT))
        raise(d);
}

static void complete_good(Device &d)
{
    complete(d, 0, 0);
}

static void complete_task(Device &d)
{
    complete(d, d.task.sense_key, d.task.asc);
}

static void end_of_busy(Device &d)
{
    if (d.task.at_end != nullptr)
        d.task.at_end(units[d.pos], d.task);
    complete_task(d);
}

// The unit has answered: it ends now, or after it has worked for `busy`.
static void answered(Device &d)
{
    if (d.task.sense_key != 0 || (d.task.busy == 0 && d.task.at_end == nullptr))
        complete_task(d);
    else
        later(d, d.task.busy, end_of_busy);
}

// ---- data phases ---------------------------------------------------------------------------
// The size of the next block: what remains, at most the preferred size, within the
// byte count limit (0 means no limit; an odd limit is rounded down unless the rest
// fits). An oversize drive ignores the limit.
static uint16_t block_size(const Device &d, uint32_t remaining, uint16_t preferred)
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

static void announce_block(Device &d, Phase phase, uint8_t why, uint16_t preferred)
{
    uint32_t n = choose_count(d, block_size(d, d.xfer_total - d.xfer_pos, preferred));
    d.block_bytes = (uint16_t)n;
    d.block_words = 0;
    d.cyl_low = (uint8_t)n;
    d.cyl_high = (uint8_t)(n >> 8);
    d.count = reason(d, why);
    d.status = choose(d, MOOD_STATUS, ST_DRDY | ST_DRQ);
    d.phase = phase;
    raise(d);
}

static void announce_in(Device &d)
{
    announce_block(d, PH_DATA_IN, REASON_DATA_IN, d.cfg.inblock);
}

static void announce_out(Device &d)
{
    announce_block(d, PH_DATA_OUT, REASON_DATA_OUT, d.cfg.block);
}

static void data_out_done(Device &d)
{
    d.task.moved = d.xfer_pos < CD_DATA_SIZE ? d.xfer_pos : CD_DATA_SIZE;
    d.task.received(units[d.pos], d.task);
    answered(d);
}

// Starts a data phase of `len` bytes (an oversize drive: OVERSIZE_BYTES; a mood
// may choose another count).
static void start_data(Device &d, uint32_t len, bool in)
{
    d.xfer_total = fault_here(d, SIM_FAULT_OVERSIZE) ? OVERSIZE_BYTES : choose_count(d, len);
    d.xfer_pos = 0;
    if (d.xfer_total != 0 && in)
        announce_in(d);
    else if (d.xfer_total != 0)
        announce_out(d);
    else if (in)
        complete_good(d);
    else
        data_out_done(d);
}

// A word crossed the data register. A block of n bytes ends with its
// ceil(n / 2)th word; until then DRQ stays and the device waits.
static void word_moved(Device &d)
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
        later(d, BLOCK_TIME, in ? complete_good : data_out_done);
}

// The byte at `offset` of the present block; an odd block's pad byte is not one.
static bool in_block(const Device &d, uint32_t offset)
{
    return offset < d.block_bytes;
}

// The host's count of data bytes: every word at the data register from one
// command to the next but the packet's six, two bytes each, one for the word
// that ends an odd block with its pad.
static void count_moved(Device &d)
{
    if (d.packet_words_due != 0) {
        --d.packet_words_due;
        return;
    }
    bool data_phase = d.phase == PH_DATA_IN || d.phase == PH_DATA_OUT;
    d.moved += data_phase && !in_block(d, d.block_words * 2u + 1) ? 1 : 2;
    if (d.moved > d.most_moved)
        d.most_moved = d.moved;
}

// The data the unit answered with, then filler (an oversize or scripted count).
static uint8_t reply_byte(const Device &d, uint32_t at)
{
    return at < d.task.in_len && at < CD_DATA_SIZE ? units[d.pos].data[at] : (uint8_t)at;
}

static uint16_t data_read(Device &d)
{
    count_moved(d);
    uint16_t word = 0;
    if (d.phase == PH_DATA_IN) {
        uint32_t offset = d.block_words * 2u;
        uint8_t lo = reply_byte(d, d.xfer_pos + offset);
        uint8_t hi = in_block(d, offset + 1) ? reply_byte(d, d.xfer_pos + offset + 1) : 0;
        word = (uint16_t)(lo | hi << 8);
        word_moved(d);
    }
    if (moody(d, MOOD_NOISE)) {
        uint8_t b = scripted(d);
        if (b != 0)
            word = (uint16_t)(word ^ (b - 1));
    }
    return word;
}

static void store_byte(Device &d, uint32_t at, uint8_t value)
{
    if (at < CD_DATA_SIZE)
        units[d.pos].data[at] = value;
}

// ---- the packet protocol ---------------------------------------------------------------------
static void run_command(Device &d)
{
    PacketTask &t = d.task;
    memset(&t, 0, sizeof t);
    memcpy(t.cdb, d.packet, sizeof t.cdb);
    cd_start(units[d.pos], t);
    if (t.sense_key != 0)
        complete_task(d);
    else if (t.received != nullptr)
        start_data(d, t.out_len, false);
    else if (t.in_len != 0)
        start_data(d, t.in_len, true);
    else
        answered(d);
}

static void packet_request(Device &d)
{
    d.count = choose(d, MOOD_REASON, REASON_PACKET);
    d.status = choose(d, MOOD_STATUS, (uint8_t)((d.status & ST_DRDY) | ST_DRQ));
    d.phase = PH_PACKET;
    if (d.cfg.pktirq || moody(d, MOOD_SPURIOUS))
        raise(d);
}

static void packet_received(Device &d)
{
    if (SimCommandRecord *r = record(d)) {
        memcpy(r->packet, d.packet, sizeof d.packet);
        r->packet_taken = true;
    }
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

static void data_write(Device &d, uint16_t word)
{
    count_moved(d);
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

static void start_packet(Device &d)
{
    if (d.cfg.errfeat && (d.error & FEATURE_DMA)) {
        d.error = ERR_DMA_REFUSED;
        d.count = REASON_DONE;
        d.status = ST_DRDY | ST_DSC | ST_CHECK;
        d.phase = PH_IDLE;
        log_end(d);
        raise(d);
        return;
    }
    d.limit = (uint16_t)(d.cyl_high << 8 | d.cyl_low);
    d.packet_bytes = 0;
    d.faulty = false;
    d.status = (uint8_t)((d.status & ST_DRDY) | ST_BSY);
    d.phase = PH_BUSY;
    later(d, PACKET_REQUEST_TIME, packet_request);
}

// ---- ATA commands ------------------------------------------------------------------------------
static void show_signature(Device &d)
{
    d.count = 1;
    d.sector = 1;
    d.cyl_low = SIGNATURE_LOW;
    d.cyl_high = SIGNATURE_HIGH;
}

static void reset_done(Device &d)
{
    show_signature(d);
    d.error = ERR_DIAG_PASSED;
    d.status = choose(d, MOOD_STATUS, 0);
    d.phase = PH_IDLE;
    cd_reset(units[d.pos]);
    log_end(d);
}

// Aborted with an interrupt, as ATA wants for a command the device lacks; a
// packet device shows its signature with it.
static void abort_command(Device &d, bool interrupt)
{
    if (is_atapi(d))
        show_signature(d);
    d.error = ERR_ABRT;
    d.status = (uint8_t)((d.status & (ST_DRDY | ST_DSC)) | ST_CHECK);
    d.phase = PH_IDLE;
    log_end(d);
    if (interrupt)
        raise(d);
}

// A command written to the Command register. A busy packet device takes only
// DEVICE RESET; each command it takes starts with a new mood.
static void command(Device &d, uint8_t cmd)
{
    d.moved = 0;
    d.packet_words_due = cmd == ATA_PACKET ? PACKET_BYTES / 2 : 0;
    if (d.cfg.kind == SIM_DISK) {
        log_command(d, cmd);
        abort_command(d, cmd != ATA_DEVICE_RESET);
        return;
    }
    if (cmd != ATA_DEVICE_RESET && (d.status & ST_BSY))
        return;
    log_command(d, cmd);
    d.mood = scripted(d);
    d.stall_in = moody(d, MOOD_STALL) ? scripted(d) : 0;
    set_intrq(d, false);
    if (cmd == ATA_DEVICE_RESET) {
        sim_cancel(d.event);
        d.event = 0;
        d.status = ST_BSY;
        d.phase = PH_BUSY;
        if (d.cfg.reset_ms == 0)
            reset_done(d);
        else
            later(d, d.cfg.reset_ms * SIM_MS, reset_done);
    } else if (cmd == ATA_PACKET) {
        start_packet(d);
    } else {
        abort_command(d, true);
    }
    maybe_spurious(d);
}

// ---- the channel's ports ------------------------------------------------------------------------
static uint8_t register_value(const Device &d, const Channel &ch, uint8_t reg)
{
    if (d.status & ST_BSY)
        return d.status;
    switch (reg) {
    case REG_ERROR: return d.error;
    case REG_COUNT: return d.count;
    case REG_SECTOR: return d.sector;
    case REG_CYL_LOW: return d.cyl_low;
    case REG_CYL_HIGH: return d.cyl_high;
    case REG_SELECT: return ch.select;
    default: return d.status;
    }
}

static uint8_t register_read(Channel &ch, uint8_t reg)
{
    if (channel_empty(ch))
        return 0xFF;
    Device *d = selected(ch);
    if (d == nullptr)
        return 0;
    if (reg == REG_DATA)
        return (uint8_t)data_read(*d);
    if (reg == REG_STATUS && d->intrq)
        set_intrq(*d, false);
    return choose(*d, MOOD_NOISE, register_value(*d, ch, reg));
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
    Device *d = selected(ch);
    if (reg == REG_DATA || reg == REG_STATUS) {
        if (d != nullptr && reg == REG_DATA)
            data_write(*d, value);
        else if (d != nullptr)
            command(*d, value);
        return;
    }
    for (uint8_t unit = 0; unit < 2; ++unit) {
        Device &dev = *unit_of(ch, unit);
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
    Device *d = selected(ch);
    return d != nullptr ? data_read(*d) : 0;
}

static void command_out16(void *ctx, uint16_t port, uint16_t value)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (port != ch.base) {
        register_write(ch, (uint8_t)(port - ch.base), (uint8_t)value);
        return;
    }
    Device *d = selected(ch);
    if (!channel_empty(ch) && d != nullptr)
        data_write(*d, value);
}

// Alternate Status: Status without clearing the interrupt.
static uint8_t control_in8(void *ctx, uint16_t)
{
    Channel &ch = *static_cast<Channel *>(ctx);
    if (channel_empty(ch))
        return 0xFF;
    Device *d = selected(ch);
    return d != nullptr ? choose(*d, MOOD_NOISE, d->status) : 0;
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
static void power_on(Device &d)
{
    d.error = d.cfg.errfeat ? 0 : ERR_DIAG_PASSED;
    if (d.cfg.kind == SIM_DISK) {
        d.count = 1;
        d.sector = 1;
        d.status = ST_DRDY | ST_DSC;
    } else {
        show_signature(d);
        cd_power_on(units[d.pos], &d.cfg);
    }
}

static void remove_device(Device &d, uint8_t pos)
{
    cancel_events(d);
    memset(&d, 0, sizeof d);
    d.pos = pos;
    d.record = -1;
}

void ata_attach(uint8_t pos, const SimDriveConfig &cfg, const uint8_t *script, uint32_t size,
                bool both_units)
{
    if (pos >= SIM_IDE_POSITIONS)
        return;
    Device &d = devices[pos];
    remove_device(d, pos);
    d.cfg = cfg;
    d.both_units = both_units;
    d.script = script;
    d.script_size = size;
    Channel &ch = channel_of(d);
    if (present(d)) {
        power_on(d);
        map_channel(ch);
    }
    update_line(ch);
}

void sim_attach_drive(uint8_t pos, const SimDriveConfig &cfg)
{
    ata_attach(pos, cfg, nullptr, 0, false);
}

void sim_ide_reset(void)
{
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
        remove_device(devices[pos], pos);
    for (Channel &ch : channels) {
        ch.select = 0;
        ch.devctl = 0;
        ch.line = false;
    }
}

// ---- test access --------------------------------------------------------------------------------
uint32_t ata_most_moved(uint8_t pos)
{
    return pos < SIM_IDE_POSITIONS ? devices[pos].most_moved : 0;
}

uint16_t sim_drive_log_count(uint8_t pos)
{
    return pos < SIM_IDE_POSITIONS ? devices[pos].log_count : 0;
}

const SimCommandRecord *sim_drive_log(uint8_t pos, uint16_t index)
{
    if (pos >= SIM_IDE_POSITIONS || index >= devices[pos].log_count || index >= SIM_LOG_SIZE)
        return nullptr;
    return &devices[pos].log[index];
}

uint16_t sim_drive_packet_count(uint8_t pos, uint8_t opcode)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < sim_drive_log_count(pos) && i < SIM_LOG_SIZE; ++i) {
        const SimCommandRecord &r = devices[pos].log[i];
        if (r.command == ATA_PACKET && r.packet_taken && r.packet[0] == opcode)
            ++n;
    }
    return n;
}

const SimDriveConfig *sim_drive_config(uint8_t pos)
{
    if (pos >= SIM_IDE_POSITIONS || !present(devices[pos]))
        return nullptr;
    return &devices[pos].cfg;
}

const uint8_t *sim_drive_flash(uint8_t pos)
{
    if (pos >= SIM_IDE_POSITIONS || devices[pos].cfg.kind != SIM_CDRW)
        return nullptr;
    return units[pos].flash;
}

bool sim_drive_flashed(uint8_t pos)
{
    return pos < SIM_IDE_POSITIONS && devices[pos].cfg.kind == SIM_CDRW && units[pos].flashed;
}

bool sim_ide_intrq(uint8_t channel)
{
    return channel < 2 && channels[channel].line;
}
