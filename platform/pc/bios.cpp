// The register structure of bios_call (bioscall.S).
#include "pc.h"

bios_regs bios_request(uint16_t ax)
{
    return bios_regs{ax, 0, 0, 0, 0, 0, data_segment(), 0};
}
