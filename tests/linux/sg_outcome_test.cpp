// The Linux build's reading of the header SG_IO fills: one row per field that
// decides the outcome, each a header the kernel may return.
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <string.h>

#include "platform/linux/linux.h"

namespace {

// Transfer length of a full bank, used as the length passed for most rows.
constexpr uint32_t BANK = 40960;
// A shorter transfer length, for the rows that test how a residual is clipped against the length.
constexpr uint32_t INQUIRY = 38;

// Holds the sg_io_hdr_t fields that decide the outcome; the test copies them into a zeroed header,
// so every other field reads zero.
struct Header {
    int resid;
    unsigned info;
    unsigned short host_status;
    unsigned short driver_status;
    unsigned char status;
    unsigned char sb_len_wr;
};

// One row: the transfer length given to linux_sg_outcome, the header the kernel returned, and the
// outcome fields expected back.
struct Case {
    const char *name;
    uint32_t length;
    Header header;
    PtFailure failure;
    uint8_t status;
    uint32_t moved;
    uint8_t sense_length;
};

// Header values as the kernel writes them: host bytes DID_*, driver bytes
// DRIVER_* (the upper half the old "suggest" bits), SG_INFO_CHECK whenever
// any of status, host or driver is not zero.
const Case cases[] = {
    {"ended good, every byte taken", BANK, {0, SG_INFO_OK, 0, 0, 0x00, 0}, PT_DELIVERED, 0x00, BANK, 0},
    {"a bank cut short: the residual", BANK, {512, SG_INFO_OK, 0, 0, 0x00, 0}, PT_DELIVERED, 0x00, BANK - 512, 0},
    {"a short answer: the residual", INQUIRY, {2, SG_INFO_OK, 0, 0, 0x00, 0}, PT_DELIVERED, 0x00, 36, 0},
    {"a residual past the length", INQUIRY, {4096, SG_INFO_OK, 0, 0, 0x00, 0}, PT_DELIVERED, 0x00, 0, 0},
    {"a negative residual", BANK, {-8, SG_INFO_OK, 0, 0, 0x00, 0}, PT_DELIVERED, 0x00, BANK, 0},
    {"check condition with sense", BANK, {0, SG_INFO_CHECK, 0, 0x08, 0x02, 18}, PT_DELIVERED, 0x02, BANK, 18},
    {"busy", BANK, {0, SG_INFO_CHECK, 0, 0, 0x08, 0}, PT_DELIVERED, 0x08, BANK, 0},
    {"sense past the buffer", BANK, {0, SG_INFO_CHECK, 0, 0x08, 0x02, 96}, PT_DELIVERED, 0x02, BANK, PT_SENSE_MAX},
    {"good status, the info flag set", BANK, {0, SG_INFO_CHECK, 0, 0x08, 0x00, 18}, PT_DELIVERED, 0x02, BANK, 18},
    {"host: time-out", BANK, {0, SG_INFO_CHECK, 0x03, 0, 0x00, 0}, PT_TIMED_OUT, 0, 0, 0},
    {"host: no connect", BANK, {0, SG_INFO_CHECK, 0x01, 0, 0x00, 0}, PT_DEVICE_GONE, 0, 0, 0},
    {"host: bad target", BANK, {0, SG_INFO_CHECK, 0x04, 0, 0x00, 0}, PT_DEVICE_GONE, 0, 0, 0},
    {"host: aborted", BANK, {0, SG_INFO_CHECK, 0x05, 0, 0x00, 0}, PT_ABORTED, 0, 0, 0},
    {"host: bus reset", BANK, {0, SG_INFO_CHECK, 0x08, 0, 0x00, 0}, PT_ABORTED, 0, 0, 0},
    {"driver: time-out, suggest bits above", BANK, {0, SG_INFO_CHECK, 0, 0x26, 0x00, 0}, PT_TIMED_OUT, 0, 0, 0},
    {"driver: error, status good", BANK, {0, SG_INFO_CHECK, 0, 0x04, 0x00, 0}, PT_ABORTED, 0, 0, 0},
};

// Each row traces one field. With length 38 and resid 2, 36 bytes are expected moved. A residual
// of 4096 is larger than 38, so the expected move is 0. A residual of -8 counts as no residual. A
// driver byte of 26h is expected to read as a time-out, because only its low half decides.
TEST(SgOutcome, EachDecidingField)
{
    for (const Case &c : cases) {
        sg_io_hdr_t io;
        // Zeroing first keeps fields the row does not set, such as the duration and the transfer
        // fields, from holding stack garbage.
        memset(&io, 0, sizeof io);
        io.resid = c.header.resid;
        io.info = c.header.info;
        io.host_status = c.header.host_status;
        io.driver_status = c.header.driver_status;
        io.status = c.header.status;
        // masked_status is derived from status as the kernel derives it, shifted right one bit
        // into 7 bits: 02h gives 01h and 08h gives 04h.
        io.masked_status = (unsigned char)((c.header.status >> 1) & 0x7F);
        io.sb_len_wr = c.header.sb_len_wr;
        PtOutcome o;
        // A field that linux_sg_outcome leaves untouched reads 0, which matches the expected 0 in
        // the failure rows.
        memset(&o, 0, sizeof o);
        linux_sg_outcome(&io, c.length, &o);
        // The row name goes into each failure message, so the failing row is known without a loop
        // index.
        EXPECT_EQ(o.failure, c.failure) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.moved, c.moved) << c.name;
        EXPECT_EQ(o.sense_length, c.sense_length) << c.name;
    }
}

}  // namespace
