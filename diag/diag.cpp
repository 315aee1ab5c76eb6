// Console dumps for looking at the drive protocol by hand.
#include "diag/diag.h"
#include "atapi/atapi.h"
#include "app/console.h"

// Entry k names status bit 7-k, which matches the column order in ShowStatus.
const char info[8][10] = {"BSY", "DRDY", "Res.", "DSC", "DRQ", "CORR", "Res.", "CHECK"};

void ShowStatus(uint8_t status)
{
    con_printf("\nStatus:%2x\n", status);
    for (int k = 0; k < 8; ++k)
        con_printf("   D%d   ", 7 - k);
    con_printf("\n");
    for (int k = 0; k < 8; ++k)
        con_printf("%7s ", info[k]);
    con_printf("\n");
    // For example, status 58h marks DRDY, DSC and DRQ: bits 6, 4 and 3.
    for (int k = 0; k < 8; ++k)
        con_printf("    %c   ", (status >> (7 - k)) & 1 ? 'X' : ' ');
    con_printf("\n");
}

static void rule(void)
{
    con_printf("\n-----");
    for (int c = 0; c < 16; ++c)
        con_printf("---");
    con_printf(" + ------------------");
}

static void characters(uint32_t first, uint32_t count)
{
    con_printf(" | ");
    for (uint32_t i = first; i < first + count; ++i)
        con_printf("%c", receive_mem[i]);
}

void DisplayTransferData(void)
{
    // The dump is capped at the buffer size; a count of 0 prints nothing at all.
    uint32_t n = byte_count_save < RECEIVE_MEM_SIZE ? byte_count_save : RECEIVE_MEM_SIZE;
    if (n == 0)
        return;
    con_printf("\n     ");
    for (int c = 0; c < 16; ++c)
        con_printf("%02i ", c);
    con_printf(" |     ASCII CODE");
    rule();
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 16 == 0)
            con_printf("\n%02i : ", (int)(i / 16));
        con_printf("%02x ", receive_mem[i]);
        if (i % 16 == 15)
            characters(i - 15, 16);
    }
    // For a short last row, n=20 gives r=4: 12 blank columns pad the row, then characters 16 to 19
    // are printed.
    uint32_t r = n % 16;
    if (r != 0) {
        for (uint32_t k = r; k < 16; ++k)
            con_printf("   ");
        characters(n - r, r);
    }
    rule();
}

void display_msg(int drive_found)
{
    static const char *const names[4] = {
        "On IDE #1 master port", "On IDE #1 slave port",
        "On IDE #2 master port", "On IDE #2 slave port",
    };
    // Any value outside 0 to 3 prints nothing.
    if (drive_found >= 0 && drive_found < 4)
        con_printf("%s", names[drive_found]);
}
