// Data blocks through the platform: one word access per word, in order, low byte
// first in memory, exactly the accesses a loop of single words makes.
#include "fixture.h"

namespace {

class BlockIoTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        SimPorts ports = {};
        // Each read returns the current next_in and then increments it, so successive reads yield
        // 0x0201, 0x0202, 0x0203. Stored low byte first, that gives the bytes 01 02, 02 02, 03 02
        // expected below.
        ports.in16 = [](void *, uint16_t) { return next_in++; };
        ports.out16 = [](void *, uint16_t, uint16_t) {};
        sim_map_ports(0x170, 1, &ports);
        // The counter is static and shared by every test, so it is reset after the ports are
        // mapped.
        next_in = 0x0201;
    }
    static uint16_t next_in;

    // Tracing is on only while run executes, so the returned list holds exactly the bus accesses
    // made by that call, in order.
    static std::vector<SimBusAccess> traced(const std::function<void()> &run)
    {
        sim_trace_bus(true);
        run();
        sim_trace_bus(false);
        std::vector<SimBusAccess> seen;
        for (uint32_t i = 0; i < sim_bus_trace_count(); ++i)
            seen.push_back(*sim_bus_trace(i));
        return seen;
    }
};
uint16_t BlockIoTest::next_in;

TEST_F(BlockIoTest, OutSendsEachWordInOrderLowByteFirst)
{
    const uint8_t block[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // The block has seven bytes but the count is three words, so the seventh byte is never sent.
    // The first word is 0x11 then 0x22, sent as 0x2211.
    std::vector<SimBusAccess> seen = traced([&] { plat_outsw(0x170, block, 3); });
    ASSERT_EQ(seen.size(), 3u);
    const uint16_t expected[] = {0x2211, 0x4433, 0x6655};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].kind, 'W');
        EXPECT_EQ(seen[i].port, 0x170);
        EXPECT_EQ(seen[i].value, expected[i]);
    }
    EXPECT_TRUE(traced([&] { plat_outsw(0x170, block, 0); }).empty());
}

TEST_F(BlockIoTest, InStoresEachWordInOrderAndNoMore)
{
    uint8_t block[8];
    // The 0xEE fill marks bytes beyond the six that three words cover; those bytes must stay
    // untouched.
    memset(block, 0xEE, sizeof block);
    std::vector<SimBusAccess> seen = traced([&] { plat_insw(0x170, block, 3); });
    ASSERT_EQ(seen.size(), 3u);
    for (const SimBusAccess &a : seen) {
        EXPECT_EQ(a.kind, 'R');
        EXPECT_EQ(a.port, 0x170);
    }
    const uint8_t expected[] = {0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(block, expected, sizeof block), 0);
    EXPECT_TRUE(traced([&] { plat_insw(0x170, block, 0); }).empty());
}

}  // namespace
