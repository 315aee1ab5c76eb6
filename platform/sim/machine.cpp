// The simulated PC's core: virtual time and device events, the CPU's interrupt
// entry, the vector table and BIOS data area in low memory, the BIOS handlers,
// pacing, running the program and the machine's reset. The 8259s, the bus and
// the DOS file services are the files beside it.
#include "machine.h"

#include <signal.h>

#include <errno.h>
#include <stdarg.h>
#include <time.h>

// A clock read that follows this many idle ones jumps to the next event or tick.
constexpr uint32_t IDLE_READS_BEFORE_JUMP = 2;

// PIT input clock and the divisor the BIOS programs for the 18.2 Hz tick.
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t TICK_DIVISOR = 65536;

static sim_time now;
static uint32_t platform_calls;
static uint32_t idle_clock_reads;

void sim_fatal(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("rwflash sim: ", stderr);
    vfprintf(stderr, fmt, args);
    fputs("\n", stderr);
    va_end(args);
    abort();
}

void sim_note_activity(void)
{
    idle_clock_reads = 0;
}

// ---- events ----------------------------------------------------------------------------
// A few dozen slots; the earliest is kept at hand, so that the check every platform
// call makes is one comparison. Only scheduling, cancelling and running an event
// look through the slots again.
constexpr uint16_t MAX_EVENTS = 64;

struct SimEvent {
    int id;              // 0: free slot
    sim_time at;
    uint32_t seq;        // scheduling order, for events due at the same time
    sim_event_fn fn;
    void *ctx;
};

static SimEvent events[MAX_EVENTS];
static int next_event_id;
static uint32_t next_event_seq;
static int earliest = -1;    // slot of the earliest pending event, -1 none

sim_time sim_now(void)
{
    return now;
}

static bool before(const SimEvent &a, const SimEvent &b)
{
    return a.at < b.at || (a.at == b.at && a.seq < b.seq);
}

static void find_earliest(void)
{
    earliest = -1;
    for (uint16_t i = 0; i < MAX_EVENTS; ++i)
        if (events[i].id != 0 && (earliest < 0 || before(events[i], events[earliest])))
            earliest = i;
}

int sim_schedule(sim_time at, sim_event_fn fn, void *ctx)
{
    for (uint16_t i = 0; i < MAX_EVENTS; ++i) {
        if (events[i].id == 0) {
            events[i] = SimEvent{next_event_id++, at, next_event_seq++, fn, ctx};
            if (earliest < 0 || before(events[i], events[earliest]))
                earliest = i;
            sim_note_activity();
            return events[i].id;
        }
    }
    sim_fatal("more than %u device events pending", (unsigned)MAX_EVENTS);
}

void sim_cancel(int id)
{
    if (id == 0)
        return;
    for (uint16_t i = 0; i < MAX_EVENTS; ++i) {
        if (events[i].id == id) {
            events[i].id = 0;
            sim_note_activity();
            if (i == earliest)
                find_earliest();
        }
    }
}

// ---- low memory: the vector table and the BIOS data area -------------------------------
constexpr uint32_t LOW_MEMORY_SIZE = 0x500;
constexpr uint32_t DISK_INT_FLAG = 0x48E;    // 0040:008E

static uint8_t low_memory[LOW_MEMORY_SIZE];

static uint32_t checked_linear(uint32_t linear)
{
    if (linear >= LOW_MEMORY_SIZE)
        sim_fatal("low memory access at %05Xh is outside the modelled %05Xh bytes",
              (unsigned)linear, (unsigned)LOW_MEMORY_SIZE);
    return linear;
}

uint8_t sim_low_memory(uint32_t linear)
{
    return low_memory[checked_linear(linear)];
}

void sim_set_low_memory(uint32_t linear, uint8_t value)
{
    low_memory[checked_linear(linear)] = value;
}

// A vector is stored as on the PC: offset word, then segment word.
far_addr sim_vector(uint8_t vector)
{
    const uint8_t *v = &low_memory[vector * 4u];
    uint16_t offset = (uint16_t)(v[0] | v[1] << 8);
    uint16_t segment = (uint16_t)(v[2] | v[3] << 8);
    return (far_addr)segment << 16 | offset;
}

static void store_vector(uint8_t vector, far_addr handler)
{
    uint8_t *v = &low_memory[vector * 4u];
    v[0] = (uint8_t)handler;
    v[1] = (uint8_t)(handler >> 8);
    v[2] = (uint8_t)(handler >> 16);
    v[3] = (uint8_t)(handler >> 24);
}

// ---- code addresses -----------------------------------------------------------------------
// Handlers are addressed by tokens: far addresses that stand for code. The BIOS's lie
// in F000h; the program's entries in a code segment of its own.
constexpr far_addr BIOS_IRET = 0xF000FF53;        // a bare IRET, on vectors with no device
constexpr far_addr BIOS_IRQ_BASE = 0xF000E100;    // IRQ n's handler at + n * stride
constexpr uint32_t BIOS_IRQ_STRIDE = 0x10;
constexpr far_addr PROGRAM_ENTRY_BASE = 0x10000100; // channel n's entry at + n * stride
constexpr uint32_t PROGRAM_ENTRY_STRIDE = 0x20;
constexpr uint8_t PROGRAM_CHANNELS = 2;
constexpr uint8_t BIOS_DISK_INT_DONE = 0xFF;

static void (*program_entries[PROGRAM_CHANNELS])(void);
static uint32_t cpu_depth;              // handlers running; the CPU's IF is clear while > 0
static uint32_t interrupts_taken[256];
static uint32_t null_vector_calls;

far_addr plat_isr_entry(uint8_t channel, void (*body)(void))
{
    if (channel >= PROGRAM_CHANNELS || body == nullptr)
        sim_fatal("plat_isr_entry(%u, %p): no such channel or no handler", (unsigned)channel,
              (void *)body);
    program_entries[channel] = body;
    return PROGRAM_ENTRY_BASE + PROGRAM_ENTRY_STRIDE * channel;
}

static void mem_write(uint32_t linear, uint8_t value);

// The BIOS's handler for a hardware interrupt: acknowledge the controllers. The
// fixed-disk handler also sets the BDA flag that the BIOS's disk services wait on.
static void bios_irq_handler(uint8_t irq)
{
    if (irq == 14)
        mem_write(DISK_INT_FLAG, BIOS_DISK_INT_DONE);
    if (irq >= 8)
        plat_outb(0xA0, PIC_NONSPECIFIC_EOI);
    plat_outb(0x20, PIC_NONSPECIFIC_EOI);
}

// Runs the code at `addr`; control passed anywhere else is a program fault.
static void run_code(far_addr addr)
{
    uint32_t bios = addr - BIOS_IRQ_BASE;
    uint32_t entry = addr - PROGRAM_ENTRY_BASE;
    if (addr == BIOS_IRET)
        return;
    if (bios < 16 * BIOS_IRQ_STRIDE && bios % BIOS_IRQ_STRIDE == 0) {
        bios_irq_handler((uint8_t)(bios / BIOS_IRQ_STRIDE));
        return;
    }
    if (entry < PROGRAM_CHANNELS * PROGRAM_ENTRY_STRIDE && entry % PROGRAM_ENTRY_STRIDE == 0 &&
        program_entries[entry / PROGRAM_ENTRY_STRIDE] != nullptr) {
        program_entries[entry / PROGRAM_ENTRY_STRIDE]();
        return;
    }
    sim_fatal("control passed to %04X:%04X, where no code is", (unsigned)(addr >> 16),
          (unsigned)(addr & 0xFFFF));
}

// Enters the code at `addr` as an interrupt does: flags pushed and IF cleared, so
// nothing is delivered until it returns. 0000:0000 would crash a PC: counted.
static void enter_code(far_addr addr)
{
    if (addr == 0) {
        ++null_vector_calls;
        return;
    }
    ++cpu_depth;
    run_code(addr);
    --cpu_depth;
}

// Takes every pending, unmasked interrupt, unless a handler is running.
static void deliver_interrupts(void)
{
    while (cpu_depth == 0 && pic_interrupt_pending()) {
        int vector = pic_acknowledge();
        if (vector < 0)
            return;
        sim_note_activity();
        ++interrupts_taken[vector];
        enter_code(sim_vector((uint8_t)vector));
    }
}

uint32_t sim_interrupts_taken(uint8_t vector)
{
    return interrupts_taken[vector];
}

uint32_t sim_null_vector_calls(void)
{
    return null_vector_calls;
}

// ---- pacing --------------------------------------------------------------------------
static double pace_factor;
static double pace_real_start;      // seconds, monotonic host clock
static sim_time pace_virtual_start;

static double real_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void sim_set_pace(double factor)
{
    pace_factor = factor > 0 ? factor : 0;
    sim_pace_restart();
}

void sim_pace_restart(void)
{
    pace_real_start = real_seconds();
    pace_virtual_start = now;
}

// Sleeps while virtual time runs ahead of real time times the factor; short leads
// are let go so that a poll does not sleep on every pass.
static void pace(void)
{
    if (pace_factor <= 0)
        return;
    double ahead = (double)(now - pace_virtual_start) / 1e9 / pace_factor -
                   (real_seconds() - pace_real_start);
    if (ahead < 0.002)
        return;
    timespec ts;
    ts.tv_sec = (time_t)ahead;
    ts.tv_nsec = (long)((ahead - (double)ts.tv_sec) * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- time ----------------------------------------------------------------------------
// Runs the events due up to `target` in order, each at its own time, letting the
// CPU take the interrupts they raise; then time stands at `target`. Time never goes
// back, also when a handler's own calls have moved it past `target`.
static void advance_to(sim_time target)
{
    while (earliest >= 0 && events[earliest].at <= target) {
        SimEvent ev = events[earliest];
        events[earliest].id = 0;
        find_earliest();
        if (ev.at > now)
            now = ev.at;
        sim_note_activity();
        ev.fn(ev.ctx);
        deliver_interrupts();
    }
    if (target > now)
        now = target;
    deliver_interrupts();
    pace();
}

static void stop_if_asked(void);

void sim_machine_step(sim_time cost)
{
    stop_if_asked();
    ++platform_calls;
    advance_to(now + cost);
}

void sim_cpu_step(void)
{
    sim_machine_step(COST_CALL);
}

uint32_t sim_platform_calls(void)
{
    return platform_calls;
}

static int32_t ticks_at(sim_time t)
{
    return (int32_t)((unsigned __int128)t * PIT_HZ / (TICK_DIVISOR * SIM_S));
}

// The first moment at which the tick count is above its present value.
static sim_time next_tick_time(void)
{
    unsigned __int128 next = (unsigned __int128)(ticks_at(now) + 1) * TICK_DIVISOR * SIM_S;
    return (sim_time)((next + PIT_HZ - 1) / PIT_HZ);
}

// A poll that reads only the clock (and things that do not change) would spin
// through millions of calls per virtual second: after a few idle reads, time moves
// straight to the next moment anything can change, an event or a tick.
static void skip_idle_time(void)
{
    if (idle_clock_reads < IDLE_READS_BEFORE_JUMP || cpu_depth != 0)
        return;
    sim_time target = next_tick_time();
    if (earliest >= 0 && events[earliest].at < target)
        target = events[earliest].at;
    advance_to(target);
    idle_clock_reads = 0;
}

int32_t plat_ticks(void)
{
    sim_machine_step(COST_CALL);
    skip_idle_time();
    ++idle_clock_reads;
    return ticks_at(now);
}

void plat_delay_ms(uint16_t ms)
{
    sim_machine_step(COST_CALL);
    sim_note_activity();
    advance_to(now + ms * SIM_MS);
}

far_addr plat_getvect(uint8_t vector)
{
    sim_machine_step(COST_CALL);
    return sim_vector(vector);
}

void plat_setvect(uint8_t vector, far_addr handler)
{
    sim_machine_step(COST_CALL);
    sim_note_activity();
    store_vector(vector, handler);
}

void plat_chain(far_addr handler)
{
    sim_machine_step(COST_CALL);
    enter_code(handler);
}

static void mem_write(uint32_t linear, uint8_t value)
{
    sim_machine_step(COST_MEMORY);
    if (low_memory[linear] != value)
        sim_note_activity();
    low_memory[linear] = value;
}

uint8_t plat_disk_int_flag_read(void)
{
    sim_machine_step(COST_MEMORY);
    return low_memory[DISK_INT_FLAG];
}

void plat_disk_int_flag_write(uint8_t value)
{
    mem_write(DISK_INT_FLAG, value);
}

// ---- running the program ---------------------------------------------------------------
struct ProgramExit {
    uint8_t code;
};

static bool program_running;
static volatile sig_atomic_t stop_code;     // nonzero: end the run with it
static far_addr found_vectors[2];           // 76h and 77h as the run found them
static uint8_t found_masks[2];

void sim_request_stop(uint8_t code)
{
    stop_code = code;
}

static void stop_if_asked(void)
{
    if (stop_code == 0 || !program_running)
        return;
    uint8_t code = (uint8_t)stop_code;
    stop_code = 0;
    store_vector(0x76, found_vectors[0]);
    store_vector(0x77, found_vectors[1]);
    sim_set_pic_mask(0, found_masks[0]);
    sim_set_pic_mask(1, found_masks[1]);
    files_reset();
    throw ProgramExit{code};
}

void plat_exit(uint8_t code)
{
    sim_machine_step(COST_CALL);
    if (!program_running)
        sim_fatal("plat_exit(%u) outside sim_run_program", (unsigned)code);
    throw ProgramExit{code};
}

int sim_run_program(int argc, char **argv)
{
    int code;
    found_vectors[0] = sim_vector(0x76);
    found_vectors[1] = sim_vector(0x77);
    found_masks[0] = sim_pic_mask(0);
    found_masks[1] = sim_pic_mask(1);
    program_running = true;
    try {
        rwflash_reset_state();
        code = rwflash_main(argc, argv) & 0xFF;
    } catch (const ProgramExit &e) {
        code = e.code;
    }
    program_running = false;
    cpu_depth = 0;
    return code;
}

// ---- the machine ---------------------------------------------------------------------------
SimMachineConfig sim_default_machine(void)
{
    return SimMachineConfig{0xB8, 0x3F, false};
}

static void reset_vectors(bool null_ide_vectors)
{
    for (uint16_t v = 0; v < 256; ++v)
        store_vector((uint8_t)v, BIOS_IRET);
    for (uint8_t irq = 0; irq < 16; ++irq) {
        uint8_t vector = pic_vector_of(irq);
        store_vector(vector, BIOS_IRQ_BASE + BIOS_IRQ_STRIDE * irq);
    }
    if (null_ide_vectors) {
        store_vector(0x76, 0);
        store_vector(0x77, 0);
    }
}

void sim_reset(const SimMachineConfig *config)
{
    sim_ide_reset();
    now = 0;
    platform_calls = 0;
    idle_clock_reads = 0;
    memset(events, 0, sizeof events);
    earliest = -1;
    next_event_id = 1;
    next_event_seq = 0;

    pic_reset(config->master_mask, config->slave_mask);
    bus_reset();

    memset(low_memory, 0, sizeof low_memory);
    reset_vectors(config->null_ide_vectors);
    cpu_depth = 0;
    memset(interrupts_taken, 0, sizeof interrupts_taken);
    null_vector_calls = 0;

    files_reset();
    program_running = false;

    sim_console_reset();
    sim_set_pace(pace_factor);
}
