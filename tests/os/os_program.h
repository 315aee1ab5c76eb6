// The whole program over the simulated OS: its devices reset before each test,
// attached by node, place and drive, and their flash compared with a firmware.
#ifndef RWFLASH_TEST_OS_PROGRAM_H
#define RWFLASH_TEST_OS_PROGRAM_H

#include <string.h>
#include "../program.h"
#include "package/package.h"
#include "platform/sim/os_sim.h"

class OsProgramTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        sim_os_reset();
    }
    // A device at `node`, listed as `place`; its address is its node unless given.
    void attach(const char *node, const char *place, const std::string &drive, const char *address = nullptr)
    {
        char err[200];
        ASSERT_GE(sim_os_attach(node, place, address ? address : node, drive.c_str(), err, sizeof err), 0) << err;
    }
    static bool flashed_with(uint8_t index, const bytes &firmware)
    {
        return sim_os_flashed(index) && memcmp(sim_os_flash(index), firmware.data(), FIRMWARE_SIZE) == 0;
    }
};

#endif
