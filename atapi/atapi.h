// ATAPI command layer: the command catalogue, default packets and dispatcher;
// drive discovery and identification.
#ifndef RWFLASH_ATAPI_H
#define RWFLASH_ATAPI_H

#include "platform/platform.h"

// The drive family's vendor signature: bytes 3 to 5 of the upgrade page command.
constexpr uint8_t VENDOR_SIGNATURE[3] = {'Q', 'E', 'V'};

constexpr uint8_t CMD_INQUIRY = 0x12;
constexpr uint8_t CMD_MODE_SENSE = 0x5A;
constexpr uint8_t CMD_MODE_SELECT = 0x55;

typedef struct tagCmdAttr {
    uint8_t cmdno;
    uint16_t offset;
    uint16_t lenbyte;
    uint16_t io;
    char name[30];
    far_addr cmd;
    far_addr len;
} CMDATTR;

typedef struct tagAtapiCmd {
    uint8_t byte_count;
    uint8_t field[12];
    far_addr cmd_no;
} ATAPICMD;

extern const CMDATTR cmdattr[30];
extern const ATAPICMD atapi_cmd[30];
extern int16_t new_cmd_no;
extern char com_name[30];

uint8_t SetDefaultPacket(uint8_t cmd_code);
void ReadCmmdInfo(uint8_t cmd_code);
uint8_t Dispatch(uint8_t cmd_code, uint8_t ds);

struct port_search {
    uint16_t ps_port;
    uint16_t ms_port;
};

typedef struct tagDrives {
    uint8_t drive_num;
    uint8_t model_name[30];
    uint8_t firmware_version[12];
} Drives;

extern const port_search search_var[4];
extern Drives found_drive[4];
extern const char *qev_cdrom_label;
constexpr uint16_t LABEL_LENGTH = 15;
// Filled by CheckID.
extern uint8_t model_name[30];
extern uint8_t firmware_version[12];

int find_drives(void);
int is_atapi_cdrom_drive(void);
uint8_t CheckID(void);

void atapi_reset_state(void);

#endif
