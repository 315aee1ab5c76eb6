// Drive discovery over the four positions, and the identification routines.
#include "fixture.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "irq/irq.h"

namespace {

class DiscoveryTest : public MachineTest {
protected:
    void machine_with(const char *drives)
    {
        char err[120];
        ASSERT_EQ(sim_ide_configure(drives, err, sizeof err), 1) << err;
        save_org_mask();
        primary = sim_vector(0x76);
        secondary = sim_vector(0x77);
    }
    bool hooked(uint8_t vector, far_addr before) { return sim_vector(vector) != before; }
    std::string text(const uint8_t *field) { return std::string((const char *)field); }
    far_addr primary = 0, secondary = 0;
};

TEST_F(DiscoveryTest, NothingOnEitherChannel)
{
    machine_with("");
    EXPECT_EQ(find_drives(), 0);
    EXPECT_FALSE(hooked(0x76, primary));
    EXPECT_FALSE(hooked(0x77, secondary));
    // 30 polls of 100 ms at each of four positions.
    EXPECT_GE(sim_now(), 12 * SIM_S);
    EXPECT_LT(sim_now(), 13 * SIM_S);
    std::string spins;
    const char turn[4] = {'\\', '|', '/', '-'};
    for (int i = 0; i < 61; ++i)
        spins += std::string(" ") + turn[i % 4];
    EXPECT_EQ(sim_console_stdout(), "Detecting CDRW drives (Check 2 IDE cables, 4 ports)\nCheck IDE #1" + spins + " ok.\nCheck IDE #2" + spins + " ok.\n");
    EXPECT_EQ(sim_console_row_text(2), "Check IDE #1 ok.");
    EXPECT_EQ(sim_console_row_text(3), "Check IDE #2 ok.");
}

TEST_F(DiscoveryTest, EveryKindOfPosition)
{
    machine_with("0=disk;1=cdrom;3=cdrw");
    ASSERT_EQ(find_drives(), 2);
    EXPECT_EQ(found_drive[0].drive_num, 1);
    EXPECT_EQ(text(found_drive[0].model_name), "GENERIC CD-ROM 52X      ");
    EXPECT_EQ(text(found_drive[0].firmware_version), "1.00");
    EXPECT_EQ(found_drive[1].drive_num, 3);
    EXPECT_EQ(text(found_drive[1].model_name), "ATAPI   CD-R/RW RW8040A ");
    EXPECT_EQ(text(found_drive[1].firmware_version), "RW10");
    EXPECT_EQ(found_drive[2].drive_num, 0);
    EXPECT_TRUE(hooked(0x76, primary));
    EXPECT_TRUE(hooked(0x77, secondary));
    EXPECT_EQ(ide_data_reg, 0x170) << "left at the last position probed";
    EXPECT_EQ(drive_sel, 0xB0);
}

TEST_F(DiscoveryTest, OnlyChannelsThatAnsweredAreHooked)
{
    machine_with("0=disk;3=cdrw");
    ASSERT_EQ(find_drives(), 1);
    EXPECT_EQ(found_drive[0].drive_num, 3);
    EXPECT_FALSE(hooked(0x76, primary));
    EXPECT_TRUE(hooked(0x77, secondary));
}

// A device that shows the signature but fails INQUIRY is not counted, its entry
// goes to the next device, and its channel stays hooked.
TEST_F(DiscoveryTest, FailedInquiryIsPassedOver)
{
    machine_with("3=cdrw");
    SimDriveConfig stuck = sim_drive_defaults(SIM_CDRW);
    stuck.fault = SIM_FAULT_NOCOMPLETE;
    stuck.fault_at = CMD_INQUIRY;
    sim_attach_drive(0, stuck);
    ASSERT_EQ(find_drives(), 1);
    EXPECT_EQ(found_drive[0].drive_num, 3);
    EXPECT_TRUE(hooked(0x76, primary));
}

TEST_F(DiscoveryTest, RevisionLengthFollowsTheBytesDelivered)
{
    struct Case { const char *drives; std::string revision; uint8_t fifth; };
    const Case cases[] = {
        {"2=cdrw,inq=38", "RW10", 0},      // bytes 36 and 37 are zero
        {"2=cdrw,inq=36", "RW10 ", ' '},   // the preset blank follows the revision
        {"2=cdrw,inq=37", "RW10", 0},      // the odd last byte is read with its pad
        {"2=cdrw,inq=34", "RW", ' '},
        {"2=cdrw,inq=32", "", ' '},
    };
    for (const Case &c : cases) {
        sim_reset(&config);
        rwflash_reset_state();
        machine_with(c.drives);
        ASSERT_EQ(find_drives(), 1) << c.drives;
        EXPECT_EQ(text(found_drive[0].firmware_version), c.revision) << c.drives;
        EXPECT_EQ(found_drive[0].firmware_version[4], c.fifth) << c.drives;
        EXPECT_EQ(found_drive[0].firmware_version[11], 0);
    }
}

// A drive's answer too short to hold the model text is never completed by the
// answer of the drive asked before it: only the bytes it delivered name it.
TEST_F(DiscoveryTest, ShortAnswerIsNotTakenForThePreviousDrive)
{
    for (uint16_t delivered : {8, 12, 22, 23}) {
        sim_reset(&config);
        rwflash_reset_state();
        std::string drives = "0=cdrw;1=cdrom,inq=" + std::to_string(delivered);
        machine_with(drives.c_str());
        ASSERT_EQ(find_drives(), 2) << delivered;
        EXPECT_EQ(text(found_drive[0].model_name).substr(0, LABEL_LENGTH), qev_cdrom_label);
        std::string model = text(found_drive[1].model_name);
        EXPECT_LE(model.size(), delivered - 8u) << delivered << ": " << model;
        EXPECT_NE(model.substr(0, LABEL_LENGTH), qev_cdrom_label) << delivered;
    }
}

// The signature is looked for 30 times; the low byte is read only after the
// high byte matched. The channel shows it at the primary master only.
TEST_F(DiscoveryTest, SignaturePolls)
{
    for (uint32_t appears_at : {30u, 31u}) {
        sim_reset(&config);
        rwflash_reset_state();
        save_org_mask();
        RegisterChannel channel;
        channel.attach(0x1F0);
        channel.regs[5] = 0x12;
        uint32_t low_reads_at_master = 0;
        channel.before_read = [appears_at, &low_reads_at_master](RegisterChannel &c, uint8_t reg) {
            bool master = c.writes.size() <= 2;   // Drive Select and DEVICE RESET of position 0
            if (reg == 5 && master && c.reads[5] == appears_at) {
                c.regs[5] = 0xEB;
                c.regs[4] = 0x14;
            }
            if (!master)
                c.regs[5] = 0x12;
            if (reg == 4 && master)
                ++low_reads_at_master;
        };
        find_drives();
        EXPECT_EQ(primary_irq_trapped, appears_at <= 30 ? 1 : 0) << appears_at;
        EXPECT_EQ(low_reads_at_master, appears_at <= 30 ? 1u : 0u) << appears_at;
    }
}

TEST_F(DiscoveryTest, IdentificationOfTheSelectedDrive)
{
    machine_with("1=cdrw;2=cdrom");
    set_all_port_value(0x1F0);
    drive_sel = 0xB0;
    ASSERT_EQ(is_atapi_cdrom_drive(), 1);
    EXPECT_EQ(primary_irq_trapped, 1);
    ASSERT_EQ(CheckID(), 1);
    EXPECT_EQ(text(model_name), "ATAPI   CD-R/RW RW8040A ");
    EXPECT_EQ(text(firmware_version), "RW10");

    set_all_port_value(0x170);
    drive_sel = 0xA0;
    ASSERT_EQ(is_atapi_cdrom_drive(), 1);
    EXPECT_EQ(CheckID(), 0);
    EXPECT_EQ(text(model_name), "ATAPI   CD-R/RW RW8040A ") << "a mismatch changes nothing";

    drive_sel = 0xB0;
    EXPECT_EQ(is_atapi_cdrom_drive(), 0) << "nothing answers at the secondary slave";
}

// The revision copy of CheckID keeps its terminator however long the last
// transfer was.
TEST_F(DiscoveryTest, CheckIdAfterALongTransfer)
{
    memcpy(receive_mem + 8, "ATAPI   CD-R/RW RW8040A ", 24);
    memset(receive_mem + 32, 'Z', 100);
    byte_count_save = 40960;
    ASSERT_EQ(CheckID(), 1);
    EXPECT_EQ(text(firmware_version), std::string(11, 'Z'));
}

}  // namespace
