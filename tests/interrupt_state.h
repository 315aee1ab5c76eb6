// The interrupt state a run of the program must leave as it found it: the IDE
// vectors and both 8259 masks. One check for the tests and the fuzz harness.
#ifndef RWFLASH_TEST_INTERRUPT_STATE_H
#define RWFLASH_TEST_INTERRUPT_STATE_H

#include <stdio.h>
#include <string>
#include "platform/sim/sim.h"

struct InterruptState {
    far_addr vector[2];     // 76h, 77h
    uint8_t mask[2];        // master, slave
};

inline InterruptState interrupt_state(void)
{
    return InterruptState{{sim_vector(0x76), sim_vector(0x77)}, {sim_pic_mask(0), sim_pic_mask(1)}};
}

// What differs from `before`, one clause each; empty when nothing does.
inline std::string interrupt_state_changes(const InterruptState &before)
{
    InterruptState now = interrupt_state();
    std::string changes;
    char clause[64];
    for (int i = 0; i < 2; ++i) {
        if (now.vector[i] != before.vector[i]) {
            snprintf(clause, sizeof clause, "vector %02Xh is %08X, was %08X; ", 0x76 + i,
                     (unsigned)now.vector[i], (unsigned)before.vector[i]);
            changes += clause;
        }
        if (now.mask[i] != before.mask[i]) {
            snprintf(clause, sizeof clause, "%s mask is %02X, was %02X; ", i == 0 ? "master" : "slave",
                     now.mask[i], before.mask[i]);
            changes += clause;
        }
    }
    return changes;
}

#endif
