/*
 * Backs RegisterChannel with four port callbacks that share one context pointer, and attach maps
 * them over eight ports from the base. MachineTest::SetUp resets the simulated machine first and
 * the program's state after it.
 */
#include "fixture.h"
#include "app/app.h"

static uint8_t channel_in8(void *ctx, uint16_t port)
{
    RegisterChannel *c = static_cast<RegisterChannel *>(ctx);
    uint8_t reg = (uint8_t)(port - c->base);
    if (reg == 7)
        ++c->status_reads;
    ++c->reads[reg];
    // Runs after the counters and before regs[reg] is read, so it can change the value this very
    // read returns.
    if (c->before_read)
        c->before_read(*c, reg);
    return c->regs[reg];
}

static void channel_out8(void *ctx, uint16_t port, uint8_t value)
{
    RegisterChannel *c = static_cast<RegisterChannel *>(ctx);
    c->writes.push_back({port, value});
}

static uint16_t channel_in16(void *ctx, uint16_t)
{
    RegisterChannel *c = static_cast<RegisterChannel *>(ctx);
    // Once data_in is used up, every read gives 0xFFFF and data_pos stays where it is.
    return c->data_pos < c->data_in.size() ? c->data_in[c->data_pos++] : 0xFFFF;
}

static void channel_out16(void *ctx, uint16_t, uint16_t value)
{
    static_cast<RegisterChannel *>(ctx)->data_out.push_back(value);
}

void RegisterChannel::attach(uint16_t channel_base)
{
    base = channel_base;
    ports = {channel_in8, channel_out8, channel_in16, channel_out16, this};
    sim_map_ports(base, 8, &ports);
}

void MachineTest::SetUp()
{
    sim_reset(&config);
    rwflash_reset_state();
}
