// The simulated PC's I/O bus: which device answers at each port, the one path
// every port access takes, and the trace tests read the order of accesses from.
#include "machine.h"

constexpr uint16_t MAX_PORT_MAPS = 32;

static SimPorts port_maps[MAX_PORT_MAPS];
static uint16_t port_map_count;
static uint8_t port_owner[65536];     // 1 + index into port_maps; 0 unmapped

static bool tracing;
static uint32_t trace_count;
static SimBusAccess trace[SIM_TRACE_SIZE];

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
        sim_fatal("port range %04Xh+%u runs past FFFFh", first, count);
    uint16_t index = 0;
    while (index < port_map_count && !same_ports(port_maps[index], *ports))
        ++index;
    if (index == port_map_count) {
        if (port_map_count == MAX_PORT_MAPS)
            sim_fatal("more than %u distinct port mappings", (unsigned)MAX_PORT_MAPS);
        port_maps[port_map_count++] = *ports;
    }
    for (uint32_t p = first; p < (uint32_t)first + count; ++p)
        port_owner[p] = (uint8_t)(index + 1);
}

void sim_unmap_all_ports(void)
{
    memset(port_owner, 0, sizeof port_owner);
    port_map_count = 0;
    pic_map_ports();
}

// ---- the access path -------------------------------------------------------------------
enum Access : char {
    READ8 = 'r',
    WRITE8 = 'w',
    READ16 = 'R',
    WRITE16 = 'W',
};

static void trace_access(Access kind, uint16_t port, uint16_t value)
{
    if (!tracing)
        return;
    if (trace_count < SIM_TRACE_SIZE)
        trace[trace_count] = SimBusAccess{(char)kind, port, value};
    ++trace_count;
}

// A bus cycle: time passes first (an interrupt that came due is taken before the
// access), then the device at `port` answers; a missing device or width floats.
static uint16_t access(Access kind, uint16_t port, uint16_t value)
{
    sim_machine_step(COST_PORT);
    const SimPorts *dev = port_owner[port] ? &port_maps[port_owner[port] - 1] : nullptr;
    switch (kind) {
    case READ8:
        value = dev && dev->in8 ? dev->in8(dev->ctx, port) : 0xFF;
        break;
    case READ16:
        value = dev && dev->in16 ? dev->in16(dev->ctx, port) : 0xFFFF;
        break;
    case WRITE8:
    case WRITE16:
        sim_note_activity();
        trace_access(kind, port, value);
        if (kind == WRITE8 && dev && dev->out8)
            dev->out8(dev->ctx, port, (uint8_t)value);
        if (kind == WRITE16 && dev && dev->out16)
            dev->out16(dev->ctx, port, value);
        return value;
    }
    trace_access(kind, port, value);
    return value;
}

uint8_t plat_inb(uint16_t port)
{
    return (uint8_t)access(READ8, port, 0);
}

void plat_outb(uint16_t port, uint8_t value)
{
    access(WRITE8, port, value);
}

uint16_t plat_inw(uint16_t port)
{
    return access(READ16, port, 0);
}

void plat_outw(uint16_t port, uint16_t value)
{
    access(WRITE16, port, value);
}

// ---- the trace ---------------------------------------------------------------------------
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

void bus_reset(void)
{
    tracing = false;
    trace_count = 0;
    sim_unmap_all_ports();
}
