// The command catalogue, the default packets and the bank upgrade packet.
#include "fixture.h"
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "package/package.h"

namespace {

class CatalogueTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // With this size the mode select default length is 40960 (0xA000), which the packet table
        // below expects as bytes 0xA0 0x00.
        memsize = RECEIVE_MEM_SIZE;
    }
    // The first twelve bytes of com are the packet, copied so whole packets compare in one
    // expectation.
    std::vector<uint8_t> packet() const { return std::vector<uint8_t>(com, com + 12); }
};

TEST_F(CatalogueTest, DefaultPackets)
{
    struct Case {
        uint8_t code;
        uint32_t length;
        std::vector<uint8_t> packet;
    };
    // Lengths land in different fields per command: 38 is 0x26 in byte 4 for 0x12, 24 is 0x18 in
    // byte 8 for 0x5A, and 40960 is big-endian in bytes 7 and 8 for 0x55.
    const Case cases[] = {
        {0x12, 38, {0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0}},
        {0x5A, 24, {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0x18, 0, 0, 0}},
        {0x55, 40960, {0x55, 0, 0x2B, 'Q', 'E', 'V', 0, 0xA0, 0x00, 0, 0, 0}},
        {0x00, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x03, 20, {0x03, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0}},
        {0x1B, 0, {0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}},   // eject; load is never reached
        {0x01, 221, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Seeding an unlikely value shows each case writes the length, including the zero of 0x00
        // and 0x1B.
        byte_count_save = 12345;
        ASSERT_EQ(SetDefaultPacket(c.code), 1) << std::hex << int(c.code);
        EXPECT_EQ(byte_count_save, c.length) << std::hex << int(c.code);
        EXPECT_EQ(packet(), c.packet) << std::hex << int(c.code);
    }
}

TEST_F(CatalogueTest, NoDefaultPacketChangesNothing)
{
    // This gives a known length of 38 and a first byte of 0x12, which codes without a default
    // packet must leave as they are.
    SetDefaultPacket(0x12);
    for (uint8_t code : {0x28, 0x43, 0xBB, 0xFF}) {
        EXPECT_EQ(SetDefaultPacket(code), 0);
        EXPECT_EQ(byte_count_save, 38u);
        EXPECT_EQ(com[0], 0x12);
    }
}

TEST_F(CatalogueTest, ModeSelectLengthFollowsTheBufferSize)
{
    // 0x1234 goes high byte first, so com[7] is 0x12 and com[8] is 0x34.
    memsize = 0x1234;
    ASSERT_EQ(SetDefaultPacket(0x55), 1);
    EXPECT_EQ(byte_count_save, 0x1234u);
    EXPECT_EQ(com[7], 0x12);
    EXPECT_EQ(com[8], 0x34);
}

TEST_F(CatalogueTest, CommandInfoFirstMatchAndUnknownKeepsPrevious)
{
    struct Case { uint8_t code; IoType io; const char *name; };
    const Case cases[] = {
        {0x12, IO_DATA_IN, "INQUIRY"}, {0x55, IO_DATA_OUT, "MODE SELECT"}, {0x00, IO_NO_DATA, "TEST UNIT READY"},
        {0xBB, IO_NO_DATA, "SET_CDROM_SPEED"}, {0xBE, IO_DATA_IN, "READ CD"},
        {0x01, IO_DATA_IN, "READ CD"},   // no row: direction and name stay
        {0x1E, IO_NO_DATA, "PAUSE"},
    };
    // Cases run in order because an unknown code keeps the previous row. 0x01 follows 0xBE, so it
    // still reads as an IO_DATA_IN "READ CD".
    for (const Case &c : cases) {
        ReadCmmdInfo(c.code);
        EXPECT_EQ(cur_io_type, c.io) << std::hex << int(c.code);
        EXPECT_STREQ(com_name, c.name) << std::hex << int(c.code);
    }
}

TEST_F(CatalogueTest, TablesHaveEmptyRowsAtTheEnd)
{
    // Rows 24 to 29 of the catalogue are empty. Default-packet rows start empty at row 8, which
    // matches new_cmd_no.
    for (int row = 24; row < 30; ++row) {
        EXPECT_EQ(cmdattr[row].cmdno, 0);
        EXPECT_EQ(cmdattr[row].io, IO_NO_DATA);
        EXPECT_STREQ(cmdattr[row].name, "");
    }
    for (int row = 8; row < 30; ++row)
        EXPECT_EQ(atapi_cmd[row].byte_count, 0);
    EXPECT_EQ(new_cmd_no, 8);
}

// Nothing answers on the channel (a floating bus reads BSY): the command fails
// after the current command was set up.
TEST_F(CatalogueTest, DispatchSetsUpTheCurrentCommand)
{
    // The channel base is 0x1F0 with the master selected. Nothing is attached, so the command
    // itself fails.
    set_all_port_value(0x1F0);
    drive_sel = 0xA0;
    EXPECT_EQ(Dispatch(0x12, 1), 0);
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(byte_count_save, 38u);
    EXPECT_EQ(cur_io_type, IO_DATA_IN);
    EXPECT_STREQ(com_name, "INQUIRY");

    // 0x01 has a default packet but no catalogue row, so its length of 221 is set while the
    // direction and name stay at INQUIRY.
    EXPECT_EQ(Dispatch(0x01, 1), 0);
    EXPECT_EQ(byte_count_save, 221u);
    EXPECT_EQ(cur_io_type, IO_DATA_IN);
    EXPECT_STREQ(com_name, "INQUIRY");
}

TEST_F(CatalogueTest, BankPacket)
{
    set_all_port_value(0x1F0);
    // The bank number goes in byte 6 and the address big-endian in bytes 9 and 10. The transfer
    // length is 40960.
    EXPECT_EQ(transfer_firmware(3, 0x1234), 0);
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x55, 0, 0x2B, 'Q', 'E', 'V', 3, 0xA0, 0, 0x12, 0x34, 0}));
    EXPECT_EQ(cur_io_type, IO_DATA_OUT);
    EXPECT_EQ(byte_count_save, 40960u);
    transfer_firmware(255, 0x00FF);
    EXPECT_EQ(packet(), (std::vector<uint8_t>{0x55, 0, 0x2B, 'Q', 'E', 'V', 255, 0xA0, 0, 0x00, 0xFF, 0}));
    // UPGRADE_PAGE holds the same twelve bytes that com holds after the call.
    EXPECT_EQ(std::vector<uint8_t>(UPGRADE_PAGE, UPGRADE_PAGE + 12), packet());
}

TEST(Checksum, WrapsAndContinues)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t tail[] = {0x01, 0x02, 0xFF};
    // 'a'+'b'+'c' is 97+98+99 = 294 = 0x0126 when started from 0.
    EXPECT_EQ(cal_checksum(abc, 3, 0), 0x0126);
    // 0xFFFE + 0x01 + 0x02 + 0xFF = 0x10100, which wraps to 0x0100 in sixteen bits.
    EXPECT_EQ(cal_checksum(tail, 3, 0xFFFE), 0x0100);
    EXPECT_EQ(cal_checksum(abc, 0, 0xBEEF), 0xBEEF);
    std::vector<uint8_t> ff(40960, 0xFF);
    // 40960 × 255 = 10444800, which is 0x6000 after the sixteen-bit wrap.
    EXPECT_EQ(cal_checksum(ff.data(), 40960, 0), (uint16_t)(40960u * 255u));
}

// The sum goes eight bytes at a time in lanes that are folded every 1,024 bytes:
// every length around those steps, at any alignment, against a byte-by-byte sum,
// with all-FF bytes (the fullest lanes), alternating FF/00 bytes (one lane full,
// the other empty) and varied bytes.
TEST(Checksum, EveryLengthAndAlignmentAgreesWithByteSum)
{
    // Eight spare bytes keep the longest length in bounds at every start offset from 0 to 3.
    std::vector<uint8_t> data(65535 + 8);
    const uint16_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 1031, 1032, 1033,
                                2048, 2049, 16384, 40959, 40960, 65528, 65535};
    for (int fill = 0; fill < 3; ++fill) {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = fill == 0 ? 0xFF : fill == 1 ? (i % 2 ? 0xFF : 0x00) : (uint8_t)(i * 131 + (i >> 7));
        for (uint16_t length : lengths) {
            for (size_t start = 0; start < 4; ++start) {
                // A nonzero seed makes a sum that ignored its starting value fail.
                uint16_t expected = 0x8001;
                for (size_t i = start; i < start + length; ++i)
                    expected = (uint16_t)(expected + data[i]);
                EXPECT_EQ(cal_checksum(data.data() + start, length, 0x8001), expected)
                    << "fill " << fill << ", length " << length << ", start " << start;
            }
        }
    }
}

}  // namespace
