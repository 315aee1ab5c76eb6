// The chaos drive: one ATAPI device model whose choices come from a script.
// Its steps are events on the virtual clock, as ide_sim's drives are.
#include "chaos_sim.h"

// ---- registers and their bits ------------------------------------------------------
constexpr uint8_t REG_DATA = 0;
constexpr uint8_t REG_ERROR = 1;
constexpr uint8_t REG_COUNT = 2;
constexpr uint8_t REG_SECTOR = 3;
constexpr uint8_t REG_CYL_LOW = 4;
constexpr uint8_t REG_CYL_HIGH = 5;
constexpr uint8_t REG_SELECT = 6;
constexpr uint8_t REG_STATUS = 7;

constexpr uint8_t ST_CHECK = 0x01;
constexpr uint8_t ST_DRQ = 0x08;
constexpr uint8_t ST_DRDY = 0x40;
constexpr uint8_t ST_BSY = 0x80;
constexpr uint8_t ERR_ABRT = 0x04;
constexpr uint8_t ERR_DIAG_PASSED = 0x01;
constexpr uint8_t REASON_PACKET = 1;
constexpr uint8_t REASON_DATA_IN = 2;
constexpr uint8_t REASON_DATA_OUT = 0;
constexpr uint8_t REASON_DONE = 3;
constexpr uint8_t DEVCTL_NIEN = 0x02;
constexpr uint8_t SELECT_DEV = 0x10;
constexpr uint8_t ATA_DEVICE_RESET = 0x08;
constexpr uint8_t ATA_PACKET = 0xA0;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5;

constexpr uint8_t MOOD_NOISE = 0x01;
constexpr uint8_t MOOD_TIMING = 0x02;
constexpr uint8_t MOOD_SPURIOUS = 0x04;
constexpr uint8_t MOOD_REASON = 0x08;
constexpr uint8_t MOOD_COUNTS = 0x10;
constexpr uint8_t MOOD_STATUS = 0x20;
constexpr uint8_t MOOD_LOST = 0x40;
constexpr uint8_t MOOD_STALL = 0x80;

constexpr sim_time RESET_TIME = 2 * SIM_MS;
constexpr sim_time PACKET_REQUEST_TIME = 20 * SIM_US;
constexpr sim_time COMMAND_TIME = 500 * SIM_US;
constexpr sim_time BLOCK_TIME = 100 * SIM_US;
constexpr sim_time DELAY_UNIT = 100 * SIM_US;
constexpr uint32_t USUAL_TAKE = 512;
constexpr uint16_t REPLY_SIZE = 40;
constexpr uint16_t INQUIRY_BYTES = 38;
constexpr uint16_t MODE_SENSE_BYTES = 30;

enum Phase : uint8_t { PH_IDLE, PH_BUSY, PH_PACKET, PH_DATA_IN, PH_DATA_OUT, PH_STUCK };

typedef void (*chaos_step)(void);

struct Chaos {
    uint8_t units;
    uint16_t base;
    uint16_t control;
    uint8_t irq;
    uint8_t script[SIM_CHAOS_SCRIPT_SIZE];
    uint32_t script_size;
    uint32_t script_pos;
    uint8_t select, devctl;
    uint8_t error, count, sector, cyl_low, cyl_high, status;
    bool intrq, line;
    int event;
    chaos_step next;
    int spurious_event;
    Phase phase;
    uint8_t mood;
    uint8_t stall_in;           // steps left before the stall; 0 none
    uint8_t packet[12];
    uint8_t packet_bytes;
    uint16_t limit;
    uint8_t sense;
    uint32_t total, pos;        // the data phase: bytes the drive moves, bytes moved
    uint32_t block_left;
    uint8_t reply[REPLY_SIZE];
    uint32_t moved, most_moved; // data bytes the host moved in this command
    uint8_t packet_words_due;   // words the host still writes as its packet
    uint8_t log[SIM_CHAOS_PACKET_LOG][12];
    uint16_t log_count;
    SimPorts command_ports, control_ports;
};

static Chaos chaos;

// ---- the script ------------------------------------------------------------------------
static uint8_t scripted(void)
{
    return chaos.script_pos < chaos.script_size ? chaos.script[chaos.script_pos++] : 0;
}

static bool moody(uint8_t bit)
{
    return (chaos.mood & bit) != 0;
}

// A byte from the script when the mood says so, less one; else `normal`.
static uint8_t choose(uint8_t bit, uint8_t normal)
{
    if (!moody(bit))
        return normal;
    uint8_t b = scripted();
    return b != 0 ? (uint8_t)(b - 1) : normal;
}

// A byte count: one script byte below FFh is the count itself, FFh brings two
// more with a count up to 65,535 (little-endian). 0: no choice made. Most counts
// stay small, so that a run rarely moves tens of kilobytes word by word.
static uint32_t scripted_count(void)
{
    uint32_t b = scripted();
    if (b != 0xFF)
        return b;
    b = scripted();
    return b | (uint32_t)scripted() << 8;
}

static sim_time delay(sim_time normal)
{
    if (!moody(MOOD_TIMING))
        return normal;
    uint32_t d = scripted();
    return d != 0 ? d * d * DELAY_UNIT : normal;
}

// ---- interrupt line ------------------------------------------------------------------------
static bool ours_selected(void)
{
    return (chaos.units & ((chaos.select & SELECT_DEV) ? 2 : 1)) != 0;
}

static void update_line(void)
{
    bool level = chaos.intrq && ours_selected() && !(chaos.devctl & DEVCTL_NIEN);
    if (level == chaos.line)
        return;
    chaos.line = level;
    sim_irq_line(chaos.irq, level);
}

static void set_intrq(bool pending)
{
    chaos.intrq = pending;
    update_line();
}

static void raise_interrupt(void)
{
    if (moody(MOOD_LOST) && (scripted() & 1))
        return;
    set_intrq(true);
}

// ---- events ------------------------------------------------------------------------------------
static void spurious_fire(void *)
{
    chaos.spurious_event = 0;
    set_intrq(true);
}

static void maybe_spurious(void)
{
    if (!moody(MOOD_SPURIOUS))
        return;
    uint32_t d = scripted();
    if (d == 0)
        return;
    sim_cancel(chaos.spurious_event);
    chaos.spurious_event = sim_schedule(sim_now() + d * d * DELAY_UNIT, spurious_fire, nullptr);
}

static void run_step(void *)
{
    chaos.event = 0;
    if (chaos.stall_in != 0 && --chaos.stall_in == 0) {
        chaos.phase = PH_STUCK;
        return;
    }
    chaos.next();
    maybe_spurious();
}

static void later(sim_time normal, chaos_step step)
{
    sim_cancel(chaos.event);
    chaos.next = step;
    chaos.event = sim_schedule(sim_now() + delay(normal), run_step, nullptr);
}

// ---- phases --------------------------------------------------------------------------------------
static void complete(void)
{
    chaos.error = (uint8_t)(chaos.sense << 4);
    chaos.status = chaos.sense ? (uint8_t)(ST_DRDY | ST_CHECK) : ST_DRDY;
    uint8_t b = moody(MOOD_STATUS) ? scripted() : 0;
    if (b != 0) {
        chaos.status = (uint8_t)(b - 1);
        chaos.error = scripted();
    }
    chaos.count = choose(MOOD_REASON, REASON_DONE);
    chaos.phase = PH_IDLE;
    raise_interrupt();
}

static void announce(Phase phase, uint8_t why)
{
    uint32_t n = chaos.total > chaos.pos ? chaos.total - chaos.pos : 0;
    uint32_t limit = chaos.limit ? chaos.limit : 0xFFFE;
    if (n > limit)
        n = limit >= 2 ? (limit & ~1u) : 2;
    uint32_t scripted_n = moody(MOOD_COUNTS) ? scripted_count() : 0;
    if (scripted_n != 0)
        n = scripted_n;
    chaos.block_left = n;
    chaos.cyl_low = (uint8_t)n;
    chaos.cyl_high = (uint8_t)(n >> 8);
    chaos.count = choose(MOOD_REASON, why);
    chaos.status = choose(MOOD_STATUS, ST_DRDY | ST_DRQ);
    chaos.phase = phase;
    raise_interrupt();
}

static void announce_in(void)
{
    announce(PH_DATA_IN, REASON_DATA_IN);
}

static void announce_out(void)
{
    announce(PH_DATA_OUT, REASON_DATA_OUT);
}

// How many bytes the command moves: `normal`, or a scripted count.
static uint32_t data_total(uint32_t normal)
{
    uint32_t n = moody(MOOD_COUNTS) ? scripted_count() : 0;
    return n != 0 ? n : normal;
}

static void start_data(Phase phase, uint32_t normal)
{
    chaos.total = data_total(normal);
    chaos.pos = 0;
    if (chaos.total == 0)
        complete();
    else if (phase == PH_DATA_IN)
        announce_in();
    else
        announce_out();
}

static void word_moved(void)
{
    chaos.pos += 2;
    chaos.block_left = chaos.block_left >= 2 ? chaos.block_left - 2 : 0;
    if (chaos.block_left >= 2)
        return;
    chaos.pos += chaos.block_left;
    chaos.block_left = 0;
    bool in = chaos.phase == PH_DATA_IN;
    chaos.status = ST_BSY | ST_DRDY;
    chaos.phase = PH_BUSY;
    if (chaos.pos < chaos.total)
        later(BLOCK_TIME, in ? announce_in : announce_out);
    else
        later(BLOCK_TIME, complete);
}

static void put_text(uint8_t *to, const char *text, uint16_t width)
{
    uint16_t n = (uint16_t)strlen(text);
    for (uint16_t i = 0; i < width; ++i)
        to[i] = i < n ? (uint8_t)text[i] : ' ';
}

static void run_command(void)
{
    chaos.sense = 0;
    memset(chaos.reply, 0, sizeof chaos.reply);
    switch (chaos.packet[0]) {
    case 0x12: {
        chaos.reply[0] = 0x05;
        chaos.reply[1] = 0x80;
        chaos.reply[3] = 0x21;
        chaos.reply[4] = INQUIRY_BYTES - 5;
        put_text(&chaos.reply[8], "ATAPI", 8);
        put_text(&chaos.reply[16], "CD-R/RW CHAOS", 16);
        put_text(&chaos.reply[32], "RW10", 4);
        start_data(PH_DATA_IN, chaos.packet[4] < INQUIRY_BYTES ? chaos.packet[4] : INQUIRY_BYTES);
        break;
    }
    case 0x5A: {
        chaos.reply[1] = MODE_SENSE_BYTES - 2;
        chaos.reply[8] = 0x2A;
        chaos.reply[9] = MODE_SENSE_BYTES - 10;
        uint16_t asked = (uint16_t)(chaos.packet[7] << 8 | chaos.packet[8]);
        start_data(PH_DATA_IN, asked < MODE_SENSE_BYTES ? asked : MODE_SENSE_BYTES);
        break;
    }
    case 0x55:
        start_data(PH_DATA_OUT, USUAL_TAKE);
        break;
    default:
        chaos.sense = SENSE_ILLEGAL_REQUEST;
        complete();
        break;
    }
}

static void packet_request(void)
{
    chaos.count = choose(MOOD_REASON, REASON_PACKET);
    chaos.status = choose(MOOD_STATUS, ST_DRDY | ST_DRQ);
    chaos.phase = PH_PACKET;
    if (moody(MOOD_SPURIOUS))
        raise_interrupt();
}

static void packet_received(void)
{
    if (chaos.log_count < SIM_CHAOS_PACKET_LOG)
        memcpy(chaos.log[chaos.log_count], chaos.packet, sizeof chaos.packet);
    if (chaos.log_count < UINT16_MAX)
        ++chaos.log_count;
    chaos.status = ST_BSY | ST_DRDY;
    chaos.phase = PH_BUSY;
    later(COMMAND_TIME, run_command);
}

static void reset_done(void)
{
    chaos.count = 1;
    chaos.sector = 1;
    chaos.cyl_low = 0x14;
    chaos.cyl_high = 0xEB;
    chaos.error = ERR_DIAG_PASSED;
    chaos.status = choose(MOOD_STATUS, 0);
    chaos.phase = PH_IDLE;
}

// A command written to the Command register starts with a new mood. The host's
// count of data bytes starts again with every command it writes, taken or not;
// the first six words it writes after PACKET are the packet.
static void command(uint8_t cmd)
{
    chaos.moved = 0;
    chaos.packet_words_due = cmd == ATA_PACKET ? 6 : 0;
    if (cmd != ATA_DEVICE_RESET && (chaos.status & ST_BSY))
        return;
    chaos.mood = scripted();
    chaos.stall_in = moody(MOOD_STALL) ? scripted() : 0;
    set_intrq(false);
    if (cmd == ATA_DEVICE_RESET) {
        chaos.status = ST_BSY;
        chaos.phase = PH_BUSY;
        later(RESET_TIME, reset_done);
    } else if (cmd == ATA_PACKET) {
        chaos.limit = (uint16_t)(chaos.cyl_high << 8 | chaos.cyl_low);
        chaos.packet_bytes = 0;
        chaos.status = ST_BSY | ST_DRDY;
        chaos.phase = PH_BUSY;
        later(PACKET_REQUEST_TIME, packet_request);
    } else {
        chaos.error = ERR_ABRT;
        chaos.status = ST_DRDY | ST_CHECK;
        chaos.phase = PH_IDLE;
        raise_interrupt();
    }
    maybe_spurious();
}

// ---- the data register ------------------------------------------------------------------------
static void count_moved(uint32_t bytes)
{
    chaos.moved += bytes;
    if (chaos.moved > chaos.most_moved)
        chaos.most_moved = chaos.moved;
}

static uint16_t data_read(void)
{
    count_moved(2);
    uint16_t word = 0xFFFF;
    if (chaos.phase == PH_DATA_IN) {
        uint32_t at = chaos.pos;
        uint8_t lo = at < REPLY_SIZE ? chaos.reply[at] : (uint8_t)at;
        uint8_t hi = at + 1 < REPLY_SIZE ? chaos.reply[at + 1] : (uint8_t)(at + 1);
        word = (uint16_t)(lo | hi << 8);
        word_moved();
    }
    if (moody(MOOD_NOISE)) {
        uint8_t b = scripted();
        if (b != 0)
            word = (uint16_t)(word ^ (b - 1));
    }
    return word;
}

static void data_write(uint16_t word)
{
    if (chaos.packet_words_due != 0)
        --chaos.packet_words_due;
    else
        count_moved(2);
    if (chaos.phase == PH_PACKET) {
        chaos.packet[chaos.packet_bytes] = (uint8_t)word;
        chaos.packet[chaos.packet_bytes + 1] = (uint8_t)(word >> 8);
        chaos.packet_bytes = (uint8_t)(chaos.packet_bytes + 2);
        if (chaos.packet_bytes == sizeof chaos.packet)
            packet_received();
    } else if (chaos.phase == PH_DATA_OUT) {
        word_moved();
    }
}

// ---- the channel's ports ----------------------------------------------------------------------
static uint8_t register_value(uint8_t reg)
{
    if (chaos.status & ST_BSY)
        return chaos.status;
    switch (reg) {
    case REG_ERROR: return chaos.error;
    case REG_COUNT: return chaos.count;
    case REG_SECTOR: return chaos.sector;
    case REG_CYL_LOW: return chaos.cyl_low;
    case REG_CYL_HIGH: return chaos.cyl_high;
    case REG_SELECT: return chaos.select;
    default: return chaos.status;
    }
}

static uint8_t command_in8(void *, uint16_t port)
{
    uint8_t reg = (uint8_t)(port - chaos.base);
    if (!ours_selected())
        return 0;
    if (reg == REG_DATA)
        return (uint8_t)data_read();
    if (reg == REG_STATUS && chaos.intrq)
        set_intrq(false);
    return choose(MOOD_NOISE, register_value(reg));
}

static void command_out8(void *, uint16_t port, uint8_t value)
{
    uint8_t reg = (uint8_t)(port - chaos.base);
    if (reg == REG_SELECT) {
        chaos.select = value;
        update_line();
        return;
    }
    if (!ours_selected() || reg == REG_ERROR)
        return;
    if (reg == REG_DATA) {
        data_write(value);
        return;
    }
    if (reg == REG_STATUS) {
        command(value);
        return;
    }
    if (chaos.status & ST_BSY)
        return;
    switch (reg) {
    case REG_COUNT: chaos.count = value; break;
    case REG_SECTOR: chaos.sector = value; break;
    case REG_CYL_LOW: chaos.cyl_low = value; break;
    default: chaos.cyl_high = value; break;
    }
}

static uint16_t command_in16(void *ctx, uint16_t port)
{
    if (port != chaos.base)
        return (uint16_t)(0xFF00 | command_in8(ctx, port));
    return ours_selected() ? data_read() : 0;
}

static void command_out16(void *ctx, uint16_t port, uint16_t value)
{
    if (port != chaos.base) {
        command_out8(ctx, port, (uint8_t)value);
        return;
    }
    if (ours_selected())
        data_write(value);
}

// Alternate Status: Status without clearing the interrupt.
static uint8_t control_in8(void *, uint16_t)
{
    return ours_selected() ? choose(MOOD_NOISE, chaos.status) : 0;
}

static void control_out8(void *, uint16_t, uint8_t value)
{
    chaos.devctl = value;
    update_line();
}

// ---- attaching and test access -----------------------------------------------------------------
void sim_chaos_attach(uint8_t channel, uint8_t units, const uint8_t *script, uint32_t size)
{
    memset(&chaos, 0, sizeof chaos);
    chaos.units = (units & 3) ? (uint8_t)(units & 3) : 1;
    chaos.base = (channel & 1) ? 0x170 : 0x1F0;
    chaos.control = (uint16_t)(chaos.base + 0x206);
    chaos.irq = (channel & 1) ? 15 : 14;
    chaos.script_size = size < SIM_CHAOS_SCRIPT_SIZE ? size : SIM_CHAOS_SCRIPT_SIZE;
    if (chaos.script_size != 0)
        memcpy(chaos.script, script, chaos.script_size);
    chaos.count = 1;
    chaos.sector = 1;
    chaos.cyl_low = 0x14;
    chaos.cyl_high = 0xEB;
    chaos.error = ERR_DIAG_PASSED;
    chaos.command_ports = SimPorts{command_in8, command_out8, command_in16, command_out16, nullptr};
    chaos.control_ports = SimPorts{control_in8, control_out8, nullptr, nullptr, nullptr};
    sim_map_ports(chaos.base, 8, &chaos.command_ports);
    sim_map_ports(chaos.control, 1, &chaos.control_ports);
}

uint16_t sim_chaos_packet_count(void)
{
    return chaos.log_count;
}

const uint8_t *sim_chaos_packet(uint16_t index)
{
    return index < chaos.log_count && index < SIM_CHAOS_PACKET_LOG ? chaos.log[index] : nullptr;
}

uint32_t sim_chaos_most_moved(void)
{
    return chaos.most_moved;
}
