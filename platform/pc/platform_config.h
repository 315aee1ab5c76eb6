// The real-mode PC builds (DOS and the boot disk): there is no C library, so
// platform/pc supplies the few standard C routines the program uses (libc.cpp),
// with their usual meaning.
#ifndef RWFLASH_PLATFORM_CONFIG_H
#define RWFLASH_PLATFORM_CONFIG_H

#include <stddef.h>

// A full DOS path (drive, directories, 8.3 name) and more.
#define PLAT_PATH_MAX 128
// The directory separator of the program's own path.
#define PLAT_PATH_SEP '\\'
// Drives the program can hold: the four positions of the two IDE channels.
#define PLAT_DRIVE_SLOTS 4
// DOS's conventions: options are /? and /h (-h is a file name), the screens
// as they are, exit code 0 after every run.
#define PLAT_OS_CONVENTIONS 0

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int value, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strrchr(const char *s, int c);
long strtol(const char *s, char **end, int base);
}

// Port I/O, one bus access each, inline so that a data block moves with one
// IN or OUT per word and no call. The memory clobber keeps every access in
// program order with the flags shared with the interrupt handlers.
#include <stdint.h>

inline uint8_t plat_inb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port) : "memory");
    return v;
}

inline void plat_outb(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

inline uint16_t plat_inw(uint16_t port)
{
    uint16_t v;
    asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port) : "memory");
    return v;
}

inline void plat_outw(uint16_t port, uint16_t value)
{
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// REP INSW and REP OUTSW: one access per word, in order, with the count and
// the address in full 32-bit registers whichever address size the assembler
// gives the instruction.
inline void plat_insw(uint16_t port, uint8_t *buf, uint16_t words)
{
    uint32_t count = words;
    asm volatile("rep insw" : "+D"(buf), "+c"(count) : "d"(port) : "memory");
}

inline void plat_outsw(uint16_t port, const uint8_t *buf, uint16_t words)
{
    uint32_t count = words;
    asm volatile("rep outsw" : "+S"(buf), "+c"(count) : "d"(port) : "memory");
}

#endif
