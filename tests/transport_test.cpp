// The PIO packet protocol against the simulated drives: each command kind
// completes, and each way a drive can fail gives 0 with errorcode as the protocol
// latches it.
#include "fixture.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "irq/irq.h"
#include "package/package.h"
#include "tools/rwpack.h"

namespace {

constexpr uint8_t POS = 2;   // secondary master
constexpr uint8_t UNTOUCHED = 0x5A;

class TransportTest : public MachineTest {
protected:
    void attach(SimDriveConfig cfg)
    {
        sim_attach_drive(POS, cfg);
        set_all_port_value(0x170);
        drive_sel = 0xA0;
        save_org_mask();
        trap_irq();
        memsize = RECEIVE_MEM_SIZE;
        errorcode = UNTOUCHED;
    }
    void attach_faulty(SimFault fault, uint8_t at)
    {
        SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
        cfg.fault = fault;
        cfg.fault_at = at;
        attach(cfg);
    }
    // Ticks a command took, and its result.
    int timed(int (*command)(void), int32_t *ticks)
    {
        int32_t start = plat_ticks();
        int r = command();
        *ticks = plat_ticks() - start;
        return r;
    }
    static int inquiry(void) { return Dispatch(CMD_INQUIRY, 1); }
    static int test_unit_ready(void) { return Dispatch(0x00, 1); }
    static int bank0(void) { return transfer_firmware(0, 0); }
    const SimCommandRecord *last_command() { return sim_drive_log(POS, sim_drive_log_count(POS) - 1); }
};

TEST_F(TransportTest, InquiryModeSenseAndABank)
{
    attach(sim_drive_defaults(SIM_CDRW));
    ASSERT_EQ(Dispatch(CMD_INQUIRY, 1), 1);
    EXPECT_EQ(byte_count_save, 38u);
    EXPECT_EQ(memcmp(receive_mem + 8, "ATAPI   CD-R/RW", 15), 0);
    EXPECT_EQ(memcmp(receive_mem + 32, "RW10", 4), 0);
    EXPECT_EQ(memcmp(last_command()->packet, com, 12), 0);

    ASSERT_EQ(Dispatch(CMD_MODE_SENSE, 1), 1);
    EXPECT_EQ(byte_count_save, 24u);
    EXPECT_EQ(last_command()->bytes, 24u);

    for (uint32_t i = 0; i < RECEIVE_MEM_SIZE; ++i)
        receive_mem[i] = (uint8_t)(i * 7);
    ASSERT_EQ(transfer_firmware(0, cal_checksum(receive_mem, BANK_SIZE, 0)), 1);
    EXPECT_EQ(last_command()->bytes, 40960u);
    EXPECT_EQ(errorcode, UNTOUCHED);
}

// The writes each command makes to the task file, in order: Drive Select for
// the idle wait, then Features 0 (PIO), byte count limit low and high, Drive
// Select and PACKET, then the packet as six words.
TEST_F(TransportTest, TaskFileWrites)
{
    attach(sim_drive_defaults(SIM_CDRW));
    struct Case { int (*command)(void); uint8_t low, high; std::vector<uint16_t> words; };
    const Case cases[] = {
        {inquiry, 0x26, 0x00, {0x0012, 0x0000, 0x0026, 0x0000, 0x0000, 0x0000}},
        {[] { return (int)Dispatch(CMD_MODE_SENSE, 1); }, 0x18, 0x00,
         {0x005A, 0x00AA, 0x0000, 0x0000, 0x0018, 0x0000}},
        {[] { return (int)transfer_firmware(3, 0x1234); }, 0x00, 0xA0,
         {0x0055, 0x512B, 0x5645, 0xA003, 0x1200, 0x0034}},
    };
    for (const Case &c : cases) {
        sim_trace_bus(true);
        c.command();
        sim_trace_bus(false);
        std::vector<std::pair<uint16_t, uint16_t>> writes;
        for (uint32_t i = 0; i < sim_bus_trace_count(); ++i) {
            const SimBusAccess *a = sim_bus_trace(i);
            ASSERT_NE(a, nullptr);
            if ((a->kind == 'w' || a->kind == 'W') && a->port >= 0x170 && a->port <= 0x177)
                writes.push_back({a->port, a->value});
        }
        std::vector<std::pair<uint16_t, uint16_t>> expected = {
            {0x176, 0xA0}, {0x171, 0x00}, {0x174, c.low}, {0x175, c.high}, {0x176, 0xA0}, {0x177, 0xA0}};
        for (uint16_t w : c.words)
            expected.push_back({0x170, w});
        EXPECT_EQ(writes, expected) << std::hex << c.words[0];
    }
}

TEST_F(TransportTest, ShortAndOddInquiries)
{
    struct Case { uint8_t inq; uint32_t counted; };
    for (const Case &c : {Case{36, 36}, Case{37, 37}, Case{38, 38}, Case{20, 20}}) {
        sim_reset(&config);
        rwflash_reset_state();
        SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
        cfg.inq = c.inq;
        attach(cfg);
        receive_mem[c.inq] = receive_mem[c.inq - 1] = 0xEE;
        ASSERT_EQ(Dispatch(CMD_INQUIRY, 1), 1) << int(c.inq);
        EXPECT_EQ(byte_count_save, c.counted) << int(c.inq);
        // Every byte offered is stored, the pad of an odd count is not.
        EXPECT_NE(receive_mem[c.inq - 1], 0xEE) << int(c.inq);
        EXPECT_EQ(receive_mem[c.inq], 0xEE) << int(c.inq);
    }
}

// Blocks of odd length cross the bus as ceil(n/2) words and land one behind
// the other, byte for byte; every byte offered counts.
TEST_F(TransportTest, OddDataInBlocks)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.inblock = 7;
    attach(cfg);
    ASSERT_EQ(Dispatch(CMD_INQUIRY, 1), 1);
    EXPECT_EQ(byte_count_save, 38u);
    EXPECT_EQ(memcmp(receive_mem + 8, "ATAPI   CD-R/RW RW8040A RW10", 28), 0);
}

TEST_F(TransportTest, OddDataOutBlocks)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.block = 511;
    attach(cfg);
    EXPECT_EQ(transfer_firmware(0, 0), 1);
    EXPECT_EQ(last_command()->bytes, 40960u);
}

// The failure table: a stuck or misbehaving drive never hangs the program. A
// drive stuck after INQUIRY fails that command, then the next one at the idle
// wait (BSY, 2.0 s) or the no-data-pending wait (DRQ, 1.0 s).
TEST_F(TransportTest, StuckDriveFailsTheNextCommand)
{
    struct Case { SimFault fault; int32_t ticks; };
    for (const Case &c : {Case{SIM_FAULT_BSY, 37}, Case{SIM_FAULT_DRQ, 19}}) {
        sim_reset(&config);
        rwflash_reset_state();
        attach_faulty(c.fault, CMD_INQUIRY);
        int32_t ticks;
        EXPECT_EQ(timed(inquiry, &ticks), 0);
        EXPECT_EQ(timed(inquiry, &ticks), 0);
        EXPECT_EQ(ticks, c.ticks) << int(c.fault);
        EXPECT_EQ(errorcode, UNTOUCHED);
    }
}

TEST_F(TransportTest, NoPacketRequest)
{
    RegisterChannel channel;
    channel.attach(0x170);
    set_all_port_value(0x170);
    save_org_mask();
    trap_irq();
    errorcode = UNTOUCHED;
    int32_t ticks;
    EXPECT_EQ(timed(inquiry, &ticks), 0);
    EXPECT_EQ(ticks, 37);
    EXPECT_TRUE(channel.data_out.empty()) << "no packet without a request";
    EXPECT_EQ(errorcode, UNTOUCHED);
}

TEST_F(TransportTest, PacketRequestWithTheWrongReason)
{
    RegisterChannel channel;
    channel.attach(0x170);
    channel.regs[2] = IR_DATA_IN;
    set_all_port_value(0x170);
    save_org_mask();
    trap_irq();
    sim_irq_line(15, true);
    EXPECT_EQ(Dispatch(CMD_INQUIRY, 1), 0);
    EXPECT_TRUE(channel.data_out.empty());

    channel.regs[2] = IR_PACKET;
    sim_irq_line(15, false);
    sim_irq_line(15, true);
    EXPECT_EQ(comen(), 1);
    EXPECT_EQ(channel.data_out, (std::vector<uint16_t>{0x0012, 0x0000, 0x0026, 0, 0, 0}));
}

TEST_F(TransportTest, UnknownDirection)
{
    attach(sim_drive_defaults(SIM_CDRW));
    SetDefaultPacket(0x00);
    cur_io_type = IoType(IO_DATA_OUT + 1);
    EXPECT_EQ(send_atapi_cmd(), 0);
    EXPECT_EQ(sim_console_stdout(), "Error in Configure !!\n");
    EXPECT_EQ(sim_drive_packet_count(POS, 0x00), 1) << "the packet went out first";
    EXPECT_EQ(errorcode, UNTOUCHED);
}

TEST_F(TransportTest, CompletionThatNeverComes)
{
    struct Case { SimFault fault; uint8_t at; int (*command)(void); };
    const Case cases[] = {
        {SIM_FAULT_NOINT, 0x00, test_unit_ready},
        {SIM_FAULT_NOINT, CMD_INQUIRY, inquiry},
        {SIM_FAULT_NOCOMPLETE, CMD_INQUIRY, inquiry},
    };
    for (const Case &c : cases) {
        sim_reset(&config);
        rwflash_reset_state();
        attach_faulty(c.fault, c.at);
        int32_t ticks;
        EXPECT_EQ(timed(c.command, &ticks), 0) << int(c.fault);
        EXPECT_GE(ticks, 91) << int(c.fault);
        EXPECT_LE(ticks, 92 + 1) << int(c.fault);
        EXPECT_EQ(errorcode, UNTOUCHED);
    }
}

TEST_F(TransportTest, WrongInterruptReason)
{
    for (uint8_t at : {CMD_INQUIRY, CMD_MODE_SELECT}) {
        sim_reset(&config);
        rwflash_reset_state();
        attach_faulty(SIM_FAULT_REASON, at);
        EXPECT_EQ(at == CMD_INQUIRY ? inquiry() : bank0(), 0) << int(at);
        EXPECT_EQ(errorcode, UNTOUCHED);
    }
}

// Data out: no first request within the first poll fails at once, without
// waiting for the other 499 polls.
TEST_F(TransportTest, FirstDataOutRequestMustComeAtOnce)
{
    attach_faulty(SIM_FAULT_BSY, CMD_MODE_SELECT);
    int32_t ticks;
    EXPECT_EQ(timed(bank0, &ticks), 0);
    EXPECT_LE(ticks, 3);
    EXPECT_EQ(errorcode, UNTOUCHED);
}

TEST_F(TransportTest, RefusalLatchesTheErrorRegister)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.fail_bank = 0;
    cfg.fail_sense = 2;
    attach(cfg);
    EXPECT_EQ(transfer_firmware(0, 0), 0);
    EXPECT_EQ(errorcode >> 4, 2);
    uint8_t latched = errorcode;
    EXPECT_EQ(Dispatch(CMD_INQUIRY, 1), 1);
    EXPECT_EQ(errorcode, latched) << "a success does not clear it";
}

// A drive that offers or asks for more than the buffer holds ends the command;
// the sanitizer build proves that nothing is moved past the buffer.
TEST_F(TransportTest, BlockPastTheBuffer)
{
    for (uint8_t at : {CMD_INQUIRY, CMD_MODE_SELECT}) {
        sim_reset(&config);
        rwflash_reset_state();
        attach_faulty(SIM_FAULT_OVERSIZE, at);
        EXPECT_EQ(at == CMD_INQUIRY ? inquiry() : bank0(), 0) << int(at);
        EXPECT_LE(last_command()->bytes, 40960u) << int(at);
    }
}

// The seven banks of a firmware, sent as the upgrade procedure sends them.
class FlashTest : public TransportTest {
protected:
    int send_all(int32_t *last_ticks)
    {
        bytes_t firmware = make_sample("RW10A");
        uint16_t checksum = 0;
        for (int part = 0; part < 7; ++part) {
            uint32_t size = part < 6 ? BANK_SIZE : LAST_BANK_SIZE;
            memcpy(receive_mem, firmware.data() + BANK_SIZE * part, size);
            checksum = cal_checksum(receive_mem, (uint16_t)size, checksum);
            int32_t start = plat_ticks();
            if (!transfer_firmware(part < 6 ? part : 255, checksum))
                return part;
            *last_ticks = plat_ticks() - start;
        }
        return 7;
    }
    typedef std::vector<uint8_t> bytes_t;
};

TEST_F(FlashTest, FlashWithinAndPastTheFiveHundredPolls)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    attach(cfg);
    int32_t ticks = 0;
    EXPECT_EQ(send_all(&ticks), 7);
    EXPECT_TRUE(sim_drive_flashed(POS));
    EXPECT_GE(ticks, 30 * 18);

    sim_reset(&config);
    rwflash_reset_state();
    cfg.flash_seconds = 60;
    attach(cfg);
    EXPECT_EQ(send_all(&ticks), 6) << "500 polls end before the flash does";
    EXPECT_GE(plat_ticks(), 1000);
    EXPECT_EQ(errorcode & ST_BSY, ST_BSY) << "a busy drive's registers all read as Status";
}

}  // namespace

namespace {

// A drive that raises its interrupt together with DRQ for the packet: the packet
// wait sees DRQ first and leaves the interrupt recorded, so the wait after the
// packet returns at once and the drive is read while it may still be busy.
TEST_F(TransportTest, PacketRequestWithAnInterrupt)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.pktirq = true;
    attach(cfg);
    SetDefaultPacket(CMD_INQUIRY);
    ReadCmmdInfo(CMD_INQUIRY);
    EXPECT_EQ(comen(), 1);
    EXPECT_EQ(cdrom_int_flag, 1) << "the packet request's interrupt stays recorded";
    EXPECT_EQ(GetTransferData(), 0);
    EXPECT_EQ(byte_count_save, 0u) << "read as a data phase that ended at once";
    EXPECT_EQ(errorcode & ST_BSY, ST_BSY) << "the Error register read as Status of a busy drive";
}

}  // namespace
