// Inside the DOS platform: the PC's parts (pc.h), INT 21h, and what the
// start-up and the test helper programs share.
#ifndef RWFLASH_DOS_H
#define RWFLASH_DOS_H

#include "platform/pc/pc.h"

// Assembly entries (isr.S): the start-up's Ctrl-C and critical-error handlers.
// Entered only through a vector, never called.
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

#endif
