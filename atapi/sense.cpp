// What a drive said when it refused a command, in words: the sense key's name
// and, for the codes drives commonly answer with, what the additional sense
// code and its qualifier mean (their standard names, shortened).
#include "atapi/atapi.h"
#include "app/console.h"

// Indexed by the 4-bit sense key; sense_fields masks the key with 0x0F, so every index it returns
// stays within 0 to 15.
static const char *const sense_key_name[16] = {
    "No Sense",        "Recovered Error", "Not Ready",       "Medium Error",
    "Hardware Error",  "Illegal Request", "Unit Attention",  "Data Protect",
    "Blank Check",     "Vendor Specific", "Copy Aborted",    "Aborted Command",
    "Equal",           "Volume Overflow", "Miscompare",      "Completed",
};

struct SenseCode {
    uint8_t asc;
    uint8_t ascq;
    const char *text;
};

// Searched by tell_sense for an exact ASC and ASCQ pair; a pair not listed here is reported with
// the key name and its raw numbers only.
static constexpr SenseCode sense_codes[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x04, 0x00, "not ready, cause not reportable"},
    {0x04, 0x01, "becoming ready"},
    {0x04, 0x02, "not ready, initializing command required"},
    {0x04, 0x03, "not ready, manual intervention required"},
    {0x04, 0x04, "not ready, format in progress"},
    {0x04, 0x07, "not ready, operation in progress"},
    {0x04, 0x08, "not ready, long write in progress"},
    {0x08, 0x00, "logical unit communication failure"},
    {0x0C, 0x00, "write error"},
    {0x11, 0x00, "unrecovered read error"},
    {0x1A, 0x00, "parameter list length error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x25, 0x00, "logical unit not supported"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x26, 0x01, "parameter not supported"},
    {0x26, 0x02, "parameter value invalid"},
    {0x28, 0x00, "medium may have changed"},
    {0x29, 0x00, "power on, reset or bus device reset occurred"},
    {0x2C, 0x00, "command sequence error"},
    {0x3A, 0x00, "medium not present"},
    {0x3E, 0x00, "logical unit has not self-configured yet"},
    {0x44, 0x00, "internal target failure"},
    {0x4E, 0x00, "overlapped commands attempted"},
    {0x53, 0x02, "medium removal prevented"},
};

SenseFields sense_fields(const uint8_t *sense, uint8_t length)
{
    SenseFields f = {0, 0, 0};
    // Bit 7 of byte 0 is masked off, so 0xF0 reads as 0x70. Any other response code, or an empty
    // buffer, gives key, ASC and ASCQ all 0.
    uint8_t code = length > 0 ? sense[0] & 0x7F : 0;
    // Fixed format keeps the key in byte 2 and ASC/ASCQ in bytes 12 and 13. Each byte is read only
    // when length covers it, so an 8-byte fixed answer yields its key with ASC and ASCQ 0.
    if (code == 0x70 || code == 0x71) {
        f.key = length > 2 ? sense[2] & 0x0F : 0;
        f.asc = length > 12 ? sense[12] : 0;
        f.ascq = length > 13 ? sense[13] : 0;
    } else if (code == 0x72 || code == 0x73) {
        f.key = length > 1 ? sense[1] & 0x0F : 0;
        f.asc = length > 2 ? sense[2] : 0;
        f.ascq = length > 3 ? sense[3] : 0;
    }
    return f;
}

void tell_sense(const uint8_t *sense, uint8_t length)
{
    SenseFields f = sense_fields(sense, length);
    if (length == 0) {
        con_eprintf("The drive refused the command without saying why.\n");
        return;
    }
    const char *meaning = nullptr;
    // The scan does not stop at a match; each pair appears once in the table, so at most one entry
    // matches.
    for (const SenseCode &c : sense_codes)
        if (c.asc == f.asc && c.ascq == f.ascq)
            meaning = c.text;
    // For example, key 2 with 3Ah/00h prints "Not Ready, medium not present (3Ah/00h)".
    if (meaning != nullptr)
        con_eprintf("The drive refused the command: %s, %s (%02Xh/%02Xh).\n", sense_key_name[f.key], meaning, f.asc,
                   f.ascq);
    else
        con_eprintf("The drive refused the command: %s (%02Xh/%02Xh).\n", sense_key_name[f.key], f.asc, f.ascq);
}
