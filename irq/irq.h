// Interrupt handling: channel and vector tables, the 8259 masks, hooking and
// restoring the IDE vectors, the handlers, and the bounded completion waits.
#ifndef RWFLASH_IRQ_H
#define RWFLASH_IRQ_H

#include "platform/platform.h"

struct ide_int_struct {
    uint16_t ide_port;
    uint16_t port_irq;
    uint8_t port_mask;
};

// The channels' rows of ide_int_info; the last two rows are empty.
constexpr uint8_t PRIMARY_CHANNEL = 0;
constexpr uint8_t SECONDARY_CHANNEL = 1;
extern const ide_int_struct ide_int_info[4];
extern const uint16_t int_table[16];

// Shared with the handlers (on DOS, assembly reaches them by these names).
extern "C" volatile uint8_t cdrom_int;
extern "C" volatile uint8_t cdrom_int_flag;
extern "C" far_addr save_1st_irq;
extern "C" far_addr save_2nd_irq;

extern uint8_t primary_irq_trapped, secondary_irq_trapped;
extern uint8_t org_master_mask, org_slave_mask;

constexpr uint16_t PIC_MASTER_CMD = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_CMD = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20;

int GetIRQ(void);
uint8_t get_irq_mask(void);
void save_org_mask(void);
void restore_org_mask(void);
void enable_ide_irq(void);
void disable_ide_irq(void);
void trap_1st_ide_irq(void);
void trap_2nd_ide_irq(void);
void restore_1st_ide_irq(void);
void restore_2nd_ide_irq(void);
void trap_irq(void);
void restore_all_irq(void);
void cdrom_1st_irq(void);
void cdrom_2nd_irq(void);

// How a completion wait ended.
enum WaitResult : int {
    WAIT_TIMED_OUT = 0,
    WAIT_INTERRUPT = 1,
    WAIT_DRQ = 2,        // DRQ came first (only where the wait counts it)
};
WaitResult wait_for_int(float INT_TIME_OUT);
WaitResult wait_for_int_or_drq(float INT_TIME_OUT);
void clrint(void);

void irq_reset_state(void);

#endif
