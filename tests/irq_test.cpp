// Interrupt trapping and the completion waits, on the simulated machine.
#include "fixture.h"
#include "ide/ide.h"
#include "irq/irq.h"

namespace {

constexpr uint8_t VEC_PRIMARY = 0x76;
constexpr uint8_t VEC_SECONDARY = 0x77;
// Low-memory byte that the chained handler sets to FF, and whose bit 7 the primary-channel waits
// and clrint clear.
constexpr uint32_t DISK_FLAG = 0x48E;

// Each test starts with no channel hooked and with both original IDE vectors recorded, so later
// checks can tell a hooked vector from the one that was there before.
class IrqTest : public MachineTest {
protected:
    void SetUp() override
    {
        // The masks are set before MachineTest::SetUp so the simulated machine boots with them;
        // the restore tests expect exactly these values back.
        config.master_mask = 0xB8;
        config.slave_mask = 0xFF;   // both IDE lines closed until a wait opens them
        MachineTest::SetUp();
        primary_vector = sim_vector(VEC_PRIMARY);
        secondary_vector = sim_vector(VEC_SECONDARY);
        // Records the starting masks after the machine exists; restore_all_irq writes these back,
        // which the RestoreAll test checks as B8 and FF.
        save_org_mask();
    }
    // Sets all port globals from one base so they agree; a test that needs them to disagree
    // changes one afterwards.
    void select(uint16_t base) { set_all_port_value(base); }
    far_addr primary_vector = 0;
    far_addr secondary_vector = 0;
};

TEST_F(IrqTest, ChannelLookupGoesByDataRegister)
{
    struct Case { uint16_t base; int irq; uint8_t mask; };
    // The lookup matches the data register exactly: 1F0 gives IRQ 14 and slave bit 40h (14 − 8 =
    // 6), 170 gives 15 and 80h, and a base one off, such as 1F1, finds nothing.
    const Case cases[] = {{0x1F0, 14, 0x40}, {0x170, 15, 0x80}, {0x000, 0, 0}, {0x1F1, 0, 0}};
    for (const Case &c : cases) {
        ide_data_reg = c.base;
        EXPECT_EQ(GetIRQ(), c.irq) << std::hex << c.base;
        EXPECT_EQ(get_irq_mask(), c.mask) << std::hex << c.base;
    }
}

TEST_F(IrqTest, EachChannelIsHookedOnceOnItsOwnVector)
{
    select(0x1F0);
    trap_irq();
    far_addr hooked = sim_vector(VEC_PRIMARY);
    EXPECT_NE(hooked, primary_vector);
    EXPECT_EQ(save_1st_irq, primary_vector);
    // A repeated trap on a hooked channel must change neither the saved vector nor the installed
    // one.
    trap_irq();
    EXPECT_EQ(save_1st_irq, primary_vector) << "a second hook must not save our own handler";
    EXPECT_EQ(sim_vector(VEC_PRIMARY), hooked);
    EXPECT_EQ(sim_vector(VEC_SECONDARY), secondary_vector);

    // The secondary is hooked on its own vector, and the primary's trapped flag stays set
    // alongside it.
    select(0x170);
    trap_irq();
    EXPECT_NE(sim_vector(VEC_SECONDARY), secondary_vector);
    EXPECT_EQ(save_2nd_irq, secondary_vector);
    EXPECT_EQ(primary_irq_trapped, 1);
    EXPECT_EQ(secondary_irq_trapped, 1);
}

TEST_F(IrqTest, UnknownDriveAddressHooksNothing)
{
    select(0x1F0);
    // Changing only the alternate register after select leaves a register set trap_irq does not
    // recognise, so it hooks nothing.
    ide_alt_7 = 0x3F6;
    trap_irq();
    EXPECT_EQ(sim_vector(VEC_PRIMARY), primary_vector);
    EXPECT_EQ(primary_irq_trapped, 0);
}

TEST_F(IrqTest, RestoreAllPutsMasksThenVectorsBack)
{
    select(0x1F0);
    trap_irq();
    select(0x170);
    trap_irq();
    // Masks, flags and the data register are all disturbed so that restore_all_irq must put each
    // back itself.
    plat_outb(PIC_MASTER_MASK, 0xFF);
    plat_outb(PIC_SLAVE_MASK, 0x00);
    cdrom_int = 1;
    cdrom_int_flag = 1;
    ide_data_reg = 0x1234;
    restore_all_irq();
    EXPECT_EQ(sim_vector(VEC_PRIMARY), primary_vector);
    EXPECT_EQ(sim_vector(VEC_SECONDARY), secondary_vector);
    EXPECT_EQ(sim_pic_mask(0), 0xB8);
    EXPECT_EQ(sim_pic_mask(1), 0xFF);
    EXPECT_EQ(cdrom_int, 0);
    EXPECT_EQ(cdrom_int_flag, 0);
    // With both channels hooked, the data register is left at the base of the channel unhooked
    // last, here the secondary.
    EXPECT_EQ(ide_data_reg, 0x170);
    EXPECT_EQ(primary_irq_trapped, 0);
    EXPECT_EQ(secondary_irq_trapped, 0);
}

TEST_F(IrqTest, RestoreAllWithNothingHookedLeavesDataRegister)
{
    select(0x1F0);
    trap_irq();
    restore_all_irq();
    EXPECT_EQ(ide_data_reg, 0x1F0);
    // A second restore with nothing hooked is a no-op and does not touch the data register.
    ide_data_reg = 0x1234;
    restore_all_irq();
    EXPECT_EQ(ide_data_reg, 0x1234);
    EXPECT_EQ(sim_vector(VEC_PRIMARY), primary_vector);
}

TEST_F(IrqTest, ClaimAndReleaseChangeOnlyTheChannelBit)
{
    // Slave mask 5A plus the channel's 80h bit; claiming clears only 80h (giving 5A) and releasing
    // sets only 80h (giving DA).
    plat_outb(PIC_SLAVE_MASK, 0x5A | 0x80);
    select(0x170);
    enable_ide_irq();
    EXPECT_EQ(cdrom_int, 1);
    EXPECT_EQ(sim_pic_mask(1), 0x5A);
    disable_ide_irq();
    EXPECT_EQ(cdrom_int, 0);
    EXPECT_EQ(sim_pic_mask(1), 0xDA);
    EXPECT_EQ(sim_pic_mask(0), 0xB8);

    // With an unknown data register, the claim still sets cdrom_int but finds no mask bit to open.
    ide_data_reg = 0x1234;
    enable_ide_irq();
    EXPECT_EQ(cdrom_int, 1);
    EXPECT_EQ(sim_pic_mask(1), 0xDA);
}

// An owned interrupt is kept and acknowledged; otherwise the BIOS handler that
// was there before sees it (and sets the fixed-disk flag, as a BIOS does).
TEST_F(IrqTest, HandlerKeepsOwnedInterruptsAndChainsTheRest)
{
    select(0x1F0);
    trap_irq();
    // Cleared so that a write by the chained BIOS-style handler shows up as FF.
    sim_set_low_memory(DISK_FLAG, 0);

    enable_ide_irq();
    sim_irq_line(14, true);
    // The port read is where the simulator delivers the pending interrupt.
    plat_inb(0x80);
    sim_irq_line(14, false);
    EXPECT_EQ(cdrom_int_flag, 1);
    EXPECT_EQ(sim_low_memory(DISK_FLAG), 0) << "the previous handler saw an owned interrupt";
    EXPECT_EQ(sim_pic_in_service(0), 0);
    EXPECT_EQ(sim_pic_in_service(1), 0);

    cdrom_int_flag = 0;
    // With cdrom_int 0 the interrupt is not owned, so the previous handler runs, sets the disk
    // flag and acknowledges the controllers.
    cdrom_int = 0;
    sim_irq_line(14, true);
    plat_inb(0x80);
    sim_irq_line(14, false);
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_EQ(sim_low_memory(DISK_FLAG), 0xFF);
    EXPECT_EQ(sim_pic_in_service(0), 0);
    EXPECT_EQ(sim_pic_in_service(1), 0);
}

TEST_F(IrqTest, SecondaryHandlerAcknowledgesBothControllers)
{
    select(0x170);
    trap_irq();
    enable_ide_irq();
    sim_irq_line(15, true);
    plat_inb(0x80);
    sim_irq_line(15, false);
    EXPECT_EQ(cdrom_int_flag, 1);
    EXPECT_EQ(sim_pic_in_service(0), 0);
    EXPECT_EQ(sim_pic_in_service(1), 0);
    // The line is free again: a second interrupt is taken too.
    cdrom_int_flag = 0;
    // The line is left raised here; it only needs to be taken once more.
    sim_irq_line(15, true);
    plat_inb(0x80);
    EXPECT_EQ(cdrom_int_flag, 1);
}

// The owned path acknowledges the slave first on the primary channel and the
// master first on the secondary.
TEST_F(IrqTest, EndOfInterruptOrder)
{
    struct Case { uint16_t base; uint8_t irq; uint16_t first, second; };
    // Each case lists the port acknowledged first and the port acknowledged second; both writes
    // carry 20h.
    for (const Case &c : {Case{0x1F0, 14, 0xA0, 0x20}, Case{0x170, 15, 0x20, 0xA0}}) {
        select(c.base);
        trap_irq();
        enable_ide_irq();
        sim_irq_line(c.irq, true);
        sim_trace_bus(true);
        plat_inb(0x80);
        sim_trace_bus(false);
        sim_irq_line(c.irq, false);
        disable_ide_irq();
        std::vector<std::pair<uint16_t, uint16_t>> eois;
        // Only writes are kept, so the status reads the handler makes do not disturb the
        // comparison.
        for (uint32_t i = 0; i < sim_bus_trace_count(); ++i)
            if (sim_bus_trace(i)->kind == 'w')
                eois.push_back({sim_bus_trace(i)->port, sim_bus_trace(i)->value});
        EXPECT_EQ(eois, (std::vector<std::pair<uint16_t, uint16_t>>{{c.first, 0x20}, {c.second, 0x20}}))
            << c.irq;
    }
}

TEST_F(IrqTest, InterruptDuringReleaseGoesToThePreviousHandler)
{
    select(0x1F0);
    trap_irq();
    sim_set_low_memory(DISK_FLAG, 0);
    enable_ide_irq();
    // The interrupt is pending when disable_ide_irq starts, so it arrives before the claim is
    // dropped, but the handler already sees it as not owned.
    sim_irq_line(14, true);   // taken at the release's first port access
    disable_ide_irq();
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_EQ(sim_low_memory(DISK_FLAG), 0xFF);
    EXPECT_EQ(sim_pic_mask(1) & 0x40, 0x40);
}

class NullVectorTest : public IrqTest {
protected:
    void SetUp() override
    {
        // Set before IrqTest::SetUp so that primary_vector is recorded as the null vector.
        config.null_ide_vectors = true;
        IrqTest::SetUp();
    }
};

TEST_F(NullVectorTest, NullPreviousHandlerIsAcknowledgedNotCalled)
{
    ASSERT_EQ(primary_vector, 0u);
    select(0x1F0);
    trap_irq();
    // The slave mask is opened directly without a claim, so cdrom_int stays 0 and the interrupt
    // goes the chaining path to a null handler.
    plat_outb(PIC_SLAVE_MASK, 0x00);
    sim_irq_line(14, true);
    plat_inb(0x80);
    sim_irq_line(14, false);
    EXPECT_EQ(sim_null_vector_calls(), 0u);
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_EQ(sim_pic_in_service(0), 0);
    EXPECT_EQ(sim_pic_in_service(1), 0);
    restore_all_irq();
    // Restoring puts the null vector back rather than leaving the hook in place.
    EXPECT_EQ(sim_vector(VEC_PRIMARY), 0u);
}

// ---- completion waits -----------------------------------------------------------------

class WaitTest : public IrqTest {
protected:
    void SetUp() override
    {
        IrqTest::SetUp();
        // Simulated drive registers at 1F0; regs[7] is the status register read by the waits,
        // counted in status_reads.
        channel.attach(0x1F0);
        select(0x1F0);
        trap_irq();
    }
    // Advances the simulated clock in 1 ms steps until the tick counter reaches tick.
    void run_to_tick(int32_t tick)
    {
        while (plat_ticks() < tick)
            plat_delay_ms(1);
    }
    RegisterChannel channel;
};

// A wait ends at the first tick at or past its single-precision deadline, so
// from some start ticks a 5-second wait takes 92 ticks instead of 91.
TEST_F(WaitTest, TimeOutTicks)
{
    struct Case { float limit; int32_t start; int32_t ticks; };
    const Case cases[] = {
        {0.1f, 0, 2}, {1.0f, 5, 19}, {5.0f, 26, 92}, {2.0f, 200, 37},
        {5.0f, 300, 91}, {0.1f, 1000, 2}, {5.0f, 1078, 92}, {5.0f, 1500, 91},
    };
    for (const Case &c : cases) {
        run_to_tick(c.start);
        int32_t start = plat_ticks();
        ASSERT_EQ(start, c.start);
        EXPECT_EQ(wait_for_int(c.limit), WAIT_TIMED_OUT);
        EXPECT_EQ(plat_ticks() - start, c.ticks) << "limit " << c.limit << " from tick " << c.start;
        // Every timed-out wait must also release its claim and close the channel bit again.
        EXPECT_EQ(cdrom_int, 0);
        EXPECT_EQ(sim_pic_mask(1) & 0x40, 0x40);
    }
}

TEST_F(WaitTest, ZeroOrNegativeTimeOutMakesOnePass)
{
    // A limit of zero or below still reads the status once before giving up.
    for (float limit : {0.0f, -1.0f}) {
        uint32_t before = channel.status_reads;
        EXPECT_EQ(wait_for_int_or_drq(limit), WAIT_TIMED_OUT);
        EXPECT_EQ(channel.status_reads - before, 1u);
    }
    // A flag already recorded wins even with a zero limit.
    cdrom_int_flag = 1;
    EXPECT_EQ(wait_for_int(0.0f), WAIT_INTERRUPT);
}

TEST_F(WaitTest, InterruptEndsTheWait)
{
    enable_ide_irq();
    // Claiming then releasing leaves the bit closed, so the raised line stays pending until the
    // wait opens it.
    disable_ide_irq();
    sim_irq_line(14, true);      // pending while the channel bit is closed
    EXPECT_EQ(wait_for_int(5.0f), WAIT_INTERRUPT);
    // The wait consumes the flag it reports and releases the claim before returning, all within
    // one tick.
    EXPECT_EQ(cdrom_int_flag, 0);
    EXPECT_EQ(cdrom_int, 0);
    EXPECT_EQ(sim_pic_mask(1) & 0x40, 0x40);
    EXPECT_LE(plat_ticks(), 1);
}

TEST_F(WaitTest, DrqWinsOverTheFlagAndLeavesItSet)
{
    // DRQ in the status register ends the wait first and leaves the interrupt flag set for the
    // next wait to consume.
    channel.regs[7] = ST_DRQ;
    cdrom_int_flag = 1;
    EXPECT_EQ(wait_for_int_or_drq(2.0f), WAIT_DRQ);
    EXPECT_EQ(cdrom_int_flag, 1);
    EXPECT_EQ(cdrom_int, 0);
    EXPECT_EQ(wait_for_int(5.0f), WAIT_INTERRUPT) << "the interrupt left recorded ends the next wait at once";
    EXPECT_EQ(cdrom_int_flag, 0);

    channel.regs[7] = 0;
    cdrom_int_flag = 1;
    EXPECT_EQ(wait_for_int_or_drq(2.0f), WAIT_INTERRUPT);
    EXPECT_EQ(cdrom_int_flag, 0);
}

TEST_F(WaitTest, DiskFlagOnThePrimaryChannel)
{
    struct Case { uint16_t base; uint8_t before; uint8_t after; };
    // Only on the primary channel does a wait clear bit 7 of the disk flag: FF becomes 7F, and
    // values with bit 7 already in the state shown stay as they are; the secondary and unknown
    // bases leave it untouched.
    const Case cases[] = {
        {0x1F0, 0xFF, 0x7F}, {0x1F0, 0x80, 0x80}, {0x1F0, 0x01, 0x01},
        {0x170, 0xFF, 0xFF}, {0x1234, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        select(c.base);
        sim_set_low_memory(DISK_FLAG, c.before);
        EXPECT_EQ(wait_for_int(0.1f), WAIT_TIMED_OUT);
        EXPECT_EQ(sim_low_memory(DISK_FLAG), c.after) << std::hex << c.base << " " << int(c.before);
    }
}

TEST_F(WaitTest, ClrintClearsBitSeven)
{
    // Covers bit 7 set alone, all bits set, none set, and every bit but bit 7.
    for (uint8_t v : {0xFF, 0x80, 0x00, 0x7F}) {
        sim_set_low_memory(DISK_FLAG, v);
        clrint();
        EXPECT_EQ(sim_low_memory(DISK_FLAG), v & 0x7F);
    }
}

}  // namespace
