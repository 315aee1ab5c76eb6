// Inside the real-mode PC platforms (platform/dos and platform/boot): what a PC
// offers with or without DOS. Far memory, the code-segment labels of the
// assembly parts, the tick clock's origin, and the BIOS: every BIOS call goes
// through bios_call, and the services the builds use are built on it.
#ifndef RWFLASH_PC_H
#define RWFLASH_PC_H

#include "platform/platform.h"

// Physical (linear) addresses below 1 MB.
typedef uint32_t phys_addr;

// ---- far memory -----------------------------------------------------------------------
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

void far_pokew(uint16_t seg, uint16_t off, uint16_t value);
void far_to_near(phys_addr from, void *to, uint16_t count);

// The BIOS data area's segment (0040:0000): the tick count, the disk flag, the
// video mode's rows and page, the reset flag.
constexpr uint16_t BIOS_DATA = 0x40;

// ---- the program's segments -------------------------------------------------------------
static inline uint16_t code_segment(void)
{
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

static inline uint16_t data_segment(void)
{
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    return ds;
}

// The far address of a routine of this program (it lives in the code segment).
static inline far_addr code_far(void (*routine)(void))
{
    return (far_addr)code_segment() << 16 | (uint16_t)(uintptr_t)routine;
}

// Assembly entries (isr.S): the two IDE handlers. Entered only through a
// vector, never called. They find the program's data segment in pc_data_seg,
// a word in the code segment that the start-up fills.
extern "C" void pc_ide_1st_isr(void);
extern "C" void pc_ide_2nd_isr(void);

// ---- the tick clock (clock.cpp) -------------------------------------------------------
// Sets the origin of plat_ticks: the BIOS tick count (0040:006C) at start.
void pc_clock_start(void);

// ---- the command line -------------------------------------------------------------------
// Splits `text` in place into `words` after `program`, as DOS hands a command
// line to a program: at blanks and tabs, no quoting. `words` holds one entry per
// two characters of `text`, plus two. Returns the count, `program` included; the
// list ends with nullptr. Inline: each build calls it once, on its own buffers.
static inline int pc_split_words(char *text, char *program, char **words)
{
    char **word = words;
    *word++ = program;
    for (char *p = text;;) {
        while (*p == ' ' || *p == '\t')
            *p++ = 0;
        if (*p == 0)
            break;
        *word++ = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    *word = nullptr;
    return (int)(word - words);
}

// ---- the BIOS ---------------------------------------------------------------------------
// One software interrupt with the registers of `r`, which receives them as the
// BIOS leaves them, its flags included. ES is loaded from `es`; DS is the
// program's (a pointer in DS:SI is a near pointer). The processor's registers
// come back as they were, BP too: some BIOSes change BP, SI and DI.
struct bios_regs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t es;
    uint16_t flags;
};
// bioscall.S reaches the fields by these offsets.
static_assert(offsetof(bios_regs, es) == 12 && offsetof(bios_regs, flags) == 14, "bioscall.S's layout");
constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;
extern "C" void bios_call(uint8_t vector, bios_regs &r);

// A call of function `ax` with ES the program's and the other registers zero
// (out of line: it is smaller than the stores it saves at every call).
bios_regs bios_request(uint16_t ax);

// Video (video.cpp): the text screen's plat_ functions, and the teletype: the
// character at the cursor in the cell's attribute, the cursor moved on; CR, LF
// and BS act.
void bios_teletype(char c);

// Keyboard (keyboard.cpp).
bool bios_key_waiting(void);
// The next key, waited for: ASCII code in the low byte (0 or E0h for keys
// without one), scan code in the high byte.
uint16_t bios_read_key(void);

// Conventional memory in bytes, as the BIOS counts it (without its own top).
phys_addr bios_memory_size(void);

// Disk services (disk.cpp), for `drive` as the BIOS numbers it; each answers
// true when the BIOS reports success. Sectors go to `to`.
bool bios_disk_extended(uint8_t drive);
bool bios_disk_read_lba(uint8_t drive, uint32_t lba, uint8_t count, phys_addr to);
bool bios_disk_read_chs(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                        phys_addr to);
void bios_disk_reset(uint8_t drive);

#endif
