// The PC under DOS: vectors through DOS, DOS files and exit.
#include "dos.h"

// ---- vectors ----------------------------------------------------------------------------

// INT 21h/35h answers in ES, which gcc takes to be DS: it is put back at once.
far_addr plat_getvect(uint8_t vector)
{
    uint16_t seg, off;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
                 : "=c"(seg), "=b"(off)
                 : "a"((uint16_t)(0x3500 | vector))
                 : "memory");
    return (far_addr)seg << 16 | off;
}

void plat_setvect(uint8_t vector, far_addr handler)
{
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"((uint16_t)(0x2500 | vector)), "d"((uint16_t)handler), "b"((uint16_t)(handler >> 16))
                 : "memory");
}

// ---- files and exit ----------------------------------------------------------------------

int16_t plat_open_read(const char *path)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"((uint16_t)0x3D00), "d"((uint16_t)(uintptr_t)path)
                 : "memory");
    return failed ? -1 : (int16_t)ax;
}

// INT 21h/42h: move the file pointer; answers the new position.
static uint32_t dos_lseek(int16_t handle, uint8_t origin, uint32_t offset)
{
    uint16_t low, high;
    asm volatile("int $0x21"
                 : "=a"(low), "=d"(high)
                 : "a"((uint16_t)(0x4200 | origin)), "b"(handle), "c"((uint16_t)(offset >> 16)),
                   "d"((uint16_t)offset)
                 : "memory", "cc");
    return (uint32_t)high << 16 | low;
}

uint32_t plat_file_length(int16_t handle)
{
    uint32_t here = dos_lseek(handle, 1, 0);
    uint32_t length = dos_lseek(handle, 2, 0);
    dos_lseek(handle, 0, here);
    return length;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    dos_lseek(handle, 0, offset);
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"((uint16_t)0x3F00), "b"(handle), "c"(count), "d"((uint16_t)(uintptr_t)buf)
                 : "memory");
    return failed ? -1 : (int32_t)ax;
}

void plat_close(int16_t handle)
{
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"((uint16_t)0x3E00), "b"(handle) : "memory", "cc");
    (void)ax;
}

// DOS gives back the program's memory and its Ctrl-C and critical-error vectors.
void plat_exit(uint8_t code)
{
    asm volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | code)) : "memory");
    __builtin_unreachable();
}
