// The simulated PC seen through the platform calls and its test access: bus, 8259
// pair, vectors and handler entry, virtual time, files and exit.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "platform/sim/sim.h"

namespace {

// The master 8259 sends IRQ 0-7 to vectors 08h-0Fh, so IRQ 1 lands on 09h.
constexpr uint8_t VEC_IRQ1 = 0x09;
// The slave sends IRQ 8-15 to vectors 70h-77h, so IRQ 14 lands on 76h and IRQ 15 on 77h.
constexpr uint8_t VEC_IRQ14 = 0x76;
constexpr uint8_t VEC_IRQ15 = 0x77;
// This is the BIOS data area byte that the BIOS IRQ 14 handler sets to FFh; the chain and BIOS
// tests read it back.
constexpr uint32_t DISK_INT_FLAG = 0x48E;

// What the test handlers saw. A handler is the program's code, entered through
// plat_isr_entry's token.
struct HandlerLog {
    uint32_t entries;
    bool send_eoi;
    // When set, chaining takes precedence over send_eoi.
    bool chain;
    far_addr chain_to;
    // This is read inside the handler after it has raised IRQ 15 and sent both EOIs; it must stay
    // 0, because nothing is taken while a handler runs.
    uint32_t irq15_taken_inside;   // IRQ 15 entries seen while the handler ran
    // A value of 1 here shows that IRQ 1 was serviced before this handler was entered.
    uint32_t irq1_taken_at_entry;
    sim_time entered_at;
};
// This is global because the handler takes no context; SetUp clears it before each test.
HandlerLog hlog;

void test_handler(void)
{
    ++hlog.entries;
    hlog.entered_at = sim_now();
    hlog.irq1_taken_at_entry = sim_interrupts_taken(VEC_IRQ1);
    if (hlog.chain) {
        plat_chain(hlog.chain_to);
    } else if (hlog.send_eoi) {
        // Raising IRQ 15 here, before the EOIs, gives an interrupt that becomes takeable while the
        // handler is still running.
        sim_irq_line(15, true);      // arrives while this handler runs
        // A non-specific EOI goes to the slave (A0h) first and then to the master (20h), ending
        // IRQ 14 and the cascade.
        plat_outb(0xA0, 0x20);
        plat_outb(0x20, 0x20);
        // This is a platform call at which a pending interrupt would be taken if handlers could be
        // interrupted.
        plat_inb(0x21);
        hlog.irq15_taken_inside = sim_interrupts_taken(VEC_IRQ15);
    }
}

class PcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hlog = HandlerLog{};
        SimMachineConfig config = sim_default_machine();
        sim_reset(&config);
    }
    // Opens IRQ 14 and 15 and puts the test handler on vector 76h.
    far_addr hook_irq14(void)
    {
        // Mask 3Fh clears bits 6 and 7 of the slave, opening IRQ 14 and 15.
        plat_outb(0xA1, 0x3F);
        // The BIOS vector is returned so a test can chain to it.
        far_addr bios = plat_getvect(VEC_IRQ14);
        plat_setvect(VEC_IRQ14, plat_isr_entry(0, test_handler));
        return bios;
    }
};

// ---- bus -----------------------------------------------------------------------------
struct ByteDevice {
    uint8_t value;
    // Each byte write is logged with its port, so dropped writes show up as missing entries.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

uint8_t byte_in(void *ctx, uint16_t) { return static_cast<ByteDevice *>(ctx)->value; }
void byte_out(void *ctx, uint16_t port, uint8_t v)
{
    static_cast<ByteDevice *>(ctx)->writes.push_back({port, v});
}

TEST_F(PcTest, UnmappedPortsAndMissingWidthsFloat)
{
    ByteDevice dev{0x5A, {}};
    // The two null entries give the device no word access, so word reads float at FFFFh and word
    // writes are dropped.
    const SimPorts ports = {byte_in, byte_out, nullptr, nullptr, &dev};
    // Ports 1F0h-1F7h go to the device; 1F8h lies just past the range.
    sim_map_ports(0x1F0, 8, &ports);

    EXPECT_EQ(plat_inb(0x170), 0xFF);
    EXPECT_EQ(plat_inw(0x170), 0xFFFF);
    EXPECT_EQ(plat_inb(0x1F7), 0x5A);
    EXPECT_EQ(plat_inb(0x1F8), 0xFF);
    EXPECT_EQ(plat_inw(0x1F0), 0xFFFF);   // the device has no word access
    plat_outb(0x1F6, 0xA0);
    plat_outw(0x1F0, 0x1234);
    // Port 176h is unmapped, so this write is dropped along with the word write; only the 1F6h
    // write reaches the log.
    plat_outb(0x176, 0xB0);
    ASSERT_EQ(dev.writes.size(), 1u);
    EXPECT_EQ(dev.writes[0].first, 0x1F6);
    EXPECT_EQ(dev.writes[0].second, 0xA0);

    // Mapping the same range again and again must keep working and must leave 170h-177h on the
    // device.
    for (int i = 0; i < 100; ++i)           // a drive put back again and again
        sim_map_ports(0x170, 8, &ports);
    EXPECT_EQ(plat_inb(0x177), 0x5A);

    sim_unmap_all_ports();
    EXPECT_EQ(plat_inb(0x1F7), 0xFF);
    // The 8259 ports are not among the mapped ports, so sim_unmap_all_ports leaves them; B8h is
    // the master's reset mask.
    EXPECT_EQ(plat_inb(0x21), 0xB8);      // the controllers stay on the bus
}

// ---- the 8259 pair ------------------------------------------------------------------
TEST_F(PcTest, StartsLikeAPc)
{
    // B8h opens master IRQ 0, 1, 2 and 6, and 3Fh opens slave IRQ 14 and 15.
    EXPECT_EQ(plat_inb(0x21), 0xB8);
    EXPECT_EQ(plat_inb(0xA1), 0x3F);
    // After a reset these vectors point into segment F000h, the BIOS handlers.
    for (uint8_t v : {0x08, 0x0E, 0x0F, 0x70, 0x75, 0x76, 0x77})
        EXPECT_EQ(sim_vector(v) >> 16, 0xF000u) << "vector " << std::hex << (int)v;
    EXPECT_NE(sim_vector(VEC_IRQ14), sim_vector(VEC_IRQ15));
    EXPECT_EQ(plat_disk_int_flag_read(), 0);

    // Both masks are fully closed, and the third field empties the IDE vectors 76h and 77h while
    // leaving 75h set.
    SimMachineConfig config = {0xFF, 0xFF, true};
    sim_reset(&config);
    EXPECT_EQ(plat_inb(0x21), 0xFF);
    EXPECT_EQ(plat_inb(0xA1), 0xFF);
    EXPECT_EQ(sim_vector(VEC_IRQ14), 0u);
    EXPECT_EQ(sim_vector(VEC_IRQ15), 0u);
    EXPECT_NE(sim_vector(0x75), 0u);
}

TEST_F(PcTest, MaskRegistersReadBackWhatWasWritten)
{
    plat_outb(0x21, 0x5A);
    plat_outb(0xA1, 0xC3);
    EXPECT_EQ(plat_inb(0x21), 0x5A);
    EXPECT_EQ(plat_inb(0xA1), 0xC3);
    EXPECT_EQ(sim_pic_mask(0), 0x5A);
    EXPECT_EQ(sim_pic_mask(1), 0xC3);
}

TEST_F(PcTest, MaskedRequestWaitsForItsMaskBit)
{
    plat_outb(0xA1, 0xFF);
    // The masked request still shows in the slave's request register as bit 6 (40h).
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 0u);
    EXPECT_EQ(sim_pic_request(1), 0x40);

    plat_outb(0xA1, 0xBF);
    // Unmasking does not take the interrupt inside the mask write itself; it is taken at the next
    // platform call.
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 0u) << "taken in the middle of the write";
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 1u);
    EXPECT_EQ(sim_pic_request(1), 0);
}

TEST_F(PcTest, RequestWhoseLineFallsBeforeUnmaskIsLost)
{
    plat_outb(0xA1, 0xFF);
    sim_irq_line(14, true);
    plat_inb(0x21);
    // The request bit follows the line, so a line that falls while masked leaves nothing to take
    // when the mask opens.
    sim_irq_line(14, false);
    EXPECT_EQ(sim_pic_request(1), 0);
    plat_outb(0xA1, 0x3F);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 0u);
}

// Requests are edge-triggered: a line held high interrupts once, and only a fall followed by a
// rise interrupts again.
TEST_F(PcTest, LineHeldHighInterruptsOncePerRisingEdge)
{
    plat_outb(0xA1, 0x3F);
    sim_irq_line(15, true);
    plat_inb(0x21);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ15), 1u);
    EXPECT_EQ(sim_pic_in_service(0), 0);   // the BIOS handler acknowledged it
    EXPECT_EQ(sim_pic_in_service(1), 0);
    sim_irq_line(15, false);
    sim_irq_line(15, true);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ15), 2u);
}

TEST_F(PcTest, SlaveLinesNeedTheCascadeInputOpen)
{
    plat_outb(0xA1, 0x3F);
    // Mask BCh closes IRQ 2, the slave's cascade input, so a slave request waits even with its own
    // mask open.
    plat_outb(0x21, 0xBC);                 // IRQ 2 closed
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 0u);
    plat_outb(0x21, 0xB8);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 1u);
}

TEST_F(PcTest, InServiceBlocksItselfAndLowerUntilEndOfInterrupt)
{
    hook_irq14();                          // handler sends no EOI
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(hlog.entries, 1u);
    // With no EOI sent, IRQ 14 stays in service on the slave (40h) and the cascade IRQ 2 stays in
    // service on the master (04h).
    EXPECT_EQ(sim_pic_in_service(1), 0x40);
    EXPECT_EQ(sim_pic_in_service(0), 0x04);

    // IRQ 15 and a new edge on IRQ 14 are both blocked, because IRQ 14 is in service and ranks at
    // or above them.
    sim_irq_line(15, true);                // lower priority on the slave
    sim_irq_line(14, false);
    sim_irq_line(14, true);                // the same line again
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ15), 0u);
    EXPECT_EQ(hlog.entries, 1u);

    // IRQ 1 outranks IRQ 2 on the master, so it is taken even with the cascade in service.
    sim_irq_line(1, true);                 // IRQ 1 outranks the whole slave
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ1), 1u);
    EXPECT_EQ(sim_pic_in_service(0), 0x04) << "the BIOS's EOI ends IRQ 1, the highest in service";

    // This EOI pair ends IRQ 14; the IRQ 14 edge still pending outranks IRQ 15, so it is taken
    // next.
    plat_outb(0xA0, 0x20);                 // ends IRQ 14 on the slave
    plat_outb(0x20, 0x20);                 // and the cascade on the master
    plat_inb(0x21);
    EXPECT_EQ(hlog.entries, 2u) << "the second edge of IRQ 14 comes first";
    plat_outb(0xA0, 0x20);
    plat_outb(0x20, 0x20);
    plat_inb(0x21);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ15), 1u);
}

TEST_F(PcTest, MasterLinesAboveTheCascadeComeFirst)
{
    hook_irq14();
    // Both requests arrive while the master is fully masked; once B8h reopens it, IRQ 1 goes ahead
    // of the cascade that carries IRQ 14.
    plat_outb(0x21, 0xFF);
    sim_irq_line(14, true);
    sim_irq_line(1, true);
    plat_inb(0x21);
    plat_outb(0x21, 0xB8);
    plat_inb(0x21);
    EXPECT_EQ(hlog.entries, 1u);
    EXPECT_EQ(hlog.irq1_taken_at_entry, 1u);
}

TEST_F(PcTest, CommandPortReadsRequestOrInService)
{
    hook_irq14();
    plat_outb(0xA1, 0xFF);
    sim_irq_line(15, true);
    // Until OCW3 selects otherwise, a read of A0h returns the request register; bit 7 shows the
    // pending IRQ 15.
    EXPECT_EQ(plat_inb(0xA0), 0x80);       // IRR by default
    plat_outb(0xA1, 0x3F);
    plat_inb(0x21);                        // IRQ 15 taken and acknowledged
    // Mask BFh opens only IRQ 14, so the test handler takes it and leaves it in service.
    plat_outb(0xA1, 0xBF);
    sim_irq_line(14, true);
    plat_inb(0x21);                        // IRQ 14 taken, left in service
    // OCW3 0Bh selects the in-service register (40h for IRQ 14), and 0Ah switches back to the
    // request register, which is empty after the take.
    plat_outb(0xA0, 0x0B);
    EXPECT_EQ(plat_inb(0xA0), 0x40);
    plat_outb(0xA0, 0x0A);
    EXPECT_EQ(plat_inb(0xA0), 0x00);
}

// ---- CPU entry -------------------------------------------------------------------------
struct ProbeDevice {
    // Starts at 99, so the assertion shows the port read actually stored the count.
    uint32_t seen_irq14;
};
uint8_t probe_in(void *ctx, uint16_t)
{
    static_cast<ProbeDevice *>(ctx)->seen_irq14 = sim_interrupts_taken(VEC_IRQ14);
    return 0;
}

// The pending IRQ 14 is taken at the start of the next platform call, before that call's port
// access; the probe therefore reads a count of 1.
TEST_F(PcTest, InterruptIsTakenAtTheNextCallBeforeItsAccess)
{
    ProbeDevice probe{99};
    const SimPorts ports = {probe_in, nullptr, nullptr, nullptr, &probe};
    sim_map_ports(0x1F7, 1, &ports);
    plat_outb(0xA1, 0x3F);
    sim_irq_line(14, true);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 0u);
    plat_inb(0x1F7);
    EXPECT_EQ(probe.seen_irq14, 1u);
}

TEST_F(PcTest, NothingIsTakenWhileAHandlerRuns)
{
    hook_irq14();
    hlog.send_eoi = true;
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(hlog.entries, 1u);
    EXPECT_EQ(hlog.irq15_taken_inside, 0u);
    // IRQ 15, raised and acknowledged inside the handler, is taken only once the handler has
    // returned.
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ15), 1u) << "taken once the handler returned";
}

TEST_F(PcTest, ChainedBiosHandlerAcknowledgesAndSetsTheDiskFlag)
{
    // Chaining hands IRQ 14 to the BIOS handler, which acknowledges both controllers and sets the
    // disk flag.
    hlog.chain_to = hook_irq14();
    hlog.chain = true;
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(hlog.entries, 1u);
    EXPECT_EQ(sim_low_memory(DISK_INT_FLAG), 0xFF);
    EXPECT_EQ(plat_disk_int_flag_read(), 0xFF);
    EXPECT_EQ(sim_pic_in_service(0), 0);
    EXPECT_EQ(sim_pic_in_service(1), 0);
}

struct BiosCase {
    uint8_t irq;
    uint8_t vector;
    uint8_t disk_flag;
};

TEST_F(PcTest, BiosHandlersAcknowledgeTheirControllers)
{
    // Only the IRQ 14 BIOS handler sets the disk flag; the handlers for IRQ 1, 6 and 15 just
    // acknowledge.
    constexpr BiosCase cases[] = {{1, 0x09, 0x00}, {6, 0x0E, 0x00}, {14, 0x76, 0xFF}, {15, 0x77, 0x00}};
    for (const BiosCase &c : cases) {
        // Both masks are fully open and the BIOS vectors are kept, so each line is taken at once
        // by its BIOS handler.
        SimMachineConfig config = {0x00, 0x00, false};
        sim_reset(&config);
        sim_irq_line(c.irq, true);
        plat_inb(0x21);
        EXPECT_EQ(sim_interrupts_taken(c.vector), 1u) << "IRQ " << (int)c.irq;
        EXPECT_EQ(sim_pic_in_service(0), 0) << "IRQ " << (int)c.irq;
        EXPECT_EQ(sim_pic_in_service(1), 0) << "IRQ " << (int)c.irq;
        EXPECT_EQ(sim_low_memory(DISK_INT_FLAG), c.disk_flag) << "IRQ " << (int)c.irq;
    }
}

TEST_F(PcTest, NullVectorIsCountedAndLeavesTheRequestInService)
{
    SimMachineConfig config = sim_default_machine();
    // With the IDE vectors at 0000:0000, taking IRQ 14 is counted as a null call, sends no EOI and
    // sets no flag.
    config.null_ide_vectors = true;
    sim_reset(&config);
    sim_irq_line(14, true);
    plat_inb(0x21);
    EXPECT_EQ(sim_null_vector_calls(), 1u);
    EXPECT_EQ(sim_interrupts_taken(VEC_IRQ14), 1u);
    EXPECT_EQ(sim_pic_in_service(1), 0x40);
    EXPECT_EQ(sim_pic_in_service(0), 0x04);
    EXPECT_EQ(sim_low_memory(DISK_INT_FLAG), 0);

    hlog.chain_to = 0;
    hlog.chain = true;
    plat_setvect(VEC_IRQ15, plat_isr_entry(1, test_handler));
    // These EOIs end the IRQ 14 left in service, so that IRQ 15 can be taken and its handler can
    // chain to 0.
    plat_outb(0xA0, 0x20);
    plat_outb(0x20, 0x20);
    sim_irq_line(15, true);
    plat_inb(0x21);
    EXPECT_EQ(sim_null_vector_calls(), 2u) << "a chain to 0000:0000 crashes as well";
}

TEST_F(PcTest, VectorsHoldWhatWasInstalled)
{
    // A token from plat_isr_entry is nonzero and differs when the first argument differs.
    far_addr token = plat_isr_entry(1, test_handler);
    EXPECT_NE(token, 0u);
    plat_setvect(0x77, token);
    EXPECT_EQ(plat_getvect(0x77), token);
    EXPECT_EQ(sim_vector(0x77), token);
    // Each vector sits little-endian at vector×4 in low memory: the offset low byte at +0 and the
    // segment high byte at +3.
    EXPECT_EQ(sim_low_memory(0x77 * 4 + 0), (uint8_t)token);          // offset low byte
    EXPECT_EQ(sim_low_memory(0x77 * 4 + 3), (uint8_t)(token >> 24));  // segment high byte
    EXPECT_NE(plat_isr_entry(0, test_handler), token);
}

using PcDeathTest = PcTest;

TEST_F(PcDeathTest, ControlPassedWhereNoCodeIsAborts)
{
    // Passing control to an address with no code behind it, whether by a chain or by taking a
    // vector set to 0040:0000, aborts with "no code".
    EXPECT_DEATH(plat_chain(0x12345678), "no code");
    EXPECT_DEATH(
        {
            plat_setvect(VEC_IRQ14, 0x00400000);
            plat_outb(0xA1, 0x3F);
            sim_irq_line(14, true);
            plat_inb(0x21);
        },
        "no code");
}

// ---- time ---------------------------------------------------------------------------
TEST_F(PcTest, TicksRunAtThePitRate)
{
    constexpr struct {
        uint32_t ms;
        int32_t ticks;
    } cases[] = {{0, 0}, {54, 0}, {55, 1}, {1000, 18}, {10000, 182}, {3600000, 65543}};
    for (const auto &c : cases) {
        SimMachineConfig config = sim_default_machine();
        sim_reset(&config);
        for (uint32_t left = c.ms; left > 0;) {
            // plat_delay_ms takes a 16-bit count, so long spans are split into steps of at most
            // 60000 ms.
            uint16_t step = left > 60000 ? 60000 : (uint16_t)left;
            plat_delay_ms(step);
            left -= step;
        }
        // The clock read itself costs a little, never a whole tick.
        EXPECT_EQ(plat_ticks(), c.ticks) << c.ms << " ms";
    }
}

TEST_F(PcTest, DelayLastsAtLeastItsLength)
{
    sim_time before = sim_now();
    plat_delay_ms(250);
    EXPECT_GE(sim_now() - before, 250 * SIM_MS);
    // The upper bound allows the delay to overshoot only by the cost of the calls, less than a
    // millisecond.
    EXPECT_LT(sim_now() - before, 251 * SIM_MS);
}

struct EventLog {
    std::vector<sim_time> fired;
};
void record_event(void *ctx)
{
    static_cast<EventLog *>(ctx)->fired.push_back(sim_now());
}

TEST_F(PcTest, EventsRunInOrderAtTheirTimes)
{
    EventLog log;
    sim_schedule(30 * SIM_MS, record_event, &log);
    sim_schedule(10 * SIM_MS, record_event, &log);
    // The cancelled 20 ms event never fires; by 35 ms only the 10 ms and 30 ms events have run,
    // and the 40 ms event runs after 5 more.
    int cancelled = sim_schedule(20 * SIM_MS, record_event, &log);
    sim_schedule(40 * SIM_MS, record_event, &log);
    sim_cancel(cancelled);
    plat_delay_ms(35);
    EXPECT_EQ(log.fired, (std::vector<sim_time>{10 * SIM_MS, 30 * SIM_MS}));
    plat_delay_ms(5);
    EXPECT_EQ(log.fired.size(), 3u);
}

// The machine keeps its earliest event at hand: cancelling that one, events due at
// the same time, and an event that schedules an earlier one than those waiting
// must all still run in time order (same time: in the order scheduled).
struct Tagged {
    std::vector<int> *order;
    int tag;
    // The spawned event is scheduled at an absolute time, like every sim_schedule call here.
    sim_time spawn_at;      // nonzero: schedules tag + 100 at this time
};
// This is global because record_tag gets only its own Tagged, and the spawned event needs another
// one.
Tagged *spawned;
void record_tag(void *ctx)
{
    Tagged &t = *static_cast<Tagged *>(ctx);
    t.order->push_back(t.tag);
    if (t.spawn_at != 0)
        sim_schedule(t.spawn_at, record_tag, spawned);
}

TEST_F(PcTest, EarliestEventCancelledOrOvertakenKeepsTheOrder)
{
    std::vector<int> order;
    Tagged spawn_child = {&order, 101, 0};
    spawned = &spawn_child;
    Tagged t1 = {&order, 1, 0}, t2 = {&order, 2, 0}, t3 = {&order, 3, 0}, t4 = {&order, 4, 12 * SIM_MS};
    int first = sim_schedule(5 * SIM_MS, record_tag, &t1);
    sim_schedule(20 * SIM_MS, record_tag, &t2);
    sim_schedule(20 * SIM_MS, record_tag, &t3);
    sim_schedule(10 * SIM_MS, record_tag, &t4);
    // Cancelling the earliest event (t1 at 5 ms) leaves t4 at 10 ms, whose child at 12 ms runs
    // before t2 and t3 at 20 ms. Those two run in the order they were scheduled.
    sim_cancel(first);
    plat_delay_ms(30);
    EXPECT_EQ(order, (std::vector<int>{4, 101, 2, 3}));
}

void raise_irq14(void *) { sim_irq_line(14, true); }

TEST_F(PcTest, EventDuringADelayInterruptsAtItsTime)
{
    hook_irq14();
    sim_time start = sim_now();
    // sim_schedule takes an absolute time, so the event is set 7 ms after the current time.
    sim_schedule(start + 7 * SIM_MS, raise_irq14, nullptr);
    plat_delay_ms(20);
    EXPECT_EQ(hlog.entries, 1u);
    // The handler runs at the event's exact time in the middle of the 20 ms delay, not at the end
    // of the delay.
    EXPECT_EQ(hlog.entered_at, start + 7 * SIM_MS);
}

// The tick count matches the time of every call, and never goes back.
TEST_F(PcTest, TickClockIsMonotonicAndExact)
{
    EventLog log;
    for (uint32_t i = 1; i <= 40; ++i)
        sim_schedule(i * 37 * SIM_MS + i, record_event, &log);
    int32_t last = 0;
    for (uint32_t i = 0; i < 5000; ++i) {
        int32_t t = plat_ticks();
        ASSERT_GE(t, last);
        // The expected tick is computed with a 128-bit product, since sim_now × 1193182 can
        // overflow 64 bits.
        ASSERT_EQ(t, (int32_t)((unsigned __int128)sim_now() * 1193182 / (65536ull * SIM_S)));
        last = t;
        // Other platform calls are interleaved so that each kind of call advances time
        // consistently with the tick count.
        if (i % 7 == 0)
            plat_disk_int_flag_read();
    }
    EXPECT_EQ(log.fired.size(), 40u);
}

// A completion wait as the program polls it: status port, disk flag, clock.
TEST_F(PcTest, IdlePollJumpsTimeButNeverPastAnEvent)
{
    EventLog log;
    // The event times fall at arbitrary points, not on tick or millisecond boundaries.
    const sim_time events[] = {1234567891, 12345678901, 29 * SIM_S + 999};
    for (sim_time at : events)
        sim_schedule(at, record_event, &log);
    int32_t start = plat_ticks();
    uint32_t calls = sim_platform_calls();
    // 547 ticks is about 30.04 s of virtual time.
    while (plat_ticks() < start + 547) {       // 30 s
        plat_inb(0x1F7);
        plat_disk_int_flag_write((uint8_t)(plat_disk_int_flag_read() & 0x7F));
    }
    uint32_t used = sim_platform_calls() - calls;
    // Fewer than 10,000 calls over 30 s shows that idle polling jumps time ahead rather than
    // stepping it.
    EXPECT_LT(used, 10000u);
    EXPECT_GE(sim_now(), 30 * SIM_S);
    // Each event logs sim_now when it fires, so equal times show that no jump passed an event.
    EXPECT_EQ(log.fired, (std::vector<sim_time>(events, events + 3)));
}

// The poll sees an interrupt raised by a device event on the pass after it.
TEST_F(PcTest, IdlePollStillSeesTheInterrupt)
{
    hook_irq14();
    sim_schedule(3 * SIM_S + 17, raise_irq14, nullptr);
    // 91 ticks is about 5 s, well past the event at 3 s.
    int32_t deadline = plat_ticks() + 91;
    while (hlog.entries == 0 && plat_ticks() < deadline)
        plat_inb(0x1F7);
    EXPECT_EQ(hlog.entries, 1u);
    EXPECT_EQ(hlog.entered_at, 3 * SIM_S + 17);
    // The poll stops within 10 µs of the handler's entry, so the jump did not run far past the
    // interrupt.
    EXPECT_LT(sim_now() - hlog.entered_at, 10 * SIM_US);
}

// ---- files and exit ---------------------------------------------------------------------
class PcFileTest : public PcTest {
protected:
    void SetUp() override
    {
        PcTest::SetUp();
        char name[] = "/tmp/rwflash_machine_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // The bytes follow a pattern of i×7 that wraps mod 256, so every read can be checked
        // against its offset.
        for (uint32_t i = 0; i < sizeof contents; ++i)
            contents[i] = (uint8_t)(i * 7);
        ASSERT_EQ(write(fd, contents, sizeof contents), (ssize_t)sizeof contents);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    // 70000 bytes is more than one 65535-byte read, so the second read comes up short.
    uint8_t contents[70000];
    std::string path;
};

TEST_F(PcFileTest, ReadsSeeksAndEndOfFile)
{
    EXPECT_EQ(plat_open_read("/nonexistent/rwflash.bin"), -1);
    // A directory does not open, any more than a missing path does.
    EXPECT_EQ(plat_open_read("/tmp"), -1);
    int16_t h = plat_open_read(path.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(sim_open_files(), 1u);
    EXPECT_EQ(plat_file_length(h), sizeof contents);

    static uint8_t buf[65535];
    EXPECT_EQ(plat_read(h, buf, 65535), 65535);
    EXPECT_EQ(memcmp(buf, contents, 65535), 0);
    // The second read returns only the 4465 bytes that remain; a read at the end of the file then
    // returns 0.
    EXPECT_EQ(plat_read(h, buf, 65535), (int32_t)(sizeof contents - 65535));
    EXPECT_EQ(plat_read(h, buf, 10), 0);
    plat_seek(h, 1000);
    EXPECT_EQ(plat_read(h, buf, 3), 3);
    EXPECT_EQ(memcmp(buf, contents + 1000, 3), 0);

    int16_t second = plat_open_read(path.c_str());
    EXPECT_GE(second, 0);
    EXPECT_NE(second, h);
    plat_close(h);
    // Closing one of the two handles leaves one open, and sim_reset closes the rest.
    EXPECT_EQ(sim_open_files(), 1u);
    SimMachineConfig config = sim_default_machine();
    sim_reset(&config);
    EXPECT_EQ(sim_open_files(), 0u);
}

// Only regular files open, and the check never waits: a FIFO with no writer would
// block a plain open() for ever.
TEST_F(PcFileTest, OnlyRegularFilesOpenAndNothingBlocks)
{
    char dir[] = "/tmp/rwflash_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/pkg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(plat_open_read(fifo.c_str()), -1);
    EXPECT_EQ(plat_open_read("/dev/null"), -1);
    EXPECT_EQ(plat_open_read("/dev/zero"), -1);
    // Every refused open leaves no handle behind.
    EXPECT_EQ(sim_open_files(), 0u);
    unlink(fifo.c_str());
    rmdir(dir);
}

// A length of 2^32 or more saturates: a wrapped length would make a huge file look
// like a short one.
TEST_F(PcFileTest, LengthsPast32BitsSaturate)
{
    struct Case {
        uint64_t size;
        uint32_t length;
    };
    // 0xFFFFFFFF is kept exactly; anything larger saturates. Without saturation, 0x100040000 would
    // wrap to 0x40000 and 0x200000005 would wrap to 5.
    const Case cases[] = {
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x100000000ull, 0xFFFFFFFFu},
        {0x100040000ull, 0xFFFFFFFFu},
        {0x200000005ull, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        // truncate grows the file sparsely to each size, and the test skips when the file system
        // refuses.
        if (truncate(path.c_str(), (off_t)c.size) != 0)
            GTEST_SKIP() << "the file system holds no sparse file of " << c.size << " bytes";
        int16_t h = plat_open_read(path.c_str());
        ASSERT_GE(h, 0);
        EXPECT_EQ(plat_file_length(h), c.length) << c.size;
        plat_close(h);
    }
}

TEST_F(PcFileTest, ReadsFailAfterTheGivenCount)
{
    int16_t h = plat_open_read(path.c_str());
    uint8_t buf[16];
    // The next two reads succeed and every read after them fails, until sim_reset clears the
    // limit.
    sim_fail_reads_after(2);
    EXPECT_EQ(plat_read(h, buf, 16), 16);
    EXPECT_EQ(plat_read(h, buf, 16), 16);
    EXPECT_EQ(plat_read(h, buf, 16), -1);
    EXPECT_EQ(plat_read(h, buf, 16), -1);
    SimMachineConfig config = sim_default_machine();
    sim_reset(&config);
    h = plat_open_read(path.c_str());
    EXPECT_EQ(plat_read(h, buf, 16), 16);
}

TEST_F(PcFileTest, ProgramExitCodeReachesTheHarness)
{
    char name[] = "rwflash";
    char help[] = "/?";
    char *usage_argv[] = {name, help, nullptr};
    // The "/?" argument asks the program for its usage text, and that run exits with code 0.
    EXPECT_EQ(sim_run_program(2, usage_argv), 0);

    // The own-file package whose first read fails: the locator's exit, once
    // discovery has found a drive to upgrade.
    char err[128] = "";
    ASSERT_EQ(sim_ide_configure("0=cdrw", err, sizeof err), 1) << err;
    std::string own = path;
    // The program takes mutable char pointers, so the path is passed from a std::string's own
    // buffer.
    char *own_argv[] = {&own[0], nullptr};
    // With zero successful reads allowed, the locator's first read of the program's own file
    // fails, and the program exits with 255.
    sim_fail_reads_after(0);
    EXPECT_EQ(sim_run_program(1, own_argv), 255);
}

TEST_F(PcDeathTest, ExitOutsideAProgramRunAborts)
{
    // plat_exit aborts unless it is called from inside sim_run_program.
    EXPECT_DEATH(plat_exit(3), "outside sim_run_program");
}

}  // namespace
