// The drive transport of the builds on a PC's ports: the four positions of the
// two legacy IDE channels, found by DEVICE RESET and the ATAPI signature, hooked
// for their interrupts, and driven in PIO (ide/, irq/).
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "irq/irq.h"
#include "app/console.h"
#include "app/position.h"

constexpr uint8_t SIGNATURE_LOW = 0x14;
constexpr uint8_t SIGNATURE_HIGH = 0xEB;
constexpr uint8_t SIGNATURE_POLLS = 30;
constexpr uint16_t SIGNATURE_POLL_MS = 100;
constexpr uint8_t POSITIONS = 4;
static_assert(DRIVE_SLOTS >= POSITIONS, "every position has a slot");

void drive_usage(format_sink to, const char *filename)
{
    con_print_to(to, "Usage:   %s [port_id] [filename]\n"
               "port_id  => 0, primary master.\n"
               "            1, primary slave. \n"
               "            2, secondary master.\n"
               "            3, secondary slave. \n",
               filename);
}

int drive_argument(const char *arg)
{
    int position = drive_position(arg);
    if (position == NO_POSITION)
        return 0;
    found_drive[0].drive_num = (uint8_t)position;
    return 1;
}

void transport_start(void)
{
    save_org_mask();
}

static int signature_present(void)
{
    for (uint8_t poll = 0; poll < SIGNATURE_POLLS; ++poll) {
        if (plat_inb(ide_byte_cnt_hi) == SIGNATURE_HIGH && plat_inb(ide_byte_cnt) == SIGNATURE_LOW)
            return 1;
        plat_delay_ms(SIGNATURE_POLL_MS);
        ShowStatics(0);
    }
    return 0;
}

int find_drives(void)
{
    con_printf("Detecting CDRW drives (Check 2 IDE cables, 4 ports)");
    int count = 0;
    for (uint8_t p = 0; p < POSITIONS; ++p) {
        if (p % 2 == 0) {
            if (p == 2)
                close_spinner(" ok.");
            con_printf("\nCheck IDE #%d", p / 2 + 1);
            ShowStatics(1);
        }
        select_drive(p);
        plat_outb(ide_drv_sel, drive_sel);
        plat_outb(ide_status, ATA_DEVICE_RESET);
        if (!signature_present())
            continue;
        Drives *entry = &found_drive[count];
        if (!identify_drive(entry))
            continue;
        entry->drive_num = p;
        ++count;
    }
    close_spinner(" ok.\n");
    return count;
}

// The position is the drive's whole address: the listing has nothing to add.
void show_drive_place(uint8_t)
{
}

int select_drive(uint8_t drive_num)
{
    set_all_port_value(search_var[drive_num].ps_port);
    drive_sel = (uint8_t)search_var[drive_num].ms_port;
    return 1;
}

int is_atapi_cdrom_drive(void)
{
    trap_irq();
    return Dispatch(CMD_INQUIRY, 1);
}

// Other code may have changed the masks during the last bank.
void before_bank(void)
{
    restore_org_mask();
}

void transport_end(void)
{
    restore_all_irq();
}

void transport_reset_state(void)
{
    ide_reset_state();
    irq_reset_state();
}
