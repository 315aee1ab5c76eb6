// Output for the test helper programs: text and numbers on standard output.
#ifndef RWDOS_TEST_OUT_H
#define RWDOS_TEST_OUT_H

#include "platform/platform.h"

static inline void out_text(const char *text)
{
    plat_stdout_write(text, (uint16_t)strlen(text));
}

// `digits` upper-case hexadecimal digits.
static inline void out_hex(uint32_t value, uint8_t digits)
{
    char buf[8];
    // Fills from the last place backwards, so buf[0] gets the most significant digit; `digits` may
    // be at most 8.
    for (uint8_t i = digits; i-- > 0; value >>= 4)
        buf[i] = "0123456789ABCDEF"[value & 15];
    plat_stdout_write(buf, digits);
}

static inline void out_dec(int32_t value)
{
    // Room for ten digits and a minus sign.
    char buf[12];
    uint8_t n = sizeof buf;
    // Negating in unsigned arithmetic also covers the lowest value: 0u - 0x80000000 gives
    // 2147483648.
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do
        buf[--n] = (char)('0' + v % 10);
    while (v /= 10);
    if (value < 0)
        buf[--n] = '-';
    plat_stdout_write(buf + n, (uint16_t)(sizeof buf - n));
}

static inline void out_far(far_addr a)
{
    // The high word is the segment and the low word the offset, so 12340010h prints as 1234:0010.
    out_hex(a >> 16, 4);
    out_text(":");
    out_hex(a & 0xFFFF, 4);
}

#endif
