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
// A clock read in an idle poll (no event, write or line change since the last few
// reads) jumps virtual time to the next event or tick. So a device must schedule an
// event for every change of state that time alone brings about; state worked out
// from sim_now() at the moment of an access would be skipped over.

// ---- I/O bus ------------------------------------------------------------------------
// Unmapped ports read FFh (FFFFh for a word): a floating bus. A null function in a
// mapping floats the same way (reads FFh/FFFFh, writes are lost). The 8259s at
// 20h-21h and A0h-A1h stay mapped across sim_unmap_all_ports.
struct SimPorts {
    uint8_t (*in8)(void *ctx, uint16_t port);
    void (*out8)(void *ctx, uint16_t port, uint8_t value);
    uint16_t (*in16)(void *ctx, uint16_t port);
    void (*out16)(void *ctx, uint16_t port, uint16_t value);
    void *ctx;
};
void sim_map_ports(uint16_t first, uint16_t count, const SimPorts *ports);
void sim_unmap_all_ports(void);

// Bus trace, for tests that check the order of port accesses: while on, every
// port access is recorded (the first SIM_TRACE_SIZE of them are kept).
struct SimBusAccess {
    char kind;          // 'r' byte read, 'w' byte write, 'R' word read, 'W' word write
    uint16_t port;
    uint16_t value;
};
constexpr uint32_t SIM_TRACE_SIZE = 8192;
void sim_trace_bus(bool on);                  // starts (empty) or stops the trace
uint32_t sim_bus_trace_count(void);
const SimBusAccess *sim_bus_trace(uint32_t index);  // null past what is kept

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

// Test access (none of these is a platform call: no time passes).
far_addr sim_vector(uint8_t vector);
uint8_t sim_pic_mask(uint8_t pic);         // 0 master, 1 slave
// Sets a mask as other code on the machine could behind the program's back.
void sim_set_pic_mask(uint8_t pic, uint8_t mask);
uint8_t sim_pic_in_service(uint8_t pic);
uint8_t sim_pic_request(uint8_t pic);
uint8_t sim_low_memory(uint32_t linear);
void sim_set_low_memory(uint32_t linear, uint8_t value);
// Counts since reset: interrupts entered through each vector, and handler
// entries that found a null vector (a crash on a real PC).
uint32_t sim_interrupts_taken(uint8_t vector);
uint32_t sim_null_vector_calls(void);
// Platform calls made since reset (each sim_cpu_step counts one).
uint32_t sim_platform_calls(void);
// Files the program holds open.
uint16_t sim_open_files(void);
// The next `reads` file reads succeed; every one after them fails (-1) until reset.
void sim_fail_reads_after(uint32_t reads);

// Pacing: 0 runs as fast as possible (tests); n > 0 paces virtual time to n times
// real time (a person watching the spinner).
void sim_set_pace(double factor);
// Pacing starts again from the present moment: after a wait for input, virtual time
// does not race to catch up with the real time that passed.
void sim_pace_restart(void);

// ---- devices and console (their own files of the simulated PC) ----------------------
// Attaches the drives that `text` describes (the RWFLASH_SIM form, e.g. "2=cdrw").
// Returns 1 on success; else 0 with a message naming the bad part in err.
int sim_ide_configure(const char *text, char *err, uint16_t errsize);
// Removes every drive and drops its pending events.
void sim_ide_reset(void);
// The console's screen model as text.
void sim_console_dump_screen(FILE *out);
// Blank screen, cursor home, standard input and output back as at power-on.
void sim_console_reset(void);

// ---- running the program -----------------------------------------------------------
// Runs the program's entry with argv (argv[0] is the program's own file) after
// putting every module's state back as at program start. Returns its exit code.
int sim_run_program(int argc, char **argv);
// Ends the run at the program's next platform call as its shut-down would: the
// IDE vectors and the 8259 masks as the run found them, its files closed, and
// `code` (nonzero) as the exit code. Safe to call from a signal handler.
void sim_request_stop(uint8_t code);
// The program's entry, defined above platform/.
int rwflash_main(int argc, char **argv);
void rwflash_reset_state(void);

#endif
