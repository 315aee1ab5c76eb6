// IDE interrupt trapping and the bounded completion waits. The channel is the
// selected one: lookups go by ide_data_reg, the choice of handler by ide_alt_7.
#include "irq/irq.h"
#include "ide/ide.h"

const ide_int_struct ide_int_info[4] = {
    {0x1F0, 14, 0x40},
    {0x170, 15, 0x80},
    {0, 0, 0},
    {0, 0, 0},
};

const uint16_t int_table[16] = {
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
};

volatile uint8_t cdrom_int;
volatile uint8_t cdrom_int_flag;
far_addr save_1st_irq;
far_addr save_2nd_irq;
uint8_t primary_irq_trapped, secondary_irq_trapped;
uint8_t org_master_mask, org_slave_mask;

constexpr uint16_t PRIMARY_DRIVE_ADDRESS = 0x3F7;
constexpr uint16_t SECONDARY_DRIVE_ADDRESS = 0x377;
constexpr uint8_t BIOS_DISK_INT_DONE = 0x80;

static const ide_int_struct *selected_channel(void)
{
    for (uint8_t i = 0; i < 4; ++i)
        if (ide_int_info[i].ide_port == ide_data_reg)
            return &ide_int_info[i];
    return nullptr;
}

int GetIRQ(void)
{
    const ide_int_struct *entry = selected_channel();
    return entry ? entry->port_irq : 0;
}

uint8_t get_irq_mask(void)
{
    const ide_int_struct *entry = selected_channel();
    return entry ? entry->port_mask : 0;
}

void save_org_mask(void)
{
    org_master_mask = plat_inb(PIC_MASTER_MASK);
    org_slave_mask = plat_inb(PIC_SLAVE_MASK);
}

void restore_org_mask(void)
{
    plat_outb(PIC_MASTER_MASK, org_master_mask);
    plat_outb(PIC_SLAVE_MASK, org_slave_mask);
}

// The flag goes up before the mask bit opens, and down before it closes, so an
// interrupt between the two steps of a release reaches the previous handler.
void enable_ide_irq(void)
{
    cdrom_int = 1;
    uint8_t slave = plat_inb(PIC_SLAVE_MASK);
    uint8_t m = get_irq_mask();
    plat_outb(PIC_SLAVE_MASK, (uint8_t)(slave & ~m));
}

void disable_ide_irq(void)
{
    cdrom_int = 0;
    uint8_t slave = plat_inb(PIC_SLAVE_MASK);
    uint8_t m = get_irq_mask();
    plat_outb(PIC_SLAVE_MASK, (uint8_t)(slave | m));
}

void trap_1st_ide_irq(void)
{
    uint8_t v = (uint8_t)int_table[GetIRQ()];
    save_1st_irq = plat_getvect(v);
    plat_setvect(v, plat_isr_entry(0, cdrom_1st_irq));
}

void trap_2nd_ide_irq(void)
{
    uint8_t v = (uint8_t)int_table[GetIRQ()];
    save_2nd_irq = plat_getvect(v);
    plat_setvect(v, plat_isr_entry(1, cdrom_2nd_irq));
}

void restore_1st_ide_irq(void)
{
    plat_setvect((uint8_t)int_table[GetIRQ()], save_1st_irq);
}

void restore_2nd_ide_irq(void)
{
    plat_setvect((uint8_t)int_table[GetIRQ()], save_2nd_irq);
}

void trap_irq(void)
{
    if (ide_alt_7 == SECONDARY_DRIVE_ADDRESS) {
        if (secondary_irq_trapped == 0) {
            trap_2nd_ide_irq();
            secondary_irq_trapped = 1;
        }
    } else if (ide_alt_7 == PRIMARY_DRIVE_ADDRESS) {
        if (primary_irq_trapped == 0) {
            trap_1st_ide_irq();
            primary_irq_trapped = 1;
        }
    }
}

void restore_all_irq(void)
{
    cdrom_int_flag = 0;
    cdrom_int = 0;
    restore_org_mask();
    if (primary_irq_trapped == 1) {
        ide_data_reg = ide_int_info[PRIMARY_CHANNEL].ide_port;
        restore_1st_ide_irq();
        primary_irq_trapped = 0;
    }
    if (secondary_irq_trapped == 1) {
        ide_data_reg = ide_int_info[SECONDARY_CHANNEL].ide_port;
        restore_2nd_ide_irq();
        secondary_irq_trapped = 0;
    }
}

static void acknowledge(uint16_t first, uint16_t second)
{
    plat_outb(first, PIC_EOI);
    plat_outb(second, PIC_EOI);
}

// A null previous handler is never called (address zero would crash the
// machine); the interrupt is acknowledged instead.
static void handle(far_addr saved, uint16_t first_eoi, uint16_t second_eoi)
{
    if (cdrom_int == 1) {
        cdrom_int_flag = 1;
        acknowledge(first_eoi, second_eoi);
    } else if (saved != 0) {
        plat_chain(saved);
    } else {
        acknowledge(first_eoi, second_eoi);
    }
}

void cdrom_1st_irq(void)
{
    handle(save_1st_irq, PIC_SLAVE_CMD, PIC_MASTER_CMD);
}

void cdrom_2nd_irq(void)
{
    handle(save_2nd_irq, PIC_MASTER_CMD, PIC_SLAVE_CMD);
}

// The low-memory flag step of a wait on the primary channel: 1 when it ends the
// wait with an interrupt.
static int disk_flag_step(void)
{
    uint8_t value = plat_disk_int_flag_read();
    if (value == BIOS_DISK_INT_DONE)
        return cdrom_int_flag == 1;
    plat_disk_int_flag_write((uint8_t)(value & 0x7F));
    return 0;
}

static WaitResult take_interrupt(void)
{
    cdrom_int_flag = 0;
    disable_ide_irq();
    return WAIT_INTERRUPT;
}

// Both waits: each pass tests DRQ first (when it counts), then the flag, then
// the low-memory flag on the primary channel, then the clock. The channel
// interrupt is claimed for the whole wait and released at every exit.
static WaitResult wait_for(float INT_TIME_OUT, int drq_counts)
{
    enable_ide_irq();
    deadline_start(INT_TIME_OUT);
    do {
        if (drq_counts && (plat_inb(ide_status) & ST_DRQ)) {
            disable_ide_irq();
            return WAIT_DRQ;
        }
        if (cdrom_int_flag == 1)
            return take_interrupt();
        if (GetIRQ() == ide_int_info[PRIMARY_CHANNEL].port_irq && disk_flag_step())
            return take_interrupt();
    } while (!deadline_passed());
    disable_ide_irq();
    return WAIT_TIMED_OUT;
}

WaitResult wait_for_int(float INT_TIME_OUT)
{
    return wait_for(INT_TIME_OUT, 0);
}

WaitResult wait_for_int_or_drq(float INT_TIME_OUT)
{
    return wait_for(INT_TIME_OUT, 1);
}

void clrint(void)
{
    plat_disk_int_flag_write((uint8_t)(plat_disk_int_flag_read() & 0x7F));
}

void irq_reset_state(void)
{
    cdrom_int = 0;
    cdrom_int_flag = 0;
    save_1st_irq = 0;
    save_2nd_irq = 0;
    primary_irq_trapped = secondary_irq_trapped = 0;
    org_master_mask = org_slave_mask = 0;
}
