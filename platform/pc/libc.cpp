// The standard C routines of platform_config.h (gcc also calls memcpy, memset,
// memmove, memcmp and strlen on its own). The memory routines are the 386's
// string instructions, one repeated step a byte (DS = ES = SS, and the direction
// flag is clear, as the start-up leaves it and as this program keeps it); the
// others are small and plain.
#include "platform_config.h"

#include <stdint.h>

extern "C" {

void *memcpy(void *dst, const void *src, size_t n)
{
    void *d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

// Backwards, from the last byte, when the source lies below an overlapping
// destination: a plain loop, because a string instruction run backwards would
// leave the direction flag set for any interrupt handler that came meanwhile.
void *memmove(void *dst, const void *src, size_t n)
{
    if ((uintptr_t)dst <= (uintptr_t)src)
        return memcpy(dst, src, n);
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    while (n--)
        d[n] = s[n];
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    void *d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dst;
}

// The first difference leaves SI and DI one past it.
int memcmp(const void *a, const void *b, size_t n)
{
    if (n == 0)
        return 0;
    const uint8_t *p = (const uint8_t *)a;
    const uint8_t *q = (const uint8_t *)b;
    bool equal;
    asm volatile("repe cmpsb" : "+S"(p), "+D"(q), "+c"(n), "=@ccz"(equal) : : "memory");
    if (equal)
        return 0;
    return p[-1] < q[-1] ? -1 : 1;
}

// A match leaves DI one past it.
void *memchr(const void *s, int value, size_t n)
{
    if (n == 0)
        return nullptr;
    const uint8_t *p = (const uint8_t *)s;
    bool found;
    asm volatile("repne scasb" : "+D"(p), "+c"(n), "=@ccz"(found) : "a"(value) : "memory");
    return found ? (void *)(p - 1) : nullptr;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        ++p;
    return (size_t)(p - s);
}

int strncmp(const char *a, const char *b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        uint8_t p = (uint8_t)*a, q = (uint8_t)*b;
        if (p != q)
            return p < q ? -1 : 1;
        if (p == 0)
            break;
    }
    return 0;
}

int strcmp(const char *a, const char *b)
{
    return strncmp(a, b, (size_t)-1);
}

char *strcpy(char *dst, const char *src)
{
    char *d = dst;
    while ((*d++ = *src++) != 0)
        ;
    return dst;
}

// Pads with zeros up to n; does not terminate a source of n or more characters.
char *strncpy(char *dst, const char *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

char *strrchr(const char *s, int c)
{
    const char *last = nullptr;
    for (;; ++s) {
        if (*s == (char)c)
            last = s;
        if (*s == 0)
            return (char *)last;
    }
}

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Leading white space, an optional sign, then digits of `base` (0: by prefix,
// 0x hexadecimal, 0 octal, else decimal). Out of range gives the nearest limit.
long strtol(const char *s, char **end, int base)
{
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t value = 0;
    bool overflow = false;
    const char *digits = p;
    for (int d; (d = digit_value(*p)) < base; ++p) {
        if (value > (limit - (uint32_t)d) / (uint32_t)base)
            overflow = true;
        else
            value = value * (uint32_t)base + (uint32_t)d;
    }
    if (end)
        *end = (char *)(p == digits ? s : p);
    if (overflow)
        value = limit;
    return negative ? (long)(0u - value) : (long)value;
}

}
