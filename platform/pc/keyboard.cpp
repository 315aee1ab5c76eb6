// The BIOS keyboard services.
#include "pc.h"

constexpr uint8_t KEYBOARD = 0x16;

// INT 16h/01h: ZF clear when a key waits; the key stays in the buffer.
bool bios_key_waiting(void)
{
    bios_regs r = bios_request(0x0100);
    bios_call(KEYBOARD, r);
    return (r.flags & FLAG_ZF) == 0;
}

uint16_t bios_read_key(void)
{
    bios_regs r = bios_request(0x0000);
    bios_call(KEYBOARD, r);
    return r.ax;
}
