// Drive identification: what an INQUIRY answer says about a drive, and whether
// it is one this program upgrades. Both transports record drives this way.
#include "atapi/atapi.h"

Drives found_drive[DRIVE_SLOTS];
static const char model_label[] = "ATAPI   CD-R/RW";
const char *qev_cdrom_label = model_label;
uint8_t model_name[30];
uint8_t firmware_version[12];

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

// Only what this drive delivered may identify it: the bytes read here start
// blank, so that an answer too short to hold the model text cannot be taken
// for the label that the drive before left in the buffer. The revision copy
// runs to the last byte the drive counted. Byte 36, the first past the
// revision, is the one an odd 37-byte answer counts but a transport of whole
// words never stores: it starts as a blank.
int identify_drive(Drives *entry)
{
    memset(receive_mem, 0, INQUIRY_REVISION + sizeof entry->firmware_version);
    receive_mem[36] = ' ';
    entry->firmware_version[4] = ' ';
    if (!is_atapi_cdrom_drive())
        return 0;
    uint16_t revision = revision_length(sizeof entry->firmware_version);
    if (revision != 0)
        text_copy(entry->firmware_version, receive_mem + INQUIRY_REVISION, revision);
    text_copy(entry->model_name, receive_mem + INQUIRY_VENDOR, MODEL_TEXT_LENGTH);
    return 1;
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
    memset(receive_mem, 0, sizeof receive_mem);
    memsize = 0;
    memset(com, 0, sizeof com);
    byte_count_save = 0;
    cur_io_type = IO_NO_DATA;
    errorcode = 0;
}
