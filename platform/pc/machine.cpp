// The PC's own parts that the program reaches through platform.h, with or
// without DOS: the handlers' entries, chaining, and the BIOS data area's disk flag.
#include "pc.h"

constexpr uint16_t BIOS_DISK_FLAG = 0x8E;

// ---- handlers ---------------------------------------------------------------------------

// The handlers are the assembly copies in isr.S; `body` is the host's.
far_addr plat_isr_entry(uint8_t channel, void (*body)(void))
{
    (void)body;
    return code_far(channel == 0 ? pc_ide_1st_isr : pc_ide_2nd_isr);
}

// The address of the target is taken before the flags are pushed: an operand
// relative to ESP would be read from the wrong place afterwards.
void plat_chain(far_addr handler)
{
    asm volatile("pushfw\n\tlcallw *(%0)" : : "r"(&handler) : "memory", "cc");
}

// ---- the BIOS data area ----------------------------------------------------------------

uint8_t plat_disk_int_flag_read(void)
{
    return far_peekb(BIOS_DATA, BIOS_DISK_FLAG);
}

void plat_disk_int_flag_write(uint8_t value)
{
    far_pokeb(BIOS_DATA, BIOS_DISK_FLAG, value);
}
