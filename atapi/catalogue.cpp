// The command catalogue, the default packets, the dispatcher and the current
// command. Lookups scan all 30 rows from row 0 and the first match wins.
#include "atapi/atapi.h"
#include "app/console.h"

// The single transfer buffer every command reads into or sends from; memsize supplies MODE
// SELECT's byte count when its default row gives none.
uint8_t receive_mem[RECEIVE_MEM_SIZE];
uint32_t memsize;
uint8_t com[PACKET_LENGTH];
uint32_t byte_count_save;
IoType cur_io_type;
uint8_t errorcode;

// Rows not written are zero-filled, so they only match code 0x00, and row 3 (TEST UNIT READY)
// comes first for that code.
const CMDATTR cmdattr[30] = {
    {0x12, 4, 1, IO_DATA_IN, "INQUIRY", 0, 0},
    {0x5A, 7, 2, IO_DATA_IN, "MODE SENSE", 0, 0},
    {0x55, 7, 2, IO_DATA_OUT, "MODE SELECT", 0, 0},
    {0x00, 0, 0, IO_NO_DATA, "TEST UNIT READY", 0, 0},
    {0x03, 4, 1, IO_DATA_IN, "REQUEST SENSE", 0, 0},
    {0x1B, 0, 0, IO_NO_DATA, "EJECT", 0, 0},
    {0x47, 0, 0, IO_NO_DATA, "PLAY MSF", 0, 0},
    {0x45, 0, 0, IO_NO_DATA, "PLAY 10", 0, 0},
    {0xA5, 0, 0, IO_NO_DATA, "PLAY 12", 0, 0},
    {0xB4, 0, 0, IO_NO_DATA, "PLAY CD", 0, 0},
    {0x4B, 0, 0, IO_NO_DATA, "PAUSE", 0, 0},
    {0x1E, 0, 0, IO_NO_DATA, "PAUSE", 0, 0},
    {0x43, 7, 2, IO_DATA_IN, "READ TOC", 0, 0},
    {0x28, 7, 2, IO_DATA_IN, "READ 10", 0, 0},
    {0x25, 0, 0, IO_DATA_IN, "READ CD CAPACITY", 0, 0},
    {0xBE, 6, 3, IO_DATA_IN, "READ CD", 0, 0},
    {0xB9, 7, 2, IO_DATA_IN, "READ CD MSF", 0, 0},
    {0x44, 7, 2, IO_DATA_IN, "READ HEADER", 0, 0},
    {0x42, 7, 2, IO_DATA_IN, "READ SUB-CHANNEL", 0, 0},
    {0xBA, 0, 0, IO_NO_DATA, "SCAN", 0, 0},
    {0x2B, 0, 0, IO_NO_DATA, "SEEK", 0, 0},
    {0xBB, 0, 0, IO_NO_DATA, "SET_CDROM_SPEED", 0, 0},
    {0x4E, 0, 0, IO_NO_DATA, "STOP", 0, 0},
    {0xBB, 0, 0, IO_NO_DATA, "SET_CDROM_SPEED", 0, 0},
};

// byte_count is the data length each default packet expects: INQUIRY's 38 equals its allocation
// byte 0x26. MODE SELECT's 0 is filled in from memsize. Code 0x1B always gets row 5, with byte 4 =
// 2.
const ATAPICMD atapi_cmd[30] = {
    {38, {0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0}, 0},
    {24, {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0x18, 0, 0, 0}, 0},
    {0, {0x55, 0, 0x2B, VENDOR_SIGNATURE[0], VENDOR_SIGNATURE[1], VENDOR_SIGNATURE[2], 0, 0, 0, 0, 0, 0}, 0},
    {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {20, {0x03, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0}, 0},
    {0, {0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0},
    {0, {0x1B, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}, 0},
    {221, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
};

int16_t new_cmd_no = 8;
char com_name[30];

uint8_t SetDefaultPacket(uint8_t cmd_code)
{
    for (uint8_t row = 0; row < 30; ++row) {
        const ATAPICMD *entry = &atapi_cmd[row];
        if (entry->field[0] != cmd_code)
            continue;
        byte_count_save = entry->byte_count;
        memcpy(com, entry->field, sizeof com);
        // The count goes big-endian into bytes 7 and 8: memsize 40960 (0xA000) gives com[7] = 0xA0
        // and com[8] = 0x00. Only the low 16 bits reach the packet.
        if (cmd_code == CMD_MODE_SELECT && byte_count_save == 0) {
            byte_count_save = memsize;
            com[7] = (uint8_t)(memsize >> 8);
            com[8] = (uint8_t)memsize;
        }
        return 1;
    }
    return 0;
}

void ReadCmmdInfo(uint8_t cmd_code)
{
    // A code with no row leaves cur_io_type and com_name as the previous command set them.
    for (uint8_t row = 0; row < 30; ++row) {
        if (cmdattr[row].cmdno == cmd_code) {
            cur_io_type = cmdattr[row].io;
            memcpy(com_name, cmdattr[row].name, sizeof com_name);
            return;
        }
    }
}

uint8_t Dispatch(uint8_t cmd_code, uint8_t ds)
{
    // With any other ds, com and byte_count_save are sent as the caller left them. On failure,
    // errorcode tells why the drive refused.
    if (ds == 1 && !SetDefaultPacket(cmd_code)) {
        con_eprintf("Cann't find default setting\n");
        return 0;
    }
    ReadCmmdInfo(cmd_code);
    return send_atapi_cmd() == 1 ? 1 : 0;
}
