// The whole program against a simulated drive that behaves as DOSBox-X's IDE
// CD-ROM does (tests/peer runs the DOS executable against the real one): the
// signature at once after DEVICE RESET, status 00h, no interrupt with the packet
// request, 36 INQUIRY bytes, MODE SELECT that takes 512 bytes of any page and
// completes good, and one register for Error and Features. The machine's masks
// are DOSBox-X's. The expected outputs are those of the DOSBox-X cases.
#include "program.h"

#include "platform/sim/ide_sim.h"
#include "package/package.h"

namespace {

const std::string DOSBOX_X_CDROM =
    "=cdrom,vendor=DOSBox-X,product=ATAPI CD-ROM,rev=0.84,inq=36,block=512,modesel=512,reset=0,errfeat=1";
const std::string BANNER = "CDRW Firmware Upgrade program (V5.0)\n";
const std::string DETECT = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)\n";
const std::string RESTART = "Please restart your computer.\n";

std::string drive_at(int pos)
{
    return std::to_string(pos) + DOSBOX_X_CDROM;
}

// Discovery's spinner turns on one channel: the first, then one per poll of
// 100 ms for the signature; a position without it is polled 30 times.
std::string channel_checks(int drive_pos)
{
    std::string text;
    for (int channel = 0; channel < 2; ++channel) {
        int empty = drive_pos / 2 == channel ? 1 : 2;
        text += "Check IDE #" + std::to_string(channel + 1) + "<" + std::to_string(1 + 30 * empty) +
                "> ok.\n";
    }
    return text;
}

class PeerBehaviourTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        machine.master_mask = 0xF8;
        machine.slave_mask = 0x24;
    }

    // Bank numbers and data bytes of the MODE SELECT commands the drive took.
    std::vector<std::pair<int, uint32_t>> banks(uint8_t pos)
    {
        std::vector<std::pair<int, uint32_t>> sent;
        for (uint16_t i = 0; i < sim_drive_log_count(pos); ++i) {
            const SimCommandRecord *r = sim_drive_log(pos, i);
            if (r && r->command == 0xA0 && r->packet[0] == 0x55 && r->ended && r->status == 0x40)
                sent.push_back({r->packet[6], r->bytes});
        }
        return sent;
    }

    std::string blank_id_file(bool wrong_checksum)
    {
        bytes firmware = sample_firmware("    X");
        if (wrong_checksum)
            firmware[0] = firmware[0] == '0' ? '1' : '0';
        return file("fw.bin", firmware);
    }
};

// Discovery lists the CD-ROM wherever it is, and it is not an upgradable drive.
TEST_F(PeerBehaviourTest, DiscoveryFindsTheCdromAtEachPosition)
{
    std::string self = file("rwdemo", own_file_package(sample_firmware("RW10A")));
    for (int pos = 0; pos < 4; ++pos) {
        ASSERT_EQ(run(drive_at(pos), {}, "", self), 0) << pos;
        EXPECT_EQ(out(), BANNER + DETECT + channel_checks(pos) +
                             "Total 1 drives detected but only the following drives can be upgraded.\n"
                             "No CDRW drives can be upgraded.\n")
            << pos;
        EXPECT_EQ(sim_drive_packet_count((uint8_t)pos, 0x12), 1) << pos;
    }
}

TEST_F(PeerBehaviourTest, NoCdrom)
{
    std::string self = file("rwdemo", own_file_package(sample_firmware("RW10A")));
    ASSERT_EQ(run("", {}, "", self), 0);
    EXPECT_EQ(out(), BANNER + DETECT + "Check IDE #1<61> ok.\nCheck IDE #2<61> ok.\nNo CDRW drive are detected.\n");
}

// The drive takes 512 bytes of each bank and ends it good: the first bank
// failed, and the run ends there, the checksum verdict never reached.
TEST_F(PeerBehaviourTest, BankTakenShortEndsTheUpgrade)
{
    for (bool wrong_checksum : {false, true}) {
        std::string path = blank_id_file(wrong_checksum);
        ASSERT_EQ(run(drive_at(2), {"2", path}), 0) << wrong_checksum;
        EXPECT_EQ(out(), BANNER + "Transfering firmware...\n" + "downloading firmware<1>\n" +
                             "The drive took 512 of the 40960 bytes sent.\n" + RESTART)
            << wrong_checksum;
        EXPECT_EQ(screen(), (std::vector<std::string>{
                                "CDRW Firmware Upgrade program (V5.0)", "Transfering firmware...",
                                "downloading firmware \\", "The drive took 512 of the 40960 bytes sent.",
                                "New firmware upgrade fail.", "Please restart your computer."}))
            << wrong_checksum;
        EXPECT_EQ(attr(1, 6), 0x04) << wrong_checksum;
        EXPECT_EQ(attr(1, 4), 0x07) << wrong_checksum;
        EXPECT_EQ(banks(2), (std::vector<std::pair<int, uint32_t>>{{0, 512}})) << wrong_checksum;
    }
}

// The other device of the drive's channel and a channel without devices.
TEST_F(PeerBehaviourTest, PortOfAnEmptyPosition)
{
    std::string path = blank_id_file(false);
    for (const char *port : {"3", "0"}) {
        ASSERT_EQ(run(drive_at(2), {port, path}), 0) << port;
        EXPECT_EQ(out(), BANNER + "No CDRW detected on this port.\n") << port;
        EXPECT_EQ(sim_drive_log_count(2), 0) << port;
    }
}

// The model of the shared register: after DEVICE RESET the PACKET finds the
// diagnostic code's bit 0 and is refused as a DMA request, until Features is
// written.
TEST_F(PeerBehaviourTest, ErrorAndFeaturesShareOneRegister)
{
    sim_reset(&machine);
    char err[200];
    ASSERT_EQ(sim_ide_configure(drive_at(2).c_str(), err, sizeof err), 1) << err;
    EXPECT_EQ(plat_inb(0x171), 0x00) << "00h at power-on";
    plat_outb(0x176, 0xA0);
    plat_outb(0x177, 0x08);
    EXPECT_EQ(plat_inb(0x177), 0x00) << "the signature at once";
    EXPECT_EQ(plat_inb(0x175), 0xEB);
    EXPECT_EQ(plat_inb(0x171), 0x01);

    plat_outb(0x174, 0x26);
    plat_outb(0x175, 0x00);
    plat_outb(0x177, 0xA0);
    EXPECT_TRUE(sim_ide_intrq(1));
    EXPECT_EQ(plat_inb(0x177), 0x51);
    EXPECT_EQ(plat_inb(0x171), 0xF4);
    EXPECT_EQ(plat_inb(0x172), 0x03);

    plat_outb(0x171, 0x01);
    plat_outb(0x177, 0xA0);
    EXPECT_EQ(plat_inb(0x171), 0xF4) << "a DMA PACKET again";
    plat_outb(0x171, 0x00);
    plat_outb(0x177, 0xA0);
    plat_delay_ms(1);
    EXPECT_EQ(plat_inb(0x177) & 0x08, 0x08) << "PIO: the packet is requested";
    EXPECT_EQ(plat_inb(0x172), 0x01);
}

}  // namespace
