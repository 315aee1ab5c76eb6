// The simulated PC's parts as they see one another: the core (time, events, the
// CPU), the 8259 pair, the I/O bus and the DOS file services. Tests use sim.h.
#ifndef RWFLASH_SIM_MACHINE_H
#define RWFLASH_SIM_MACHINE_H

#include "sim.h"

// ---- costs of the platform calls ---------------------------------------------------
// An ISA bus cycle is about a microsecond; a memory access and a software call
// through DOS or the BIOS are charged in the same rough scale.
constexpr sim_time COST_PORT = 1 * SIM_US;
constexpr sim_time COST_MEMORY = 200;
constexpr sim_time COST_CALL = 1 * SIM_US;

// ---- the core (machine.cpp) ----------------------------------------------------------
[[noreturn]] void sim_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Something changed that a poll could be waiting for: the next clock reads are not idle.
void sim_note_activity(void);
// A platform call of `cost`: time passes, due events run, interrupts are taken.
void sim_machine_step(sim_time cost);

// ---- the 8259 pair (pic.cpp) ------------------------------------------------------------
constexpr uint8_t PIC_NONSPECIFIC_EOI = 0x20;
// Power-on state with these masks.
void pic_reset(uint8_t master_mask, uint8_t slave_mask);
// Maps 20h-21h and A0h-A1h (the bus keeps them across sim_unmap_all_ports).
void pic_map_ports(void);
// True when the master would raise its output to the CPU now.
bool pic_interrupt_pending(void);
// The interrupt acknowledge cycle: the vector the CPU takes, with its in-service
// bits set, or -1.
int pic_acknowledge(void);
// The vector an IRQ line is wired to with the BIOS's bases.
uint8_t pic_vector_of(uint8_t irq);

// ---- the I/O bus (bus.cpp) ---------------------------------------------------------------
// No devices but the 8259s, the trace off and empty.
void bus_reset(void);

// ---- DOS file services (dos_files.cpp) ---------------------------------------------------
// Every file closed; reads no longer set to fail.
void files_reset(void);

#endif
