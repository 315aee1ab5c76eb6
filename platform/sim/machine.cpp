// The simulated PC's core: virtual time and device events, the I/O bus, the two
// 8259s, the vector table in low memory, the CPU's interrupt entry, the BIOS
// handlers, DOS file services and program exit.
#include "sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// ---- costs of the platform calls ---------------------------------------------------
// An ISA bus cycle is about a microsecond; a memory access and a software call
// through DOS or the BIOS are charged in the same rough scale.
constexpr sim_time COST_PORT = 1 * SIM_US;
constexpr sim_time COST_MEMORY = 200;
constexpr sim_time COST_CALL = 1 * SIM_US;

// A clock read that follows this many idle ones jumps to the next event or tick.
constexpr uint32_t IDLE_READS_BEFORE_JUMP = 2;

// PIT input clock and the divisor the BIOS programs for the 18.2 Hz tick.
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t TICK_DIVISOR = 65536;

// ---- machine state ---------------------------------------------------------------------
static sim_time now;
static uint32_t platform_calls;
static uint32_t idle_clock_reads;

[[noreturn]] static void fatal(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("rwflash sim: ", stderr);
    vfprintf(stderr, fmt, args);
    fputs("\n", stderr);
    va_end(args);
    abort();
}

// Something changed that a poll could be waiting for: the next clock reads are
// not idle.
static void note_activity(void)
{
    idle_clock_reads = 0;
}

// ---- events ----------------------------------------------------------------------------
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

sim_time sim_now(void)
{
    return now;
}

int sim_schedule(sim_time at, sim_event_fn fn, void *ctx)
{
    for (uint16_t i = 0; i < MAX_EVENTS; ++i) {
        if (events[i].id == 0) {
            events[i] = SimEvent{next_event_id++, at, next_event_seq++, fn, ctx};
            note_activity();
            return events[i].id;
        }
    }
    fatal("more than %u device events pending", (unsigned)MAX_EVENTS);
}

void sim_cancel(int id)
{
    if (id == 0)
        return;
    for (uint16_t i = 0; i < MAX_EVENTS; ++i) {
        if (events[i].id == id) {
            events[i].id = 0;
            note_activity();
        }
    }
}

// The slot of the earliest pending event, or -1.
static int earliest_event(void)
{
    int best = -1;
    for (uint16_t i = 0; i < MAX_EVENTS; ++i) {
        if (events[i].id == 0)
            continue;
        if (best < 0 || events[i].at < events[best].at ||
            (events[i].at == events[best].at && events[i].seq < events[best].seq))
            best = i;
    }
    return best;
}

// ---- the two 8259s -------------------------------------------------------------------
struct Pic {
    uint8_t imr;       // mask register
    uint8_t irr;       // requests latched on a rising line, lost when it falls
    uint8_t isr;       // in service until end of interrupt
    uint8_t lines;     // input levels
    bool read_isr;     // OCW3: the command port reads ISR instead of IRR
};

constexpr uint8_t MASTER = 0;
constexpr uint8_t SLAVE = 1;
constexpr uint8_t CASCADE_IR = 2;
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
constexpr uint8_t OCW2_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;
constexpr uint8_t OCW3_READ_IRR = 0x0A;
constexpr uint8_t OCW3_READ_ISR = 0x0B;

static Pic pics[2];

// The input a controller would raise to its output now (fixed priority, IR0 first;
// an input in service blocks itself and every lower one), or -1.
static int pic_ready_input(const Pic &pic, uint8_t requests)
{
    for (uint8_t ir = 0; ir < 8; ++ir) {
        uint8_t bit = (uint8_t)(1u << ir);
        if (pic.isr & bit)
            return -1;
        if (requests & bit & (uint8_t)~pic.imr)
            return ir;
    }
    return -1;
}

static int slave_ready_input(void)
{
    return pic_ready_input(pics[SLAVE], pics[SLAVE].irr);
}

static int master_ready_input(void)
{
    uint8_t requests = pics[MASTER].irr;
    if (slave_ready_input() >= 0)
        requests |= (uint8_t)(1u << CASCADE_IR);
    return pic_ready_input(pics[MASTER], requests);
}

// The interrupt acknowledge cycle: the vector of the request the CPU takes now, with
// its in-service bits set, or -1 when nothing is ready.
static int pic_acknowledge(void)
{
    int ir = master_ready_input();
    if (ir < 0)
        return -1;
    pics[MASTER].isr |= (uint8_t)(1u << ir);
    if (ir != CASCADE_IR) {
        pics[MASTER].irr &= (uint8_t)~(1u << ir);
        return MASTER_VECTOR_BASE + ir;
    }
    int sir = slave_ready_input();
    pics[SLAVE].isr |= (uint8_t)(1u << sir);
    pics[SLAVE].irr &= (uint8_t)~(1u << sir);
    return SLAVE_VECTOR_BASE + sir;
}

void sim_irq_line(uint8_t irq, bool high)
{
    if (irq > 15 || irq == CASCADE_IR)
        fatal("IRQ %u cannot be raised by a device", (unsigned)irq);
    Pic &pic = pics[irq / 8];
    uint8_t bit = (uint8_t)(1u << (irq % 8));
    if (((pic.lines & bit) != 0) == high)
        return;
    note_activity();
    if (high) {
        pic.lines |= bit;
        pic.irr |= bit;
    } else {
        pic.lines &= (uint8_t)~bit;
        pic.irr &= (uint8_t)~bit;
    }
}

static uint8_t pic_in8(void *ctx, uint16_t port)
{
    const Pic &pic = *(const Pic *)ctx;
    if (port & 1)
        return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

static void pic_out8(void *ctx, uint16_t port, uint8_t value)
{
    Pic &pic = *(Pic *)ctx;
    if (port & 1) {
        pic.imr = value;
    } else if (value == OCW2_NONSPECIFIC_EOI) {
        pic.isr &= (uint8_t)(pic.isr - 1);   // clears the lowest set bit: the highest priority
    } else if ((value & 0xF8) == OCW2_SPECIFIC_EOI) {
        pic.isr &= (uint8_t)~(1u << (value & 7));
    } else if (value == OCW3_READ_IRR || value == OCW3_READ_ISR) {
        pic.read_isr = value == OCW3_READ_ISR;
    } else {
        fatal("8259 command %02Xh written to port %03Xh is not modelled", value, port);
    }
}

uint8_t sim_pic_mask(uint8_t pic)
{
    return pics[pic & 1].imr;
}

uint8_t sim_pic_in_service(uint8_t pic)
{
    return pics[pic & 1].isr;
}

uint8_t sim_pic_request(uint8_t pic)
{
    return pics[pic & 1].irr;
}

// ---- I/O bus ---------------------------------------------------------------------------
constexpr uint16_t MAX_PORT_MAPS = 32;

static SimPorts port_maps[MAX_PORT_MAPS];
static uint16_t port_map_count;
static uint8_t port_owner[65536];     // 1 + index into port_maps; 0 unmapped

// A device that maps its ports again (a drive put back on its channel) reuses its
// entry, so that mappings do not pile up between resets.
static bool same_ports(const SimPorts &a, const SimPorts &b)
{
    return a.in8 == b.in8 && a.out8 == b.out8 && a.in16 == b.in16 && a.out16 == b.out16 &&
           a.ctx == b.ctx;
}

void sim_map_ports(uint16_t first, uint16_t count, const SimPorts *ports)
{
    if ((uint32_t)first + count > 65536u)
        fatal("port range %04Xh+%u runs past FFFFh", first, count);
    uint16_t index = 0;
    while (index < port_map_count && !same_ports(port_maps[index], *ports))
        ++index;
    if (index == port_map_count) {
        if (port_map_count == MAX_PORT_MAPS)
            fatal("more than %u distinct port mappings", (unsigned)MAX_PORT_MAPS);
        port_maps[port_map_count++] = *ports;
    }
    for (uint32_t p = first; p < (uint32_t)first + count; ++p)
        port_owner[p] = (uint8_t)(index + 1);
}

static void map_pics(void)
{
    const SimPorts master = {pic_in8, pic_out8, nullptr, nullptr, &pics[MASTER]};
    const SimPorts slave = {pic_in8, pic_out8, nullptr, nullptr, &pics[SLAVE]};
    sim_map_ports(0x20, 2, &master);
    sim_map_ports(0xA0, 2, &slave);
}

void sim_unmap_all_ports(void)
{
    memset(port_owner, 0, sizeof port_owner);
    port_map_count = 0;
    map_pics();
}

static const SimPorts *port_device(uint16_t port)
{
    return port_owner[port] ? &port_maps[port_owner[port] - 1] : nullptr;
}

// ---- low memory: the vector table and the BIOS data area -------------------------------
constexpr uint32_t LOW_MEMORY_SIZE = 0x500;
constexpr uint32_t DISK_INT_FLAG = 0x48E;    // 0040:008E

static uint8_t low_memory[LOW_MEMORY_SIZE];

static uint32_t checked_linear(uint32_t linear)
{
    if (linear >= LOW_MEMORY_SIZE)
        fatal("low memory access at %05Xh is outside the modelled %05Xh bytes",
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
        fatal("plat_isr_entry(%u, %p): no such channel or no handler", (unsigned)channel,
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
        plat_outb(0xA0, OCW2_NONSPECIFIC_EOI);
    plat_outb(0x20, OCW2_NONSPECIFIC_EOI);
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
    fatal("control passed to %04X:%04X, where no code is", (unsigned)(addr >> 16),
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
    while (cpu_depth == 0) {
        int vector = pic_acknowledge();
        if (vector < 0)
            return;
        note_activity();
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
    for (;;) {
        int slot = earliest_event();
        if (slot < 0 || events[slot].at > target)
            break;
        SimEvent ev = events[slot];
        events[slot].id = 0;
        if (ev.at > now)
            now = ev.at;
        note_activity();
        ev.fn(ev.ctx);
        deliver_interrupts();
    }
    if (target > now)
        now = target;
    deliver_interrupts();
    pace();
}

static void machine_step(sim_time cost)
{
    ++platform_calls;
    advance_to(now + cost);
}

void sim_cpu_step(void)
{
    machine_step(COST_CALL);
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
    int slot = earliest_event();
    if (slot >= 0 && events[slot].at < target)
        target = events[slot].at;
    advance_to(target);
    idle_clock_reads = 0;
}

int32_t plat_ticks(void)
{
    machine_step(COST_CALL);
    skip_idle_time();
    ++idle_clock_reads;
    return ticks_at(now);
}

void plat_delay_ms(uint16_t ms)
{
    machine_step(COST_CALL);
    note_activity();
    advance_to(now + ms * SIM_MS);
}

// ---- platform calls: ports, vectors, the disk interrupt flag -------------------------------
// ---- bus trace ------------------------------------------------------------------------
static bool tracing;
static uint32_t trace_count;
static SimBusAccess trace[SIM_TRACE_SIZE];

void sim_trace_bus(bool on)
{
    tracing = on;
    if (on)
        trace_count = 0;
}

uint32_t sim_bus_trace_count(void)
{
    return trace_count;
}

const SimBusAccess *sim_bus_trace(uint32_t index)
{
    return index < trace_count && index < SIM_TRACE_SIZE ? &trace[index] : nullptr;
}

static void trace_access(char kind, uint16_t port, uint16_t value)
{
    if (!tracing)
        return;
    if (trace_count < SIM_TRACE_SIZE)
        trace[trace_count] = SimBusAccess{kind, port, value};
    ++trace_count;
}

uint8_t plat_inb(uint16_t port)
{
    machine_step(COST_PORT);
    const SimPorts *dev = port_device(port);
    uint8_t value = dev && dev->in8 ? dev->in8(dev->ctx, port) : 0xFF;
    trace_access('r', port, value);
    return value;
}

void plat_outb(uint16_t port, uint8_t value)
{
    machine_step(COST_PORT);
    note_activity();
    trace_access('w', port, value);
    const SimPorts *dev = port_device(port);
    if (dev && dev->out8)
        dev->out8(dev->ctx, port, value);
}

uint16_t plat_inw(uint16_t port)
{
    machine_step(COST_PORT);
    const SimPorts *dev = port_device(port);
    uint16_t value = dev && dev->in16 ? dev->in16(dev->ctx, port) : 0xFFFF;
    trace_access('R', port, value);
    return value;
}

void plat_outw(uint16_t port, uint16_t value)
{
    machine_step(COST_PORT);
    note_activity();
    trace_access('W', port, value);
    const SimPorts *dev = port_device(port);
    if (dev && dev->out16)
        dev->out16(dev->ctx, port, value);
}

far_addr plat_getvect(uint8_t vector)
{
    machine_step(COST_CALL);
    return sim_vector(vector);
}

void plat_setvect(uint8_t vector, far_addr handler)
{
    machine_step(COST_CALL);
    note_activity();
    store_vector(vector, handler);
}

void plat_chain(far_addr handler)
{
    machine_step(COST_CALL);
    enter_code(handler);
}

static void mem_write(uint32_t linear, uint8_t value)
{
    machine_step(COST_MEMORY);
    if (low_memory[linear] != value)
        note_activity();
    low_memory[linear] = value;
}

uint8_t plat_disk_int_flag_read(void)
{
    machine_step(COST_MEMORY);
    return low_memory[DISK_INT_FLAG];
}

void plat_disk_int_flag_write(uint8_t value)
{
    mem_write(DISK_INT_FLAG, value);
}

// ---- DOS file services -------------------------------------------------------------------
// DOS hands out 0-4 to the standard devices; a program's own files start at 5.
constexpr int16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t MAX_FILES = 8;

static int file_fds[MAX_FILES] = {-1, -1, -1, -1, -1, -1, -1, -1};   // host descriptor, -1 free
static_assert(MAX_FILES == 8, "file_fds starts with every slot free");
static bool reads_fail_later;
static uint32_t reads_before_failure;

static int file_fd(int16_t handle, const char *call)
{
    int16_t slot = (int16_t)(handle - FIRST_FILE_HANDLE);
    if (slot < 0 || slot >= (int16_t)MAX_FILES || file_fds[slot] < 0)
        fatal("%s on handle %d, which is not open", call, handle);
    return file_fds[slot];
}

// Only a regular file is a package. O_NONBLOCK lets the check see a FIFO or a
// device without waiting for a writer; reads of a regular file never block anyway.
int16_t plat_open_read(const char *path)
{
    machine_step(COST_CALL);
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot) {
        if (file_fds[slot] >= 0)
            continue;
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        file_fds[slot] = fd;
        return (int16_t)(FIRST_FILE_HANDLE + slot);
    }
    return -1;
}

// DOS keeps a 32-bit length: a longer file saturates, so it reads as any file too
// long to be a firmware image instead of wrapping to a short one.
uint32_t plat_file_length(int16_t handle)
{
    machine_step(COST_CALL);
    struct stat st;
    if (fstat(file_fd(handle, "plat_file_length"), &st) != 0)
        fatal("fstat on handle %d: %s", handle, strerror(errno));
    return (uint64_t)st.st_size > UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    machine_step(COST_CALL);
    if (lseek(file_fd(handle, "plat_seek"), (off_t)offset, SEEK_SET) < 0)
        fatal("lseek on handle %d: %s", handle, strerror(errno));
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    machine_step(COST_CALL);
    int fd = file_fd(handle, "plat_read");
    if (reads_fail_later) {
        if (reads_before_failure == 0)
            return -1;
        --reads_before_failure;
    }
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, (uint8_t *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done = (uint16_t)(done + n);
    }
    return done;
}

void plat_close(int16_t handle)
{
    machine_step(COST_CALL);
    close(file_fd(handle, "plat_close"));
    file_fds[handle - FIRST_FILE_HANDLE] = -1;
}

static void close_all_files(void)
{
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot) {
        if (file_fds[slot] >= 0)
            close(file_fds[slot]);
        file_fds[slot] = -1;
    }
}

uint16_t sim_open_files(void)
{
    uint16_t n = 0;
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot)
        n = (uint16_t)(n + (file_fds[slot] >= 0));
    return n;
}

void sim_fail_reads_after(uint32_t reads)
{
    reads_fail_later = true;
    reads_before_failure = reads;
}

// ---- running the program ---------------------------------------------------------------
struct ProgramExit {
    uint8_t code;
};

static bool program_running;

void plat_exit(uint8_t code)
{
    machine_step(COST_CALL);
    if (!program_running)
        fatal("plat_exit(%u) outside sim_run_program", (unsigned)code);
    throw ProgramExit{code};
}

int sim_run_program(int argc, char **argv)
{
    int code;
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
        uint8_t vector = irq < 8 ? MASTER_VECTOR_BASE + irq : SLAVE_VECTOR_BASE + irq - 8;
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
    next_event_id = 1;
    next_event_seq = 0;

    memset(pics, 0, sizeof pics);
    pics[MASTER].imr = config->master_mask;
    pics[SLAVE].imr = config->slave_mask;
    sim_unmap_all_ports();

    memset(low_memory, 0, sizeof low_memory);
    reset_vectors(config->null_ide_vectors);
    cpu_depth = 0;
    memset(interrupts_taken, 0, sizeof interrupts_taken);
    null_vector_calls = 0;
    tracing = false;
    trace_count = 0;

    close_all_files();
    reads_fail_later = false;
    reads_before_failure = 0;
    program_running = false;

    sim_console_reset();
    sim_set_pace(pace_factor);
}
