// Memory: its size as the BIOS counts it, and the far accesses that are more
// than one instruction.
#include "pc.h"

constexpr uint8_t MEMORY_SIZE = 0x12;

phys_addr bios_memory_size(void)
{
    bios_regs r = bios_request(0);
    bios_call(MEMORY_SIZE, r);
    return (phys_addr)r.ax * 1024;
}

// One REP MOVSB with DS on the source; ES is the program's data segment.
void far_to_near(phys_addr from, void *to, uint16_t count)
{
    uint32_t source = from & 15, target = (uint16_t)(uintptr_t)to, n = count;
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb (%%esi), %%es:(%%edi)\n\tpopw %%ds"
                 : "+S"(source), "+D"(target), "+c"(n)
                 : "r"((uint16_t)(from >> 4))
                 : "memory");
}

void far_pokew(uint16_t seg, uint16_t off, uint16_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(seg), "r"((uint32_t)off), "r"(value) : "memory");
}
