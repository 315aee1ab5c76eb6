// IDE transport: the selected device's register map, the timed-wait rule, the
// ATAPI PACKET protocol in PIO: the drive transport of the builds on a PC's ports.
#ifndef RWFLASH_IDE_H
#define RWFLASH_IDE_H

#include "platform/platform.h"
#include "atapi/atapi.h"

// Register map of the selected device, set from its channel base.
extern uint16_t ide_data_reg, ide_error, int_reason_reg, ide_byte_cnt, ide_byte_cnt_hi;
extern uint16_t ide_drv_sel, ide_status, ide_alt_6, ide_alt_7;
extern uint8_t drive_sel;            // A0h master, B0h slave; stored by the caller
extern uint8_t ide_io_buffer[8];     // image of the task file written before a command
extern float now_time, time_out;     // the timed wait in progress, seconds

// The four positions: channel base and device select.
struct port_search {
    uint16_t ps_port;
    uint16_t ms_port;
};
extern const port_search search_var[4];

// Status and interrupt reason values the protocol tests.
constexpr uint8_t ST_BSY = 0x80;
constexpr uint8_t ST_DRQ = 0x08;
constexpr uint8_t ST_CHECK = 0x01;
constexpr uint8_t IR_PACKET = 1;
constexpr uint8_t IR_DATA_IN = 2;
constexpr uint8_t IR_DATA_OUT = 0;
constexpr uint8_t IR_COMPLETE = 3;
constexpr uint8_t ATA_PACKET = 0xA0;
constexpr uint8_t ATA_DEVICE_RESET = 0x08;

void set_all_port_value(uint16_t ps_port);
// The timed-wait rule: start a wait of `limit` seconds, then ask after each test
// of the condition whether the deadline has come.
void deadline_start(float limit);
int deadline_passed(void);

int send_atapi_cmd(void);
int comen(void);
void write_task_files(void);
int wait_for_busy_low(void);
int wait_for_drq(uint16_t drqbit);
uint8_t GetTransferData(void);
uint8_t SendDataToDrive(void);
uint8_t GetStatus(void);

void ide_reset_state(void);

#endif
