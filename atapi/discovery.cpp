// Drive discovery: reset and probe the four positions, hook each channel where
// an ATAPI signature answers, and record what INQUIRY returns.
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "irq/irq.h"
#include "app/app.h"

const port_search search_var[4] = {
    {0x1F0, 0xA0},
    {0x1F0, 0xB0},
    {0x170, 0xA0},
    {0x170, 0xB0},
};

Drives found_drive[4];
static const char model_label[] = "ATAPI   CD-R/RW";
const char *qev_cdrom_label = model_label;
uint8_t model_name[30];
uint8_t firmware_version[12];

constexpr uint8_t SIGNATURE_LOW = 0x14;
constexpr uint8_t SIGNATURE_HIGH = 0xEB;
constexpr uint8_t SIGNATURE_POLLS = 30;
constexpr uint16_t SIGNATURE_POLL_MS = 100;
constexpr uint16_t INQUIRY_VENDOR = 8;    // vendor and product: 24 bytes
constexpr uint16_t INQUIRY_REVISION = 32; // revision and what follows it
constexpr uint16_t MODEL_TEXT_LENGTH = 24;

// A text copy: stops at a zero byte, fills the rest of `length` with zeros and
// writes nothing beyond it.
static void text_copy(uint8_t *dst, const uint8_t *src, uint16_t length)
{
    uint16_t i = 0;
    for (; i < length && src[i] != 0; ++i)
        dst[i] = src[i];
    for (; i < length; ++i)
        dst[i] = 0;
}

// Revision bytes the last INQUIRY delivered, at most `room`.
static uint16_t revision_length(uint16_t room)
{
    if (byte_count_save <= INQUIRY_REVISION)
        return 0;
    uint32_t n = byte_count_save - INQUIRY_REVISION;
    return n < room ? (uint16_t)n : room;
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
    int count = 0;
    for (uint8_t p = 0; p < 4; ++p) {
        if (p % 2 == 0) {
            if (p == 2)
                close_spinner(" ok.");
            con_printf("\nCheck IDE #%d", p / 2 + 1);
            ShowStatics(1);
        }
        drive_sel = (uint8_t)search_var[p].ms_port;
        set_all_port_value(search_var[p].ps_port);
        plat_outb(ide_drv_sel, drive_sel);
        plat_outb(ide_status, ATA_DEVICE_RESET);
        if (!signature_present())
            continue;
        trap_irq();
        Drives *entry = &found_drive[count];
        // The revision copy runs to the last byte the drive counted. Byte 36,
        // the first past the revision, is the one an odd 37-byte answer counts
        // but a transport of whole words never stores: it starts as a blank,
        // never as the previous command's data.
        receive_mem[36] = ' ';
        entry->firmware_version[4] = ' ';
        if (!Dispatch(CMD_INQUIRY, 1))
            continue;
        entry->drive_num = p;
        uint16_t revision = revision_length(sizeof entry->firmware_version);
        if (revision != 0)
            text_copy(entry->firmware_version, receive_mem + INQUIRY_REVISION, revision);
        text_copy(entry->model_name, receive_mem + INQUIRY_VENDOR, MODEL_TEXT_LENGTH);
        ++count;
    }
    close_spinner(" ok.\n");
    return count;
}

int is_atapi_cdrom_drive(void)
{
    trap_irq();
    return Dispatch(CMD_INQUIRY, 1) ? 1 : 0;
}

// The revision copy keeps room for its terminating zero, however long the
// last transfer was.
uint8_t CheckID(void)
{
    if (strncmp((const char *)receive_mem + INQUIRY_VENDOR, qev_cdrom_label, LABEL_LENGTH) != 0)
        return 0;
    text_copy(model_name, receive_mem + INQUIRY_VENDOR, MODEL_TEXT_LENGTH);
    model_name[MODEL_TEXT_LENGTH] = 0;
    uint16_t revision = revision_length(sizeof firmware_version - 1);
    text_copy(firmware_version, receive_mem + INQUIRY_REVISION, revision);
    firmware_version[revision] = 0;
    return 1;
}

void atapi_reset_state(void)
{
    new_cmd_no = 8;
    memset(com_name, 0, sizeof com_name);
    memset(found_drive, 0, sizeof found_drive);
    memset(model_name, 0, sizeof model_name);
    memset(firmware_version, 0, sizeof firmware_version);
}
