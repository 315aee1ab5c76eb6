// Data blocks on the simulated PC: a string instruction is, on the bus, one
// access per word in order, so the block is that loop of single accesses.
#include "platform/platform.h"

void plat_insw(uint16_t port, uint8_t *buf, uint16_t words)
{
    for (uint16_t i = 0; i < words; ++i, buf += 2) {
        uint16_t w = plat_inw(port);
        buf[0] = (uint8_t)w;
        buf[1] = (uint8_t)(w >> 8);
    }
}

void plat_outsw(uint16_t port, const uint8_t *buf, uint16_t words)
{
    for (uint16_t i = 0; i < words; ++i, buf += 2)
        plat_outw(port, (uint16_t)(buf[0] | buf[1] << 8));
}
