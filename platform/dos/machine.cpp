// The PC under DOS: vectors through DOS, DOS files and exit.
#include "dos.h"

// ---- DOS --------------------------------------------------------------------------------

// DS and ES are put back at once: gcc takes both to be the data segment.
bool dos_call(dos_regs &r)
{
    bool failed;
    asm volatile("pushw %%ds\n\tpushw %%es\n\t"
                 "movw %w[ds], %%ds\n\tint $0x21\n\t"
                 "movw %%es, %w[es]\n\tpopw %%es\n\tpopw %%ds"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), [es] "=&r"(r.es), "=@ccc"(failed)
                 : [ds] "r"(r.ds)
                 : "memory");
    return failed;
}

// ---- vectors ----------------------------------------------------------------------------

far_addr plat_getvect(uint8_t vector)
{
    dos_regs r = dos_request((uint16_t)(0x3500 | vector));
    dos_call(r);
    return (far_addr)r.es << 16 | r.bx;
}

void plat_setvect(uint8_t vector, far_addr handler)
{
    dos_regs r = dos_request((uint16_t)(0x2500 | vector));
    r.dx = (uint16_t)handler;
    r.ds = (uint16_t)(handler >> 16);
    dos_call(r);
}

// ---- files and exit ----------------------------------------------------------------------

int16_t plat_open_read(const char *path)
{
    dos_regs r = dos_request(0x3D00);
    r.dx = dos_pointer(path);
    return dos_call(r) ? -1 : (int16_t)r.ax;
}

// INT 21h/42h: move the file pointer; answers the new position.
static uint32_t dos_lseek(int16_t handle, uint8_t origin, uint32_t offset)
{
    dos_regs r = dos_request((uint16_t)(0x4200 | origin));
    r.bx = (uint16_t)handle;
    r.cx = (uint16_t)(offset >> 16);
    r.dx = (uint16_t)offset;
    dos_call(r);
    return (uint32_t)r.dx << 16 | r.ax;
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
    dos_regs r = dos_request(0x3F00);
    r.bx = (uint16_t)handle;
    r.cx = count;
    r.dx = dos_pointer(buf);
    return dos_call(r) ? -1 : (int32_t)r.ax;
}

void plat_close(int16_t handle)
{
    dos_regs r = dos_request(0x3E00);
    r.bx = (uint16_t)handle;
    dos_call(r);
}

// DOS gives back the program's memory and its Ctrl-C and critical-error vectors.
void plat_exit(uint8_t code)
{
    dos_regs r = dos_request((uint16_t)(0x4C00 | code));
    dos_call(r);
    __builtin_unreachable();
}
