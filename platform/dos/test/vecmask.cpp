// VECMASK: one line with what a program must leave as it found it: the IDE
// vectors 76h and 77h, the Ctrl-C and critical-error vectors that DOS will
// restore when this program ends (copied into its PSP when it was loaded, so
// they are the caller's), and both interrupt controller masks.
#include "dos.h"
#include "out.h"

static uint16_t psp_segment(void)
{
    dos_regs r = dos_request(0x6200);
    dos_call(r);
    return r.bx;
}

static far_addr psp_vector(uint16_t psp, uint16_t off)
{
    return (far_addr)far_peekw(psp, (uint16_t)(off + 2)) << 16 | far_peekw(psp, off);
}

int rwflash_main(int, char **)
{
    uint16_t psp = psp_segment();
    out_text("76=");
    out_far(plat_getvect(0x76));
    out_text(" 77=");
    out_far(plat_getvect(0x77));
    out_text(" 23=");
    out_far(psp_vector(psp, 0x0E));
    out_text(" 24=");
    out_far(psp_vector(psp, 0x12));
    out_text(" 21=");
    out_hex(plat_inb(0x21), 2);
    out_text(" A1=");
    out_hex(plat_inb(0xA1), 2);
    out_text("\n");
    return 0;
}
