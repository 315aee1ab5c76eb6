// The program as the OS builds run it: its options and usage, the exit status
// that tells each outcome (the worst of a run that upgrades several drives),
// messages that give the reason, the device form's gate on the revision the
// drive reports, --list and -v.
#include "../program.h"

#include <regex>
#include "package/package.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/os_sim.h"

namespace {

constexpr uint8_t MODE_SELECT = 0x55;
constexpr uint8_t INQUIRY = 0x12;

class OsConventionsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        sim_os_reset();
    }
    void attach(const char *node, const char *place, const std::string &drive)
    {
        char err[200];
        ASSERT_GE(sim_os_attach(node, place, node, drive.c_str(), err, sizeof err), 0) << err;
    }
    static bool flashed_with(uint8_t index, const bytes &firmware)
    {
        return sim_os_flashed(index) && memcmp(sim_os_flash(index), firmware.data(), FIRMWARE_SIZE) == 0;
    }
    // On standard error, where the run's course and outcome go.
    bool says(const std::string &text) const
    {
        return raw_err().find(text) != std::string::npos;
    }
    // Standard output holds only what a user asks to see: the banner and the
    // listing of the upgradable drives, whole lines.
    static bool listing_only(const std::string &out)
    {
        static const std::regex listing_line("CDRW Firmware Upgrade program \\(V5\\.0\\)|"
                                             "Total [0-9]+ drives detected but only the following drives can be "
                                             "upgraded\\.|Drive [0-9]+ : .*|          /dev/sg[0-9]+");
        if (!out.empty() && out.back() != '\n')
            return false;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            if (!std::regex_match(out.substr(start, end - start), listing_line))
                return false;
        return true;
    }
};

// One run per outcome: its exit status, and the lines that tell it on
// standard error, in order, while standard output holds only the banner and
// the listing; no CR on either.
TEST_F(OsConventionsTest, ExitStatusAndStreamOfEachOutcome)
{
    bytes any = sample_firmware("     ");
    bytes rw10 = sample_firmware("RW10A");
    bytes newer = sample_firmware("RW20A");
    std::string any_path = file("any.bin", any);
    std::string rw10_path = file("rw10.bin", rw10);
    std::string newer_path = file("newer.bin", newer);
    std::string short_path = file("short.bin", bytes(64, 0));
    struct Case {
        const char *name;
        std::vector<std::string> drives;    // cdrw or cdrom at /dev/sg1, /dev/sg2
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"upgraded", {"cdrw,flash=1"}, {rw10_path}, "", 0,
         "Please don't turn off the power.\nupgrading firmware.. (need about 30 secs)"},
        {"upgraded: the verdict", {"cdrw,flash=1"}, {rw10_path}, "", 0,
         "bank 7 of 7\nok.\nNew firmware upgrade successfully.\nElapsed time spent:"},
        {"q at the prompt", {"cdrw", "cdrw"}, {rw10_path}, "q\n", 0, "Which drive"},
        {"unknown option", {"cdrw"}, {"-x", rw10_path}, "", 1, "rwflash: unknown option -x\nUsage:"},
        {"usage after a word", {"cdrw"}, {"a", "b", "c", "d"}, "", 1, "Usage:   rwflash [-v]"},
        {"too many arguments", {"cdrw"}, {"a", "b", "c"}, "", 1, "Usage:"},
        {"--list with a file", {"cdrw"}, {"--list", rw10_path}, "", 1, "--list takes no file or device"},
        {"no such file", {"cdrw"}, {dir + "/none.bin"}, "", 2,
         "Open file: " + dir + "/none.bin: No such file or directory\n"},
        {"a folder", {"cdrw"}, {dir}, "", 2, "Open file: " + dir + ": not a regular file\n"},
        {"a short file", {"cdrw"}, {short_path}, "", 2, "The firmware file holds 64 bytes"},
        {"ID refused", {"cdrw"}, {newer_path}, "", 2, "This firmware version can not be updated."},
        {"no drive", {}, {rw10_path}, "", 3, "No CDRW drive are detected."},
        {"no upgradable drive", {"cdrom"}, {rw10_path}, "", 3, "No CDRW drives can be upgraded."},
        {"a device not there", {"cdrw"}, {"/dev/sg7", any_path}, "", 4, "/dev/sg7: no such device."},
        {"refused before the flash write", {"cdrw,fail=0:5"}, {rw10_path}, "", 5,
         "The drive refused the command: Illegal Request, invalid field in parameter list (26h/00h).\n\n"
         "New firmware upgrade fail.\nPlease restart your computer.\n"},
        {"checksum refused", {"cdrw,flash=1"}, {file("bad-sum.bin", raw_with_checksum("RW10A", FIRMWARE_SIZE, "0001"))},
         "", 5, "The firmware check sum is not correct.\nNew firmware upgrade fail.\nPlease restart your computer.\n"},
        {"-v", {"cdrw,flash=1"}, {"-v", rw10_path}, "", 0, "-> CDB 12 00 00 00 26"},
        {"refused at the flash write", {"cdrw,flash=1,fault=flash"}, {rw10_path}, "", 6,
         "The firmware written in flash memory is not correct."},
        {"refused on one, upgraded on the other", {"cdrw,rev=RW05", "cdrw,flash=1"}, {rw10_path}, "0\n1\nq\n", 2,
         "New firmware upgrade successfully."},
        {"upgraded on one, refused on the other", {"cdrw,flash=1", "cdrw,fail=2:5"}, {rw10_path}, "0\n1\n", 5,
         "New firmware upgrade fail."},
    };
    for (const Case &c : cases) {
        sim_os_reset();
        const char *nodes[2] = {"/dev/sg1", "/dev/sg2"};
        for (size_t i = 0; i < c.drives.size(); ++i)
            attach(nodes[i], nodes[i], c.drives[i]);
        EXPECT_EQ(run("", c.args, c.input), c.status) << c.name << "\n" << raw_err();
        EXPECT_TRUE(says(c.line)) << c.name << "\n" << raw_err();
        EXPECT_TRUE(listing_only(raw_out())) << c.name << "\n" << raw_out();
        EXPECT_EQ(raw_out().find('\r'), std::string::npos) << c.name;
        EXPECT_EQ(raw_err().find('\r'), std::string::npos) << c.name;
    }
}

// The device form asks the drive who it is and gates on the revision it
// reports: the drive maker's firmware for that revision goes through, a newer
// one is refused with both named, before any bank.
TEST_F(OsConventionsTest, DeviceFormGatesOnTheReportedRevision)
{
    bytes rw10 = sample_firmware("RW10A");
    attach("/dev/sg1", "/dev/sg1", "cdrw,flash=1");
    ASSERT_EQ(run("", {"/dev/sg1", file("rw10.bin", rw10)}), 0) << raw_out();
    EXPECT_TRUE(flashed_with(0, rw10));
    EXPECT_EQ(sim_os_commands(0, INQUIRY), 1);

    sim_os_reset();
    attach("/dev/sg1", "/dev/sg1", "cdrw,flash=1");
    ASSERT_EQ(run("", {"/dev/sg1", file("rw20.bin", sample_firmware("RW20A"))}), 2);
    EXPECT_TRUE(says("This firmware version can not be updated.\n"
                     "The firmware's ID \"RW20A\" does not fit the drive's revision \"RW10\".\n"))
        << raw_out();
    EXPECT_EQ(sim_os_commands(0, MODE_SELECT), 0);
}

TEST_F(OsConventionsTest, UsageShortAndLong)
{
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    for (const char *option : {"-h", "--help"}) {
        ASSERT_EQ(run("", {option}), 0) << option;
        std::string text = raw_out();
        for (const char *form : {"\n  rwflash\n", "e.g.  ./upgrade", "\n  rwflash FILE\n", "e.g.  rwflash RW10A.BIN",
                                 "\n  rwflash DEVICE FILE\n", "e.g.  rwflash /dev/sg1 RW10A.BIN", "--list", "-v"})
            EXPECT_NE(text.find(form), std::string::npos) << option << ": " << form << "\n" << text;
        EXPECT_EQ(text.find("Exit status:") != std::string::npos, std::string(option) == "--help") << text;
    }
    // Options stand anywhere; "--" makes the rest names.
    ASSERT_EQ(run("", {"--", "-h"}), 2);
    EXPECT_TRUE(says("Open file: -h: No such file or directory")) << raw_out();
}

// --list names every drive the OS lists and why one does not qualify, and
// sends nothing but INQUIRY.
TEST_F(OsConventionsTest, ListEveryDrive)
{
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrom");
    attach("/dev/sg2", "/dev/sg2 (/dev/sr2), ATA/ATAPI", "cdrw");
    ASSERT_EQ(run("", {"--list"}), 0);
    std::string text = raw_out();
    EXPECT_NE(text.find("/dev/sg1 (/dev/sr1), USB: "), std::string::npos) << text;
    EXPECT_NE(text.find(": not the upgradable model.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/sg2 (/dev/sr2), ATA/ATAPI: ATAPI   CD-R/RW RW8040A , firmware version:RW10: "
                        "upgradable.\n"),
              std::string::npos)
        << text;
    for (uint8_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sim_os_commands(i, INQUIRY), 1) << int(i);
        EXPECT_EQ(sim_os_commands(i, MODE_SELECT) + sim_os_commands(i, 0x5A), 0) << int(i);
        EXPECT_FALSE(sim_os_open(i)) << int(i);
    }
}

// -v shows each command and its outcome; -vv the data's first bytes too.
TEST_F(OsConventionsTest, VerboseCommands)
{
    attach("/dev/sg1", "/dev/sg1", "cdrw,fail=0:5");
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    ASSERT_EQ(run("", {"-v", path}), 5);
    std::string text = raw_err();
    EXPECT_NE(text.find("-> CDB 12 00 00 00 26 00 00 00 00 00 00 00\n   data in, 38 bytes, time-out 10 s\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("-> CDB 55 00 2B 51 45 56 00 A0 00"), std::string::npos) << text;
    EXPECT_NE(text.find("   data out, 40960 bytes, time-out 300 s\n"
                        "<- ended, status 02h, 40960 bytes moved, sense 5h/26h/00h\n"),
              std::string::npos)
        << text;
    const std::regex data_line("\n   data [0-9A-F]{2} ");
    EXPECT_FALSE(std::regex_search(text, data_line)) << "-v shows no data\n" << text;

    sim_os_reset();
    attach("/dev/sg1", "/dev/sg1", "cdrw,fail=0:5");
    ASSERT_EQ(run("", {path, "-vv"}), 5);
    text = raw_err();
    EXPECT_NE(text.find("<- ended, status 00h, 38 bytes moved\n   data 05 80"), std::string::npos) << text;
    EXPECT_NE(text.find("   data out, 40960 bytes, time-out 300 s\n   data "), std::string::npos) << text;
}

}  // namespace
