// The simulated IDE devices at register level: a small host in this file drives
// them through the port operations and watches the interrupt line and the clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/chaos_sim.h"
#include "platform/sim/ide_sim.h"

namespace {

constexpr uint8_t BSY = 0x80;
constexpr uint8_t DRDY = 0x40;
constexpr uint8_t DRQ = 0x08;
constexpr uint8_t CHECK = 0x01;

typedef std::array<uint8_t, 12> Packet;
typedef std::vector<uint8_t> bytes;

uint16_t base_of(uint8_t pos)
{
    return pos < 2 ? 0x1F0 : 0x170;
}

uint16_t alt_of(uint8_t pos)
{
    return (uint16_t)(base_of(pos) + 0x206);
}

uint8_t select_of(uint8_t pos)
{
    return pos & 1 ? 0xB0 : 0xA0;
}

uint8_t vector_of(uint8_t pos)
{
    return pos < 2 ? 0x76 : 0x77;
}

// Polls Alternate Status until (status & mask) == value; false once `limit` of
// virtual time has passed. Fine polls first, then a millisecond apart.
bool wait_status(uint8_t pos, uint8_t mask, uint8_t value, sim_time limit)
{
    sim_time end = sim_now() + limit;
    for (uint32_t polls = 0;; ++polls) {
        if ((plat_inb(alt_of(pos)) & mask) == value)
            return true;
        if (sim_now() >= end)
            return false;
        if (polls >= 100)
            plat_delay_ms(1);
    }
}

// One packet command as the host saw it.
struct Command {
    bool requested = false;         // DRQ for the packet came
    uint8_t request_reason = 0;
    bytes in;                       // data read (an odd block's pad byte left out)
    bytes pads;                     // the pad byte of each odd data-in block
    std::vector<uint16_t> blocks;   // byte count of each data block
    std::vector<uint8_t> reasons;   // interrupt reason of each data block
    bool ended = false;             // a status without DRQ and BSY came
    uint8_t status = 0, error = 0, reason = 0;
    uint32_t interrupts = 0;
    sim_time data_done_at = 0;      // after the last data word
    sim_time ended_at = 0;
};

Packet inquiry_packet(uint8_t alloc = 38)
{
    return {0x12, 0, 0, 0, alloc, 0, 0, 0, 0, 0, 0, 0};
}

Packet mode_sense_packet(uint8_t page = 0xAA, uint16_t alloc = 24)
{
    return {0x5A, 0, page, 0, 0, 0, 0, (uint8_t)(alloc >> 8), (uint8_t)alloc, 0, 0, 0};
}

Packet bank_packet(uint8_t bank, uint16_t sum)
{
    return {0x55, 0, 0x2B, 'Q', 'E', 'V', bank, 0xA0, 0x00, (uint8_t)(sum >> 8), (uint8_t)sum, 0};
}

// Byte count limit, Drive Select, PACKET; then the packet once DRQ shows.
void send_packet(uint8_t pos, const Packet &packet, uint16_t limit, Command &c)
{
    uint16_t base = base_of(pos);
    plat_outb((uint16_t)(base + 6), select_of(pos));
    plat_outb((uint16_t)(base + 4), (uint8_t)limit);
    plat_outb((uint16_t)(base + 5), (uint8_t)(limit >> 8));
    plat_outb((uint16_t)(base + 7), 0xA0);
    c.requested = wait_status(pos, BSY | DRQ, DRQ, 1 * SIM_S);
    if (!c.requested)
        return;
    c.request_reason = plat_inb((uint16_t)(base + 2));
    for (uint8_t k = 0; k < 6; ++k)
        plat_outw(base, (uint16_t)(packet[2 * k] | packet[2 * k + 1] << 8));
}

// The data and completion phases: each ends BSY; Status (read, so clearing the
// interrupt) with DRQ announces a block, without DRQ the completion. A DRQ with
// CoD set stops the host.
void run_phases(uint8_t pos, Command &c, const bytes &out, sim_time phase_limit)
{
    uint16_t base = base_of(pos);
    size_t out_pos = 0;
    for (uint32_t phase = 0; phase < 1000; ++phase) {
        if (!wait_status(pos, BSY, 0, phase_limit))
            return;
        uint8_t status = plat_inb((uint16_t)(base + 7));
        uint8_t reason = plat_inb((uint16_t)(base + 2));
        if (!(status & DRQ)) {
            c.ended = true;
            c.status = status;
            c.reason = reason;
            c.error = plat_inb((uint16_t)(base + 1));
            c.ended_at = sim_now();
            return;
        }
        if (reason & 0x01)
            return;                                     // DRQ for a packet: no data phase
        uint16_t n = (uint16_t)(plat_inb((uint16_t)(base + 5)) << 8 | plat_inb((uint16_t)(base + 4)));
        c.blocks.push_back(n);
        c.reasons.push_back(reason);
        // ceil(n / 2) words; an odd block's last word carries one byte and a pad.
        for (uint16_t w = 0; w < (n + 1) / 2; ++w) {
            bool pad = 2 * w + 1 == n;
            if (reason & 0x02) {
                uint16_t v = plat_inw(base);
                c.in.push_back((uint8_t)v);
                if (pad)
                    c.pads.push_back((uint8_t)(v >> 8));
                else
                    c.in.push_back((uint8_t)(v >> 8));
            } else {
                uint8_t lo = out_pos < out.size() ? out[out_pos] : 0;
                uint8_t hi = !pad && out_pos + 1 < out.size() ? out[out_pos + 1] : 0;
                plat_outw(base, (uint16_t)(lo | hi << 8));
                out_pos += pad ? 1 : 2;
            }
        }
        c.data_done_at = sim_now();
    }
}

Command run(uint8_t pos, const Packet &packet, uint16_t limit, const bytes &out = {},
            sim_time phase_limit = 5 * SIM_S)
{
    Command c;
    uint32_t before = sim_interrupts_taken(vector_of(pos));
    send_packet(pos, packet, limit, c);
    if (c.requested)
        run_phases(pos, c, out, phase_limit);
    c.interrupts = sim_interrupts_taken(vector_of(pos)) - before;
    return c;
}

uint8_t sense_key(const Command &c)
{
    return (uint8_t)(c.error >> 4);
}

std::string text(const bytes &b, size_t at, size_t len)
{
    return std::string(b.begin() + (long)at, b.begin() + (long)(at + len));
}

// A firmware image with every byte value in play.
bytes sample_firmware()
{
    bytes fw(SIM_FLASH_SIZE);
    uint32_t x = 12345;
    for (uint8_t &b : fw) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return fw;
}

uint16_t sum_of(const bytes &b, size_t from, size_t len, uint16_t sum)
{
    for (size_t i = from; i < from + len; ++i)
        sum = (uint16_t)(sum + b[i]);
    return sum;
}

// The 40,960 bytes offered with bank `part` (0..6): bank 6 has 16,384 bytes of
// firmware, then the tail of bank 5 as the program leaves it in its buffer.
bytes bank_data(const bytes &fw, uint8_t part)
{
    bytes data(fw.begin() + part * 40960L, fw.begin() + part * 40960L + (part < 6 ? 40960 : 16384));
    if (part == 6)
        data.insert(data.end(), fw.begin() + 5 * 40960L + 16384, fw.begin() + 6 * 40960L);
    return data;
}

SimDriveConfig drive(SimDriveKind kind)
{
    return sim_drive_defaults(kind);
}

class IdeSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimMachineConfig machine = sim_default_machine();
        sim_reset(&machine);
    }

    void attach(uint8_t pos, const SimDriveConfig &cfg) { sim_attach_drive(pos, cfg); }
    void attach(uint8_t pos, SimDriveKind kind) { sim_attach_drive(pos, drive(kind)); }
    void configure(const char *text)
    {
        char err[200] = "";
        ASSERT_EQ(sim_ide_configure(text, err, sizeof err), 1) << err;
    }

    // Sends the whole firmware as the program does; returns the last command.
    Command upgrade(uint8_t pos, const bytes &fw, std::vector<Command> *all = nullptr)
    {
        uint16_t sum = 0;
        Command c;
        for (uint8_t part = 0; part < 7; ++part) {
            sum = sum_of(fw, part * 40960u, part < 6 ? 40960 : 16384, sum);
            c = run(pos, bank_packet(part < 6 ? part : 255, sum), 40960, bank_data(fw, part),
                    70 * SIM_S);
            if (all)
                all->push_back(c);
            if (!c.ended || c.status & CHECK)
                break;
        }
        return c;
    }

    std::vector<int> banks_logged(uint8_t pos)
    {
        std::vector<int> banks;
        for (uint16_t i = 0; i < sim_drive_log_count(pos); ++i) {
            const SimCommandRecord *r = sim_drive_log(pos, i);
            if (r->command == 0xA0 && r->packet[0] == 0x55)
                banks.push_back(r->packet[6]);
        }
        return banks;
    }
};

// ---- the bus ------------------------------------------------------------------------------

TEST_F(IdeSimTest, EmptyChannelsFloatAndAnAbsentDeviceReadsZero)
{
    struct Case {
        const char *drives;
        uint8_t pos;       // the position probed
        uint8_t expect;    // every register of it
    };
    const Case cases[] = {
        {"", 0, 0xFF},        {"", 3, 0xFF},          {"0=cdrw", 1, 0x00},
        {"0=cdrw", 2, 0xFF},  {"1=cdrom", 0, 0x00},   {"3=disk", 2, 0x00},
        {"2=cdrw", 1, 0xFF},
    };
    for (const Case &c : cases) {
        SetUp();
        configure(c.drives);
        uint16_t base = base_of(c.pos);
        plat_outb((uint16_t)(base + 6), select_of(c.pos));
        for (uint16_t reg = 1; reg < 8; ++reg)
            EXPECT_EQ(plat_inb((uint16_t)(base + reg)), c.expect) << c.drives << " reg " << reg;
        EXPECT_EQ(plat_inb(alt_of(c.pos)), c.expect) << c.drives;
        EXPECT_EQ(plat_inw(base), c.expect ? 0xFFFF : 0x0000) << c.drives;
        plat_outb((uint16_t)(base + 7), 0x08);       // a command to nobody changes nothing
        plat_delay_ms(100);
        EXPECT_EQ(plat_inb((uint16_t)(base + 7)), c.expect) << c.drives;
    }
}

TEST_F(IdeSimTest, DriveSelectPicksTheDeviceThatAnswers)
{
    configure("2=disk;3=cdrw");
    plat_outb(0x176, 0xA0);
    EXPECT_EQ(plat_inb(0x177), 0x50);                  // the disk: DRDY, DSC
    EXPECT_EQ(plat_inb(0x175), 0x00);
    plat_outb(0x176, 0xB0);
    EXPECT_EQ(plat_inb(0x177), 0x00);                  // the ATAPI drive after power-on
    EXPECT_EQ(plat_inb(0x175), 0xEB);
    EXPECT_EQ(plat_inb(0x174), 0x14);
    EXPECT_EQ(plat_inb(0x176), 0xB0);
}

// ---- DEVICE RESET ---------------------------------------------------------------------------

TEST_F(IdeSimTest, DeviceResetLeavesTheAtapiSignatureWithoutAnInterrupt)
{
    for (uint8_t pos = 0; pos < 4; ++pos) {
        SetUp();
        attach(pos, pos % 2 ? SIM_CDROM : SIM_CDRW);
        uint16_t base = base_of(pos);
        plat_outb((uint16_t)(base + 4), 0x00);         // wipe the power-on signature
        plat_outb((uint16_t)(base + 5), 0x00);
        plat_outb((uint16_t)(base + 6), select_of(pos));
        plat_outb((uint16_t)(base + 7), 0x08);
        EXPECT_EQ(plat_inb((uint16_t)(base + 5)), BSY) << "busy: the register reads as Status";
        ASSERT_TRUE(wait_status(pos, BSY, 0, 100 * SIM_MS)) << (int)pos;
        EXPECT_EQ(plat_inb((uint16_t)(base + 5)), 0xEB);
        EXPECT_EQ(plat_inb((uint16_t)(base + 4)), 0x14);
        EXPECT_EQ(plat_inb((uint16_t)(base + 2)), 1);
        EXPECT_EQ(plat_inb((uint16_t)(base + 3)), 1);
        EXPECT_EQ(plat_inb((uint16_t)(base + 1)), 1);
        EXPECT_EQ(plat_inb((uint16_t)(base + 7)), 0x00);
        EXPECT_EQ(sim_interrupts_taken(vector_of(pos)), 0u);
        EXPECT_FALSE(sim_ide_intrq(pos / 2));
        EXPECT_EQ(sim_drive_log(pos, 0)->command, 0x08);
    }
}

TEST_F(IdeSimTest, DiskAbortsDeviceResetAndNeverShowsTheSignature)
{
    attach(0, SIM_DISK);
    plat_outb(0x1F6, 0xA0);
    plat_outb(0x1F7, 0x08);
    plat_delay_ms(3000);
    EXPECT_EQ(plat_inb(0x1F5), 0x00);
    EXPECT_EQ(plat_inb(0x1F4), 0x00);
    EXPECT_EQ(plat_inb(0x1F7), 0x51);
    EXPECT_EQ(plat_inb(0x1F1), 0x04);
    EXPECT_EQ(sim_interrupts_taken(0x76), 0u);

    Command c = run(0, inquiry_packet(), 38);           // PACKET is aborted, with an interrupt
    EXPECT_FALSE(c.requested);
    EXPECT_EQ(plat_inb(0x1F7), 0x51);
    EXPECT_EQ(sim_interrupts_taken(0x76), 1u);
}

// ---- status, interrupt line, BSY --------------------------------------------------------------

TEST_F(IdeSimTest, StatusReadClearsTheInterruptAlternateStatusDoesNot)
{
    configure("0=cdrw;1=cdrom");
    Command c;
    send_packet(0, inquiry_packet(), 38, c);
    ASSERT_TRUE(wait_status(0, BSY | DRQ, DRQ, 1 * SIM_S));
    EXPECT_TRUE(sim_ide_intrq(0)) << "the data block is announced";
    EXPECT_EQ(sim_interrupts_taken(0x76), 1u);
    plat_inb(0x3F6);
    EXPECT_TRUE(sim_ide_intrq(0));

    plat_outb(0x3F6, 0x02);                             // nIEN
    EXPECT_FALSE(sim_ide_intrq(0));
    plat_outb(0x3F6, 0x00);
    EXPECT_TRUE(sim_ide_intrq(0));
    plat_inb(0x3F6);                                    // the CPU takes it at its next access
    EXPECT_EQ(sim_interrupts_taken(0x76), 2u) << "a new edge reaches the controller";

    plat_outb(0x1F6, 0xB0);                             // the slave does not drive it
    EXPECT_FALSE(sim_ide_intrq(0));
    plat_outb(0x1F6, 0xA0);
    EXPECT_TRUE(sim_ide_intrq(0));

    EXPECT_EQ(plat_inb(0x1F7), DRDY | DRQ);
    EXPECT_FALSE(sim_ide_intrq(0));
}

TEST_F(IdeSimTest, WhileBusyEveryRegisterReadsAsStatus)
{
    SimDriveConfig cfg = drive(SIM_CDRW);
    cfg.fault = SIM_FAULT_BSY;
    cfg.fault_at = 0x12;
    attach(0, cfg);
    Command c;
    send_packet(0, inquiry_packet(), 38, c);
    ASSERT_TRUE(c.requested);
    plat_delay_ms(10000);
    for (uint16_t port = 0x1F1; port <= 0x1F7; ++port)
        EXPECT_EQ(plat_inb(port) & BSY, BSY) << std::hex << port;
    EXPECT_EQ(plat_inb(0x3F6) & BSY, BSY);

    Command again;                                      // commands are ignored while busy
    send_packet(0, mode_sense_packet(), 24, again);
    EXPECT_FALSE(again.requested);
    EXPECT_EQ(sim_drive_log_count(0), 1);

    plat_outb(0x1F7, 0x08);                             // DEVICE RESET still gets through
    ASSERT_TRUE(wait_status(0, BSY, 0, 100 * SIM_MS));
    EXPECT_EQ(plat_inb(0x1F5), 0xEB);
    EXPECT_TRUE(run(0, mode_sense_packet(), 24).ended);
}

// ---- packet commands ------------------------------------------------------------------------------

TEST_F(IdeSimTest, InquiryData)
{
    struct Case {
        SimDriveKind kind;
        const char *product;
        const char *rev;
        const char *label;    // bytes 8 to 35
    };
    const Case cases[] = {
        {SIM_CDRW, nullptr, nullptr, "ATAPI   CD-R/RW RW8040A RW10"},
        {SIM_CDRW, "CD-R/RW X", "RW2a", "ATAPI   CD-R/RW X       RW2a"},
        {SIM_CDROM, nullptr, nullptr, "GENERIC CD-ROM 52X      1.00"},
    };
    for (const Case &k : cases) {
        SetUp();
        SimDriveConfig cfg = drive(k.kind);
        if (k.product)
            snprintf(cfg.product, sizeof cfg.product, "%s", k.product);
        if (k.rev)
            snprintf(cfg.revision, sizeof cfg.revision, "%s", k.rev);
        attach(2, cfg);
        Command c = run(2, inquiry_packet(), 38);
        ASSERT_TRUE(c.ended) << k.label;
        ASSERT_EQ(c.in.size(), 38u);
        EXPECT_EQ(c.in[0], 0x05);
        EXPECT_EQ(c.in[1] & 0x80, 0x80) << "removable";
        EXPECT_EQ(c.in[4], 33);
        EXPECT_EQ(text(c.in, 8, 28), k.label);
        EXPECT_EQ(c.in[36], 0);
        EXPECT_EQ(c.in[37], 0);
    }
}

// How much arrives in how many blocks: the drive holds `inq` bytes, delivers no
// more than asked, and splits by the byte count limit (an odd one rounded down
// unless the rest fits) or by its own block size.
TEST_F(IdeSimTest, InquiryLengthsAndBlocks)
{
    struct Case {
        uint8_t inq;
        uint8_t alloc;
        uint16_t limit;
        uint16_t inblock;
        std::vector<uint16_t> blocks;
    };
    const Case cases[] = {
        {38, 38, 38, 0, {38}},        {36, 38, 38, 0, {36}},        {37, 38, 38, 0, {37}},
        {38, 36, 38, 0, {36}},        {38, 38, 16, 0, {16, 16, 6}}, {38, 38, 15, 0, {14, 14, 10}},
        {38, 38, 0, 0, {38}},         {38, 38, 38, 7, {7, 7, 7, 7, 7, 3}},
        {96, 96, 0x1000, 0, {96}},
    };
    for (const Case &k : cases) {
        SetUp();
        SimDriveConfig cfg = drive(SIM_CDRW);
        cfg.inq = k.inq;
        cfg.inblock = k.inblock;
        attach(0, cfg);
        Command c = run(0, inquiry_packet(k.alloc), k.limit);
        std::string id = "inq " + std::to_string(k.inq) + " alloc " + std::to_string(k.alloc) +
                         " limit " + std::to_string(k.limit) + " block " + std::to_string(k.inblock);
        ASSERT_TRUE(c.ended) << id;
        EXPECT_EQ(c.blocks, k.blocks) << id;
        EXPECT_EQ(c.status, DRDY) << id;
        EXPECT_EQ(c.reason, 3) << id;
        EXPECT_EQ(c.interrupts, k.blocks.size() + 1) << id;
        for (uint8_t r : c.reasons)
            EXPECT_EQ(r, 2) << id;
        uint32_t counted = 0;
        for (uint16_t n : k.blocks)
            counted += n;
        EXPECT_EQ(sim_drive_log(0, 0)->bytes, counted) << id;
    }
}

// A block of odd length n takes ceil(n / 2) words; the last word's second byte is
// a pad that reads zero, and the next block starts with the drive's next byte.
TEST_F(IdeSimTest, OddBlocksEndWithAPadByte)
{
    SimDriveConfig cfg = drive(SIM_CDRW);
    cfg.inblock = 9;
    attach(0, cfg);
    Command c = run(0, inquiry_packet(), 38);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.blocks, (std::vector<uint16_t>{9, 9, 9, 9, 2}));
    EXPECT_EQ(c.pads, (bytes{0, 0, 0, 0}));
    ASSERT_EQ(c.in.size(), 38u);
    EXPECT_EQ(text(c.in, 8, 24), "ATAPI   CD-R/RW RW8040A ");
    EXPECT_EQ(sim_drive_log(0, 0)->bytes, 38u);
}

// The drive counts the words that cross the bus: a host that moves only the whole
// words of an odd block (one short) finds DRQ still set and the drive waiting;
// the missing word ends the block.
TEST_F(IdeSimTest, AnOddBlockWaitsForItsLastWord)
{
    for (bool in : {true, false}) {
        SetUp();
        SimDriveConfig cfg = drive(SIM_CDRW);
        cfg.inblock = 9;
        cfg.block = 9;
        cfg.modesel = 9;
        attach(0, cfg);
        Command c;
        Packet packet = in ? inquiry_packet(9) : Packet{0x55, 0, 0x2A, 0, 0, 0, 0, 0, 9, 0, 0, 0};
        send_packet(0, packet, 40960, c);
        ASSERT_TRUE(wait_status(0, BSY | DRQ, DRQ, 1 * SIM_S)) << in;
        ASSERT_EQ(plat_inb(0x1F4), 9) << in;
        for (int w = 0; w < 4; ++w)
            in ? (void)plat_inw(0x1F0) : plat_outw(0x1F0, 0x4141);
        for (int poll = 0; poll < 50; ++poll)
            plat_delay_ms(1);
        EXPECT_EQ(plat_inb(0x3F6) & (BSY | DRQ), DRQ) << in;
        EXPECT_EQ(plat_inb(0x1F2), in ? 2 : 0) << in;
        EXPECT_FALSE(sim_drive_log(0, 0)->ended) << in;
        uint16_t last = in ? plat_inw(0x1F0) : (plat_outw(0x1F0, 0x4242), 0);
        if (in)
            EXPECT_EQ(last, 'A') << "byte 8 of the data, then a zero pad";
        ASSERT_TRUE(wait_status(0, BSY, 0, 1 * SIM_S)) << in;
        EXPECT_EQ(plat_inb(0x3F6) & DRQ, 0) << in;
        EXPECT_TRUE(sim_drive_log(0, 0)->ended) << in;
        EXPECT_EQ(sim_drive_log(0, 0)->bytes, 9u) << in;
    }
}

TEST_F(IdeSimTest, ModeSenseAndTheOtherCommands)
{
    attach(1, SIM_CDRW);
    Command c = run(1, mode_sense_packet(), 24);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.status, DRDY);
    ASSERT_EQ(c.in.size(), 24u);
    EXPECT_EQ(c.in[8], 0x2A);
    EXPECT_EQ(run(1, mode_sense_packet(0x2A, 200), 200).in.size(), 30u);

    struct Case {
        Packet packet;
        uint8_t status;
        uint8_t sense;
    };
    const Case cases[] = {
        {mode_sense_packet(0x81), DRDY | CHECK, 5},         // no such page
        {{0x00}, DRDY, 0},                                   // TEST UNIT READY
        {{0x1B, 0, 0, 0, 0x02}, DRDY, 0},                    // START STOP UNIT
        {{0x28}, DRDY | CHECK, 5},                           // READ (10): not modelled
        {{0x01}, DRDY | CHECK, 5},
    };
    for (const Case &k : cases) {
        Command r = run(1, k.packet, 0);
        ASSERT_TRUE(r.ended) << std::hex << (int)k.packet[0];
        EXPECT_EQ(r.status, k.status) << std::hex << (int)k.packet[0];
        EXPECT_EQ(sense_key(r), k.sense) << std::hex << (int)k.packet[0];
        EXPECT_EQ(r.reason, 3);
        Command sense = run(1, {0x03, 0, 0, 0, 18}, 18);
        ASSERT_EQ(sense.in.size(), 18u);
        EXPECT_EQ(sense.in[2], k.sense) << "REQUEST SENSE tells the last command's key";
    }
    EXPECT_EQ(sim_drive_packet_count(1, 0x5A), 3);
    EXPECT_EQ(sim_drive_packet_count(1, 0x03), 5);
}

TEST_F(IdeSimTest, PacketRequestInterruptOnlyWithPktirq)
{
    for (bool pktirq : {false, true}) {
        SetUp();
        SimDriveConfig cfg = drive(SIM_CDRW);
        cfg.pktirq = pktirq;
        attach(0, cfg);
        Command c;
        send_packet(0, inquiry_packet(), 38, c);
        ASSERT_TRUE(c.requested);
        EXPECT_EQ(c.request_reason, 1);
        EXPECT_EQ(sim_ide_intrq(0), pktirq);
        EXPECT_EQ(sim_interrupts_taken(0x76), pktirq ? 1u : 0u);
    }
}

// ---- the upgrade --------------------------------------------------------------------------------

TEST_F(IdeSimTest, UpgradeKeepsBanksChecksAndFlashes)
{
    attach(2, SIM_CDRW);
    bytes fw = sample_firmware();
    std::vector<Command> sent;
    Command last = upgrade(2, fw, &sent);
    ASSERT_EQ(sent.size(), 7u);
    for (const Command &c : sent) {
        EXPECT_EQ(c.blocks, (std::vector<uint16_t>{8192, 8192, 8192, 8192, 8192}));
        EXPECT_EQ(c.reasons, (std::vector<uint8_t>{0, 0, 0, 0, 0}));
        EXPECT_EQ(c.interrupts, 6u);
        EXPECT_EQ(c.status, DRDY);
        EXPECT_EQ(c.reason, 3);
    }
    sim_time flash = last.ended_at - last.data_done_at;
    EXPECT_GE(flash, 30 * SIM_S);
    EXPECT_LT(flash, 31 * SIM_S);
    EXPECT_LT(sent[0].ended_at - sent[0].data_done_at, 100 * SIM_MS);
    ASSERT_TRUE(sim_drive_flashed(2));
    EXPECT_EQ(memcmp(sim_drive_flash(2), fw.data(), fw.size()), 0);
    EXPECT_EQ(banks_logged(2), (std::vector<int>{0, 1, 2, 3, 4, 5, 255}));
    EXPECT_EQ(sim_drive_flash(0), nullptr);
}

// The drive's own sizes: blocks of its choosing, and how much of a bank it takes.
// A bank taken short leaves a firmware that does not add up; odd blocks moved as
// whole words and a pad fill the flash exactly.
TEST_F(IdeSimTest, UpgradeBlocksAndTake)
{
    struct Case {
        uint16_t block;
        uint16_t take;
        std::vector<uint16_t> bank0_blocks;
        bool flashed;
    };
    const Case cases[] = {
        {40960, 40960, {40960}, true},
        {4096, 40960, std::vector<uint16_t>(10, 4096), true},
        {16384, 40960, {16384, 16384, 8192}, true},
        {8192, 16384, {8192, 8192}, false},
        {8191, 40960, {8191, 8191, 8191, 8191, 8191, 5}, true},
    };
    bytes fw = sample_firmware();
    for (const Case &k : cases) {
        SetUp();
        SimDriveConfig cfg = drive(SIM_CDRW);
        cfg.block = k.block;
        cfg.take = k.take;
        attach(0, cfg);
        std::vector<Command> sent;
        Command last = upgrade(0, fw, &sent);
        std::string id = "block " + std::to_string(k.block) + " take " + std::to_string(k.take);
        EXPECT_EQ(sent[0].blocks, k.bank0_blocks) << id;
        EXPECT_EQ(sent[0].status, DRDY) << id;
        EXPECT_EQ(sent.size(), 7u) << id;
        EXPECT_EQ(sim_drive_flashed(0), k.flashed) << id;
        EXPECT_EQ(last.status, k.flashed ? DRDY : DRDY | CHECK) << id;
        EXPECT_EQ(sense_key(last), k.flashed ? 0 : 2) << id;
        if (k.flashed)
            EXPECT_EQ(memcmp(sim_drive_flash(0), fw.data(), fw.size()), 0) << id;
    }
}

// Refusals: which bank, with which sense key, after how much data.
TEST_F(IdeSimTest, UpgradeRefusals)
{
    struct Case {
        const char *drive;              // RWFLASH_SIM text for position 0
        std::vector<int> banks;         // sent in this order, with right running sums
        int corrupt;                    // bank index whose checksum is off by one, or -1
        uint8_t sense;                  // of the last command
        bool data_taken;                // the last command took its data first
        sim_time at_least;              // from its data to its end
    };
    const Case cases[] = {
        {"0=cdrw", {0, 1, 2, 3, 4, 5, 255}, 6, 2, true, 0},
        {"0=cdrw", {0, 1, 3}, -1, 2, false, 0},
        {"0=cdrw", {0, 1, 2, 3, 4, 255}, -1, 2, false, 0},
        {"0=cdrw", {255}, -1, 2, false, 0},
        {"0=cdrw,fail=3:2", {0, 1, 2, 3}, -1, 2, true, 0},
        {"0=cdrw,fail=0:7", {0}, -1, 7, true, 0},
        {"0=cdrw,fail=255:3", {0, 1, 2, 3, 4, 5, 255}, -1, 3, true, 0},
        {"0=cdrw,fault=flash", {0, 1, 2, 3, 4, 5, 255}, -1, 3, true, 30 * SIM_S},
        {"0=cdrom", {0}, -1, 5, false, 0},
    };
    bytes fw = sample_firmware();
    for (const Case &k : cases) {
        SetUp();
        configure(k.drive);
        Command c;
        uint16_t sum = 0;
        for (size_t i = 0; i < k.banks.size(); ++i) {
            uint8_t part = k.banks[i] == 255 ? 6 : (uint8_t)k.banks[i];
            sum = sum_of(fw, part * 40960u, part < 6 ? 40960 : 16384, sum);
            uint16_t told = (int)i == k.corrupt ? (uint16_t)(sum + 1) : sum;
            c = run(0, bank_packet((uint8_t)k.banks[i], told), 40960, bank_data(fw, part), 70 * SIM_S);
            ASSERT_TRUE(c.ended) << k.drive;
            if (i + 1 < k.banks.size()) {
                ASSERT_EQ(c.status, DRDY) << k.drive << " bank " << k.banks[i];
            }
        }
        EXPECT_EQ(c.status, DRDY | CHECK) << k.drive;
        EXPECT_EQ(sense_key(c), k.sense) << k.drive;
        EXPECT_EQ(c.reason, 3) << k.drive;
        EXPECT_EQ(c.blocks.empty(), !k.data_taken) << k.drive;
        if (k.data_taken) {
            EXPECT_GE(c.ended_at - c.data_done_at, k.at_least) << k.drive;
        }
        EXPECT_FALSE(sim_drive_flashed(0)) << k.drive;
    }
}

TEST_F(IdeSimTest, UpgradeCommandMustCarryTheSignatureAndLength)
{
    attach(0, SIM_CDRW);
    Packet wrong_signature = bank_packet(0, 0);
    wrong_signature[4] ^= 0x20;
    Packet wrong_length = bank_packet(0, 0);
    wrong_length[8] = 0x01;
    for (const Packet &p : {wrong_signature, wrong_length}) {
        Command c = run(0, p, 40960, bytes(40960));
        ASSERT_TRUE(c.ended);
        EXPECT_EQ(sense_key(c), 5);
        EXPECT_TRUE(c.blocks.empty());
    }
}

TEST_F(IdeSimTest, FlashTimeIsTheDrives)
{
    configure("0=cdrw,flash=60");
    Command last = upgrade(0, sample_firmware());
    ASSERT_TRUE(last.ended);
    EXPECT_GE(last.ended_at - last.data_done_at, 60 * SIM_S);
    EXPECT_TRUE(sim_drive_flashed(0));
}

TEST_F(IdeSimTest, ANewUpgradeStartsOverAtBankZero)
{
    attach(0, SIM_CDRW);
    bytes fw = sample_firmware();
    uint16_t sum = sum_of(fw, 0, 40960, 0);
    EXPECT_EQ(run(0, bank_packet(0, sum), 40960, bank_data(fw, 0)).status, DRDY);
    EXPECT_EQ(run(0, bank_packet(1, 0), 40960, bank_data(fw, 1)).status, DRDY);
    EXPECT_EQ(upgrade(0, fw).status, DRDY);
    EXPECT_TRUE(sim_drive_flashed(0));
}

// ---- faults -----------------------------------------------------------------------------------------

struct FaultCase {
    const char *drive;
    uint8_t pos;
    Packet packet;
    uint16_t limit;
    // What the host sees.
    bool ended;
    std::vector<uint16_t> blocks;
    uint8_t status;          // at the end, or Alternate Status 10 s on when it never ends
    uint8_t reason;          // at the end (or while stuck)
    uint32_t interrupts;
};

void PrintTo(const FaultCase &k, std::ostream *os)
{
    *os << "\"" << k.drive << "\" opcode " << std::hex << (int)k.packet[0];
}

class IdeFaultTest : public IdeSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IdeFaultTest, HostSees)
{
    const FaultCase &k = GetParam();
    configure(k.drive);
    Command c = run(k.pos, k.packet, k.limit, bytes(49152, 0x5A), 10 * SIM_S);
    EXPECT_TRUE(c.requested);
    EXPECT_EQ(c.ended, k.ended);
    EXPECT_EQ(c.blocks, k.blocks);
    EXPECT_EQ(c.interrupts, k.interrupts);
    if (c.ended) {
        EXPECT_EQ(c.status, k.status);
        EXPECT_EQ(c.reason, k.reason);
    } else {
        plat_delay_ms(10000);
        EXPECT_EQ(plat_inb(alt_of(k.pos)), k.status);
        EXPECT_EQ(plat_inb((uint16_t)(base_of(k.pos) + 2)) & ~BSY, k.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IdeFaultTest,
    ::testing::Values(
        // Stuck BSY after the packet: no data, no interrupt.
        FaultCase{"0=cdrw,fault=bsy,at=12", 0, inquiry_packet(), 38, false, {}, BSY, 0x00, 0},
        // The fault strikes only at its operation code.
        FaultCase{"0=cdrw,fault=bsy,at=12", 0, mode_sense_packet(), 24, true, {24}, DRDY, 3, 2},
        // DRQ stays set with the packet's reason, nothing more happens.
        FaultCase{"1=cdrom,fault=drq,at=5a", 1, mode_sense_packet(), 24, false, {}, DRQ, 1, 0},
        // Data moved, then busy for good.
        FaultCase{"2=cdrw,fault=nocomplete,at=12", 2, inquiry_packet(), 38, false, {38}, BSY | DRDY,
                  0x40, 1},
        // Completion without its interrupt.
        FaultCase{"3=cdrw,fault=noint,at=12", 3, inquiry_packet(), 38, true, {38}, DRDY, 3, 1},
        // REL set in every reason after the packet.
        FaultCase{"0=cdrw,fault=reason,at=12", 0, inquiry_packet(), 38, true, {38}, DRDY, 7, 2},
        // An interrupt with nothing to announce as the packet is taken; this host
        // reads Status only once BSY is gone, so it merges with the block's.
        FaultCase{"0=cdrw,fault=spurious,at=12", 0, inquiry_packet(), 38, true, {38}, DRDY, 3, 2},
        // Past the byte count limit and past any 40,960-byte buffer, either way.
        FaultCase{"0=cdrw,fault=oversize,at=12", 0, inquiry_packet(), 38, true, {49152}, DRDY, 3, 2},
        FaultCase{"0=cdrw,fault=oversize", 0, bank_packet(0, 0), 40960, true,
                  {8192, 8192, 8192, 8192, 8192, 8192}, DRDY, 3, 7},
        FaultCase{"0=cdrw,fault=oversize,block=49152", 0, bank_packet(0, 0), 40960, true, {49152},
                  DRDY, 3, 2}));

TEST_F(IdeSimTest, SpuriousInterruptComesWhileBusy)
{
    configure("0=cdrw,fault=spurious,at=12");
    Command c;
    send_packet(0, inquiry_packet(), 38, c);
    EXPECT_TRUE(sim_ide_intrq(0));
    EXPECT_EQ(plat_inb(0x3F6) & (BSY | DRQ), BSY);
}

TEST_F(IdeSimTest, OversizeDataInIsTheReplyThenFiller)
{
    configure("0=cdrw,fault=oversize,at=12");
    Command c = run(0, inquiry_packet(), 38);
    ASSERT_EQ(c.in.size(), 49152u);
    EXPECT_EQ(text(c.in, 8, 8), "ATAPI   ");
    EXPECT_EQ(c.in[1000], (uint8_t)1000);
}

TEST_F(IdeSimTest, StuckDrqClearsWithDeviceReset)
{
    configure("0=cdrw,fault=drq,at=12");
    Command c = run(0, inquiry_packet(), 38, {}, 1 * SIM_S);
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(plat_inb(0x1F7) & DRQ, DRQ);
    plat_outw(0x1F0, 0x1234);                           // words are lost on a stuck drive
    EXPECT_EQ(plat_inb(0x1F7) & DRQ, DRQ);
    plat_outb(0x1F7, 0x08);
    ASSERT_TRUE(wait_status(0, BSY, 0, 100 * SIM_MS));
    EXPECT_EQ(plat_inb(0x1F7), 0x00);
    EXPECT_TRUE(run(0, mode_sense_packet(), 24).ended);
}

// ---- the machine --------------------------------------------------------------------------------

TEST_F(IdeSimTest, MachineResetRemovesTheDrives)
{
    configure("0=cdrw;2=cdrw");
    upgrade(0, sample_firmware());
    SimMachineConfig machine = sim_default_machine();
    sim_reset(&machine);
    EXPECT_EQ(plat_inb(0x1F7), 0xFF);
    attach(1, SIM_CDROM);                               // maps the primary channel again
    plat_outb(0x1F6, 0xA0);
    EXPECT_EQ(plat_inb(0x1F7), 0x00) << "the master is gone";
    EXPECT_EQ(plat_inb(0x1F5), 0x00);
    EXPECT_EQ(sim_drive_log_count(0), 0);
    EXPECT_FALSE(sim_drive_flashed(0));
    EXPECT_EQ(plat_inb(0x177), 0xFF);
}

// ---- RWFLASH_SIM ----------------------------------------------------------------------------------

TEST_F(IdeSimTest, ConfigurationText)
{
    struct Case {
        const char *text;
        const char *error;     // part of the message; null: valid
    };
    const Case cases[] = {
        {"", nullptr},
        {"2=cdrw", nullptr},
        {"0=cdrw;1=cdrom;2=disk;3=cdrw", nullptr},
        {"3=cdrw,rev=RW11,product=CD-R/RW X 2,vendor=ATAPI,inq=37,pktirq=1", nullptr},
        {"0=cdrw,fail=255:3,flash=60,block=4097,take=0,inblock=7", nullptr},
        {"0=cdrw,fault=oversize,at=5A", nullptr},
        {"1=cdrom,fault=drq,at=12", nullptr},
        {"4=cdrw", "position 4 is not 0 to 3"},
        {"x=cdrw", "position x is not 0 to 3"},
        {"00=cdrw", "position 00 is not 0 to 3"},
        {"0=floppy", "kind floppy is not cdrw, cdrom or disk"},
        {"0cdrw", "\"0cdrw\": expected POS=KIND"},
        {"0=cdrw;0=cdrom", "position 0 is given twice"},
        {"0=cdrw;", "empty entry"},
        {";0=cdrw", "empty entry"},
        {"0=cdrw;;1=cdrw", "empty entry"},
        {"0=cdrw,", "\"\" in \"0=cdrw,\": expected KEY=VALUE"},
        {"0=cdrw,rev", "\"rev\" in \"0=cdrw,rev\": expected KEY=VALUE"},
        {"0=cdrw,rev=RW1", "\"rev=RW1\" in \"0=cdrw,rev=RW1\": rev takes 4 printable characters"},
        {"0=cdrw,rev=RW100", "rev takes 4"},
        {"0=cdrw,product=CD-R/RW 1234567890", "product takes 1 to 16"},
        {"0=cdrw,vendor=", "vendor takes 1 to 8"},
        {"0=cdrw,inq=0", "inq takes a byte count from 1 to 255"},
        {"0=cdrw,inq=256", "inq takes"},
        {"0=cdrw,inq=3x", "inq takes"},
        {"0=cdrw,pktirq=2", "pktirq takes 0 or 1"},
        {"0=cdrw,fail=6:2", "\"fail=6:2\" in \"0=cdrw,fail=6:2\": fail takes BANK:SENSEKEY"},
        {"0=cdrw,fail=254:2", "fail takes"},
        {"0=cdrw,fail=3", "fail takes"},
        {"0=cdrw,fail=3:0", "fail takes"},
        {"0=cdrw,fail=3:16", "fail takes"},
        {"0=cdrw,flash=3601", "flash takes seconds"},
        {"0=cdrw,block=1", "block takes a byte count from 2"},
        {"0=cdrw,block=65535", "block takes"},
        {"0=cdrw,take=40961", "take takes a byte count from 0 to 40960"},
        {"0=cdrw,fault=hang", "fault takes bsy, drq"},
        {"0=cdrw,at=123", "at takes an operation code"},
        {"0=cdrw,at=G0", "at takes"},
        {"0=cdrw,speed=4", "\"speed=4\" in \"0=cdrw,speed=4\": unknown key speed"},
        {"0=cdrom,fail=0:2", "fail does not apply to a cdrom"},
        {"0=cdrom,take=100", "take does not apply to a cdrom"},
        {"0=disk,rev=ABCD", "rev does not apply to a disk"},
        {"1=cdrw;2=cdrw,rev=", "\"rev=\" in \"2=cdrw,rev=\""},
    };
    for (const Case &k : cases) {
        SetUp();
        attach(3, SIM_CDROM);
        char err[200] = "unchanged";
        int ok = sim_ide_configure(k.text, err, sizeof err);
        if (k.error == nullptr) {
            EXPECT_EQ(ok, 1) << k.text << ": " << err;
            EXPECT_STREQ(err, "unchanged") << k.text;
        } else {
            EXPECT_EQ(ok, 0) << k.text;
            EXPECT_NE(strstr(err, k.error), nullptr) << k.text << " gave: " << err;
            ASSERT_NE(sim_drive_config(3), nullptr) << k.text << ": a bad text changes nothing";
            EXPECT_EQ(sim_drive_config(3)->kind, SIM_CDROM) << k.text;
        }
    }
}

TEST_F(IdeSimTest, ConfigurationValues)
{
    configure("3=cdrw,rev=RW11,product=CD-R/RW X 2,vendor=ATAPI,inq=37,pktirq=1,fail=255:3,"
              "flash=60,block=4097,take=1000,inblock=7,fault=noint,at=5a;1=disk");
    const SimDriveConfig *c = sim_drive_config(3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, SIM_CDRW);
    EXPECT_STREQ(c->revision, "RW11");
    EXPECT_STREQ(c->product, "CD-R/RW X 2");
    EXPECT_STREQ(c->vendor, "ATAPI");
    EXPECT_EQ(c->inq, 37);
    EXPECT_TRUE(c->pktirq);
    EXPECT_EQ(c->fail_bank, 255);
    EXPECT_EQ(c->fail_sense, 3);
    EXPECT_EQ(c->flash_seconds, 60);
    EXPECT_EQ(c->block, 4097);
    EXPECT_EQ(c->take, 1000);
    EXPECT_EQ(c->inblock, 7);
    EXPECT_EQ(c->fault, SIM_FAULT_NOINT);
    EXPECT_EQ(c->fault_at, 0x5A);
    EXPECT_EQ(sim_drive_config(1)->kind, SIM_DISK);
    EXPECT_EQ(sim_drive_config(0), nullptr);
    EXPECT_EQ(sim_drive_config(2), nullptr);

    configure("");
    for (uint8_t pos = 0; pos < 4; ++pos)
        EXPECT_EQ(sim_drive_config(pos), nullptr);
    EXPECT_EQ(plat_inb(0x177), 0xFF);

    char err[8];
    EXPECT_EQ(sim_ide_configure("0=cdrw,rev=X", err, sizeof err), 0);
    EXPECT_EQ(strlen(err), 7u) << "the message is cut to the buffer";
}

// ---- the chaos drive on the same core ---------------------------------------------------------
// Its moods turn the core's choices: a scripted odd block takes ceil(n / 2) words
// like any other, and the host's count of moved bytes covers every data word.
TEST_F(IdeSimTest, ChaosMoodsWorkThroughTheCore)
{
    const uint8_t script[] = {
        0x10,           // INQUIRY: mood "byte counts"
        9,              // the command moves 9 bytes
        9,              // in one block of 9
        0x08,           // MODE SENSE: mood "interrupt reason"
        0,              // the packet request's reason as usual
        7,              // the block's reason 06h (IO | REL), the completion's as usual
    };
    sim_chaos_attach(1, 1, script, sizeof script);
    Command c = run(2, inquiry_packet(), 38);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.blocks, (std::vector<uint16_t>{9}));
    EXPECT_EQ(c.pads, (bytes{0}));
    EXPECT_EQ(text(c.in, 8, 1), "A");
    EXPECT_EQ(sim_chaos_most_moved(), 9u) << "the pad byte is not data";
    c = run(2, mode_sense_packet(0x2A, 30), 30);
    EXPECT_EQ(c.reasons, (std::vector<uint8_t>{6}));
    EXPECT_EQ(c.reason, 3);
    EXPECT_EQ(sim_chaos_packet_count(), 2u);
    EXPECT_EQ(sim_chaos_packet(1)[0], 0x5A);

    // The script has run out: a good drive, which takes a whole bank of any MODE SELECT.
    c = run(2, bank_packet(0, 0), 40960, bytes(40960, 1));
    EXPECT_EQ(c.blocks, (std::vector<uint16_t>{40960}));
    EXPECT_EQ(c.status, DRDY);
    EXPECT_FALSE(sim_drive_flashed(2));
}

// A chaos drive at both units is one device that ignores the DEV bit.
TEST_F(IdeSimTest, ChaosAtBothUnitsAnswersEitherSelect)
{
    for (uint8_t units : {1, 2, 3}) {
        SetUp();
        sim_chaos_attach(0, units, nullptr, 0);
        for (uint8_t pos : {0, 1}) {
            plat_outb(0x1F6, select_of(pos));
            bool answers = units & (1u << pos);
            EXPECT_EQ(plat_inb(0x1F5), answers ? 0xEB : 0x00) << (int)units << " at " << (int)pos;
        }
    }
    Command c = run(1, inquiry_packet(), 38);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(sim_chaos_packet_count(), 1u);
}

// save=FILE holds the flash as it stands: blank from power-on, the firmware once
// the drive has written it.
TEST_F(IdeSimTest, SaveKeepsTheFlashInAFile)
{
    char name[] = "/tmp/rwflash_save_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    auto saved = [&]() {
        std::ifstream f(name, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    configure(("0=cdrw,flash=1,save=" + std::string(name)).c_str());
    EXPECT_EQ(saved(), bytes(SIM_FLASH_SIZE, 0));
    bytes fw = sample_firmware();
    Command last = upgrade(0, fw);
    ASSERT_EQ(last.status, DRDY);
    EXPECT_EQ(saved(), fw);

    char err[200] = "";
    EXPECT_EQ(sim_ide_configure("0=cdrw,save=/nonexistent/rwflash/flash", err, sizeof err), 0);
    EXPECT_NE(strstr(err, "save=/nonexistent/rwflash/flash: "), nullptr) << err;
    EXPECT_EQ(sim_ide_configure(("0=cdrom,save=" + std::string(name)).c_str(), err, sizeof err), 0);
    EXPECT_NE(strstr(err, "save does not apply to a cdrom"), nullptr) << err;
    unlink(name);
}

// The documented key table is the parser's: each key's row begins with the key
// and what it takes, as the error messages say it, and the table has no other keys.
TEST_F(IdeSimTest, DocumentedKeyTableIsTheParsersTable)
{
    std::ifstream readme(RWFLASH_SOURCE_DIR "/docs/simulator.md");
    ASSERT_TRUE(readme) << "docs/simulator.md";
    std::vector<std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| Key | Value |", 0) == 0)
            in_table = true;
        else if (in_table && line.rfind("| `", 0) == 0)
            rows.push_back(line);
        else if (in_table && line.rfind("|---", 0) != 0)
            in_table = false;
    }
    std::vector<std::string> expected;
    for (uint16_t i = 0; i < sim_ide_key_count(); ++i) {
        char row[300];
        sim_ide_key_row(i, row, sizeof row);
        expected.push_back(row);
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].compare(0, expected[i].size(), expected[i]), 0)
            << "docs/simulator.md: " << rows[i] << "\nparser: " << expected[i];
}

}  // namespace
