// Inside the DOS platform: far memory, the code-segment labels of the assembly
// parts, and what the start-up and the test helper programs share.
#ifndef RWFLASH_DOS_H
#define RWFLASH_DOS_H

#include "platform/platform.h"

// Far memory goes through FS, which gcc never uses. Every access is asm volatile,
// so none is cached or moved out of a loop.
static inline uint8_t far_peekb(uint16_t seg, uint16_t off)
{
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

static inline uint16_t far_peekw(uint16_t seg, uint16_t off)
{
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

// One 32-bit bus access: a value the BIOS updates in an interrupt is never seen
// half old, half new.
static inline uint32_t far_peekl(uint16_t seg, uint16_t off)
{
    uint32_t v;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

static inline void far_pokeb(uint16_t seg, uint16_t off, uint8_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(seg), "r"((uint32_t)off), "q"(value) : "memory");
}

static inline uint16_t code_segment(void)
{
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The far address of a routine of this program (it lives in the code segment).
static inline far_addr code_far(void (*routine)(void))
{
    return (far_addr)code_segment() << 16 | (uint16_t)(uintptr_t)routine;
}

// Assembly entries (isr.S): the two IDE handlers and the start-up's Ctrl-C and
// critical-error handlers. Entered only through a vector, never called.
extern "C" void dos_ide_1st_isr(void);
extern "C" void dos_ide_2nd_isr(void);
extern "C" void dos_break_isr(void);
extern "C" void dos_critical_isr(void);

// INT 21h, the one way the platform calls DOS. AX, BX, CX and DX go in and come
// back as DOS leaves them; DS is loaded from `ds` (the program's own unless a
// call takes another segment in DS:DX), and `es` receives ES as DOS leaves it
// (ES:BX answers). Returns true when DOS reports failure (carry set; AX holds
// the error code).
struct dos_regs {
    uint16_t ax, bx, cx, dx;
    uint16_t ds, es;
};
bool dos_call(dos_regs &r);

static inline uint16_t data_segment(void)
{
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

// The offset of a pointer into the data segment, for DS:DX.
static inline uint16_t dos_pointer(const void *p)
{
    return (uint16_t)(uintptr_t)p;
}

// A call of function `ax` with DS the program's and the other registers zero.
static inline dos_regs dos_request(uint16_t ax)
{
    return dos_regs{ax, 0, 0, 0, data_segment(), 0};
}

// Sets the origin of plat_ticks: the BIOS tick count (0040:006C) at start.
void dos_clock_start(void);

#endif
