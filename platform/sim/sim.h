// The simulated PC behind platform.h, for the host build: the machine model that
// devices attach to, and the test access to it. A model of the machine, not a mock
// of the program: the code above platform/ cannot tell it from a PC.
//
// Time is virtual (nanoseconds since the machine was reset). Every platform call
// first runs sim_cpu_step(): it charges a small cost, runs the device events that
// have come due, and lets the CPU take a pending, unmasked interrupt (never inside
// a handler). Everything is deterministic: the same machine and input give the
// same run.
#ifndef RWFLASH_SIM_H
#define RWFLASH_SIM_H

#include <stdint.h>
#include <stdio.h>
#include "platform/platform.h"

// ---- virtual time and events ---------------------------------------------------
typedef uint64_t sim_time;                 // nanoseconds
constexpr sim_time SIM_US = 1000;
constexpr sim_time SIM_MS = 1000 * SIM_US;
constexpr sim_time SIM_S = 1000 * SIM_MS;

sim_time sim_now(void);
typedef void (*sim_event_fn)(void *ctx);
// Runs fn(ctx) when virtual time reaches `at`; returns an id for sim_cancel.
int sim_schedule(sim_time at, sim_event_fn fn, void *ctx);
void sim_cancel(int id);
// Entry of every platform call (see above).
void sim_cpu_step(void);

// ---- I/O bus ------------------------------------------------------------------------
// Unmapped ports read FFh (FFFFh for a word): a floating bus.
struct SimPorts {
    uint8_t (*in8)(void *ctx, uint16_t port);
    void (*out8)(void *ctx, uint16_t port, uint8_t value);
    uint16_t (*in16)(void *ctx, uint16_t port);
    void (*out16)(void *ctx, uint16_t port, uint16_t value);
    void *ctx;
};
void sim_map_ports(uint16_t first, uint16_t count, const SimPorts *ports);
void sim_unmap_all_ports(void);

// ---- interrupt lines (edge-triggered 8259 pair, slave on master IRQ 2) ----------------
void sim_irq_line(uint8_t irq, bool high);

// ---- the machine ---------------------------------------------------------------------
struct SimMachineConfig {
    uint8_t master_mask;       // 21h at start
    uint8_t slave_mask;        // A1h at start
    bool null_ide_vectors;     // 76h/77h hold 0000:0000 instead of BIOS handlers
};
// A PC as it usually comes up: master B8h, slave 3Fh (IRQ 14 and 15 closed
// would be 3Fh|C0h; BIOSes leave them open), BIOS handlers on 76h and 77h.
SimMachineConfig sim_default_machine(void);
// Puts the whole machine back to power-on with `config`: time 0, no devices,
// vectors, masks, in-service state, low memory, console and files.
void sim_reset(const SimMachineConfig *config);

// Test access.
far_addr sim_vector(uint8_t vector);
uint8_t sim_pic_mask(uint8_t pic);         // 0 master, 1 slave
uint8_t sim_pic_in_service(uint8_t pic);
uint8_t sim_pic_request(uint8_t pic);
uint8_t sim_low_memory(uint32_t linear);
void sim_set_low_memory(uint32_t linear, uint8_t value);
// Counts since reset: interrupts entered through each vector, and handler
// entries that found a null vector (a crash on a real PC).
uint32_t sim_interrupts_taken(uint8_t vector);
uint32_t sim_null_vector_calls(void);

// Pacing: 0 runs as fast as possible (tests); n > 0 paces virtual time to n times
// real time (a person watching the spinner).
void sim_set_pace(double factor);

// ---- running the program -----------------------------------------------------------
// Runs the program's entry with argv (argv[0] is the program's own file) after
// putting every module's state back as at program start. Returns its exit code.
int sim_run_program(int argc, char **argv);
// The program's entry, defined above platform/.
int rwflash_main(int argc, char **argv);
void rwflash_reset_state(void);

#endif
