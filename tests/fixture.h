// Small fixtures for tests that drive the program's modules directly on the
// simulated machine.
#ifndef RWFLASH_TEST_FIXTURE_H
#define RWFLASH_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <functional>
#include <vector>
#include "platform/sim/sim.h"

// A channel whose command-block registers hold what the test puts there: reads
// return regs[port - base], writes are logged. Data words come from data_in.
struct RegisterChannel {
    uint16_t base = 0x1F0;
    uint8_t regs[8] = {};
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    std::vector<uint16_t> data_in;
    size_t data_pos = 0;
    std::vector<uint16_t> data_out;
    uint32_t status_reads = 0;
    uint32_t reads[8] = {};
    // Called before each register read, to change what the channel shows.
    std::function<void(RegisterChannel &, uint8_t reg)> before_read;
    SimPorts ports = {};

    void attach(uint16_t channel_base);
};

// Fresh machine and fresh program state for every test.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    SimMachineConfig config = sim_default_machine();
};

#endif
