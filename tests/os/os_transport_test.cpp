// The OS builds' drive transport (platform/os) over the simulated OS: what the
// user sees, which drive received what, and what its flash holds, with the
// faults of the way between that only an OS shows (a device gone, a command
// cut off, a time-out) as well as the drive's own refusals.
#include "os_program.h"

#include <algorithm>
#include "package/package.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/os_sim.h"

namespace {

const std::string BANNER = "CDRW Firmware Upgrade program (V5.0)\n";
const std::string DETECT = "Detecting CDRW drives (CD/DVD devices the simulated OS lists)";
const std::string PROMPT = "Which drive do you want to upgrade (q: quit) ?";
const std::string CDRW_LINE = "ATAPI   CD-R/RW RW8040A , firmware version:RW10";
constexpr uint8_t MODE_SELECT = 0x55;

std::string success_tail(uint16_t checksum)
{
    char line[40];
    snprintf(line, sizeof line, "firmware check sum : %04X\n", checksum);
    return "downloading firmware\nbank 1 of 7\nbank 2 of 7\nbank 3 of 7\nbank 4 of 7\nbank 5 of 7\nbank 6 of 7\n"
           "ok.\n" + std::string(line) + "Please don't turn off the power.\n" +
           "upgrading firmware.. (need about 30 secs)\nbank 7 of 7\nok.\n"
           "New firmware upgrade successfully.\n"
           "Elapsed time spent:<t> sec\nPlease restart your computer.\n";
}

class OsTransportTest : public OsProgramTest {
protected:
    static bool flash_blank(uint8_t index)
    {
        const uint8_t *flash = sim_os_flash(index);
        return !sim_os_flashed(index) && std::all_of(flash, flash + FIRMWARE_SIZE, [](uint8_t b) { return b == 0; });
    }
};

// The listing names where each drive is; the drive chosen is the one flashed,
// with the firmware byte for byte, and every drive is let go by the end.
TEST_F(OsTransportTest, ListingAndUpgradeOfTheChosenDrive)
{
    attach("/dev/sg0", "/dev/sg0 (/dev/sr0), ATA/ATAPI", "cdrom", "0:0:0:0");
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw", "1:0:0:0");
    attach("/dev/sg2", "/dev/sg2 (/dev/sr2), tcm_loop", "cdrw", "2:0:1:0");
    bytes firmware = sample_firmware("RW10A");
    ASSERT_EQ(run("", {file("fw.bin", firmware)}, "2\nq\n"), 0);
    EXPECT_EQ(out(), BANNER + "Total 3 drives detected but only the following drives can be upgraded.\n" +
                         "Drive 1 : " + CDRW_LINE + "\n          /dev/sg1 (/dev/sr1), USB\n" +
                         "Drive 2 : " + CDRW_LINE + "\n          /dev/sg2 (/dev/sr2), tcm_loop\n");
    EXPECT_TRUE(output_matches(DETECT + " ok.\n" + PROMPT + success_tail(byte_sum(firmware, FIRMWARE_SIZE)) +
                                   PROMPT,
                               err()))
        << err();
    EXPECT_TRUE(flashed_with(2, firmware));
    EXPECT_EQ(sim_os_commands(1, MODE_SELECT), 0) << "drive 1 was not chosen";
    EXPECT_TRUE(flash_blank(1));
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_FALSE(sim_os_open(i)) << i;
}

// A flash write that outlasts every other command's time-out (10 s), and the
// kernel's usual one (60 s), is still waited for: the bank has its own.
TEST_F(OsTransportTest, LongFlashWriteStillSucceeds)
{
    bytes firmware = sample_firmware("     ");
    std::string path = file("fw.bin", firmware);
    for (const char *drive : {"cdrw,flash=15", "cdrw,flash=60", "cdrw,flash=299"}) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", drive, "1:0:0:0");
        ASSERT_EQ(run("", {"/dev/sg1", path}), 0) << drive;
        EXPECT_EQ(out(), BANNER) << drive;
        EXPECT_TRUE(output_matches("Transfering firmware...\n" + success_tail(byte_sum(firmware, FIRMWARE_SIZE)),
                                   err()))
            << drive << "\n" << err();
        EXPECT_TRUE(flashed_with(0, firmware)) << drive;
    }
}

// A bank that fails, by the drive's refusal or on the way: the failure said in
// words, nothing sent after it, and the exit status says whether the flash
// write had begun. The flash is as it was, unless the drive went on to write
// it after the OS gave up on the last bank: then the program waits for the
// drive to end its work before it says anything of a restart.
TEST_F(OsTransportTest, FailedBankEndsTheUpgrade)
{
    struct Case {
        const char *name;
        std::string drive;
        SimOsFault fault;
        uint16_t nth;          // the MODE SELECT the fault strikes at
        uint16_t cut_s;
        std::vector<std::string> lines;
        uint16_t banks;        // upgrade commands that reached the drive
        int status;            // 5: stopped before the flash write; 6: the flash may be damaged
        bool flashed;          // the drive wrote its flash in the end
    };
    const Case cases[] = {
        {"refused at once", "cdrom", SIM_OS_NO_FAULT, 0, 0,
         {"The drive refused the command: Illegal Request, invalid field in CDB (24h/00h).",
          "New firmware upgrade fail."}, 1, 5, false},
        {"sense key 2", "cdrw,flash=1,fail=3:2", SIM_OS_NO_FAULT, 0, 0,
         {"The drive refused the command: Not Ready, invalid field in parameter list (26h/00h).",
          "The firmware received is not correct.", "New firmware upgrade fail."}, 4, 5, false},
        {"sense key 2 on the last bank", "cdrw,flash=1,fail=255:2", SIM_OS_NO_FAULT, 0, 0,
         {"The drive refused the command: Not Ready, invalid field in parameter list (26h/00h).",
          "The firmware received is not correct.", "New firmware upgrade fail."}, 7, 6, false},
        {"sense key 3", "cdrw,flash=1,fault=flash", SIM_OS_NO_FAULT, 0, 0,
         {"The drive refused the command: Medium Error, write error (0Ch/00h).",
          "The firmware written in flash memory is not correct.", "New firmware upgrade fail."}, 7, 6, false},
        {"short data-out", "cdrw,flash=1,take=40000", SIM_OS_NO_FAULT, 0, 0,
         {"The drive took 40000 of the 40960 bytes sent.", "New firmware upgrade fail."}, 1, 5, false},
        {"device gone", "cdrw,flash=1", SIM_OS_GONE, 3, 0,
         {"The drive is gone: it was removed or switched off.", "New firmware upgrade fail."}, 2, 5, false},
        {"device gone at the last bank", "cdrw,flash=1", SIM_OS_GONE, 7, 0,
         {"The drive is gone: it was removed or switched off.", "New firmware upgrade fail."}, 6, 6, false},
        {"cut off, the drive writing on", "cdrw,flash=45", SIM_OS_CUT, 7, 30,
         {"The command was cut off before the drive ended it.", "The drive is still at work: waiting for it to end",
          "The drive ended its work 45 s after the last bank began, but did not report how its flash write ended.",
          "New firmware upgrade fail.", "Please restart your computer."},
         7, 6, true},
        {"time-out, the drive writing on", "cdrw,flash=400", SIM_OS_NO_FAULT, 0, 0,
         {"The drive did not end the command within 300 s.", "The drive is still at work: waiting for it to end",
          "The drive was still at work 300 s after the last bank began.", "New firmware upgrade fail."},
         7, 6, false},
    };
    bytes firmware = sample_firmware("     ");
    std::string path = file("fw.bin", firmware);
    for (const Case &c : cases) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", c.drive, "1:0:0:0");
        sim_os_fault(0, c.fault, MODE_SELECT, c.nth, c.cut_s);
        ASSERT_EQ(run("", {"/dev/sg1", path}), c.status) << c.name;
        EXPECT_EQ(out(), BANNER) << c.name;
        std::string all = err();
        EXPECT_NE(all.find("Transfering firmware...\n"), std::string::npos) << c.name << "\n" << all;
        size_t at = 0;
        for (const std::string &line : c.lines) {
            at = all.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << all;
        }
        EXPECT_EQ(all.find("successfully"), std::string::npos) << c.name;
        EXPECT_EQ(sim_os_commands(0, MODE_SELECT), c.banks) << c.name;
        if (c.flashed)
            EXPECT_TRUE(flashed_with(0, firmware)) << c.name;
        else
            EXPECT_TRUE(flash_blank(0)) << c.name;
        EXPECT_FALSE(sim_os_open(0)) << c.name;
    }
}

// A drive unplugged at the prompt and another plugged in at its node is not
// the drive the user chose from the listing: refused before anything is sent.
TEST_F(OsTransportTest, DriveReplacedAfterTheListingIsRefused)
{
    struct Case { const char *name; const char *drive; const char *address; };
    const Case cases[] = {
        {"another address", "cdrw", "3:0:0:0"},
        {"another revision", "cdrw,rev=RW11", "1:0:0:0"},
        {"another model", "cdrw,product=CD-R/RW RW8041A", "1:0:0:0"},
    };
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    for (const Case &c : cases) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw", "1:0:0:0");
        char why[200];
        ASSERT_TRUE(sim_os_replace_at_close(0, c.drive, c.address, why, sizeof why)) << why;
        ASSERT_EQ(run("", {path}), 4) << c.name;
        EXPECT_NE(out().find("Drive 0 : " + CDRW_LINE + "\n"), std::string::npos) << c.name << "\n" << out();
        EXPECT_NE(err().find("/dev/sg1 is not the drive listed any more: it was removed or replaced. Nothing was "
                             "sent; run the program again to list the drives.\n"),
                  std::string::npos)
            << c.name << "\n" << err();
        EXPECT_EQ(sim_os_commands(0, MODE_SELECT), 0) << c.name;
        EXPECT_TRUE(flash_blank(0)) << c.name;
        EXPECT_FALSE(sim_os_open(0)) << c.name;
    }
}

// A drive another program holds, a mounted one, or one whose use the OS
// cannot tell: --list shows why, detection and the device form refuse it, and
// nothing reaches it, not even INQUIRY, in any form. The drive beside it is
// still listed.
TEST_F(OsTransportTest, DriveTheOsRefusesIsSentNothing)
{
    struct Case {
        const char *name;
        OsFault fault;
        const char *subject;
        const char *detail;
        std::string line;
    };
    const Case cases[] = {
        {"in use", OS_IN_USE, "/dev/sg1", "process 77 (rwflash-linux) has /dev/sr1 open",
         "/dev/sg1 is in use by another program: process 77 (rwflash-linux) has /dev/sr1 open.\n"},
        {"mounted", OS_MOUNTED, "/dev/sr1", "/mnt/disc", "/dev/sr1 is mounted on /mnt/disc: unmount it first.\n"},
        {"use unknown", OS_UNCHECKED, "/dev/sg1", "/proc/self/mountinfo cannot be read: No such file or directory",
         "/dev/sg1: cannot tell whether another program uses it (/proc/self/mountinfo cannot be read: No such file "
         "or directory): nothing was sent.\n"},
    };
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    struct Form {
        std::vector<std::string> args;
        int status;
        std::string after;     // what follows the line
    };
    const Form forms[] = {
        {{"--list"}, 0,
         "/dev/sg2 (/dev/sr2), ATA/ATAPI: ATAPI   CD-R/RW RW8040A , firmware version:RW10: upgradable.\n"},
        {{path}, 4, "No CDRW drive are detected.\n"},
        {{"/dev/sg1", path}, 4, ""},
    };
    for (const Case &c : cases) {
        for (const Form &f : forms) {
            sim_os_reset();
            attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw,flash=1", "1:0:0:0");
            sim_os_refuse(0, c.fault, c.subject, c.detail, true);
            // Detection finds the other drive unless it is held too.
            if (f.args[0] == "--list")
                attach("/dev/sg2", "/dev/sg2 (/dev/sr2), ATA/ATAPI", "cdrw", "2:0:0:0");
            EXPECT_EQ(run("", f.args), f.status) << c.name << " " << f.args[0] << "\n" << raw_err();
            // The listing asked for is standard output; a refusal in the run's course, standard error.
            bool list = f.args[0] == "--list";
            std::string shown = list ? "/dev/sg1 (/dev/sr1), USB: " + c.line : c.line;
            std::string told = list ? raw_out() : raw_err();
            EXPECT_NE(told.find(shown + f.after), std::string::npos) << c.name << " " << f.args[0] << "\n" << told;
            EXPECT_EQ(raw_out().find("USB: ATAPI"), std::string::npos) << c.name;
            EXPECT_EQ(raw_out().find("Drive 0 :"), std::string::npos) << c.name;
            for (uint8_t op = 0; op < 255; ++op)
                EXPECT_EQ(sim_os_commands(0, op), 0) << c.name << " " << f.args[0] << ": " << int(op);
            EXPECT_TRUE(flash_blank(0)) << c.name;
        }
    }
}

TEST_F(OsTransportTest, NamedDriveNotThere)
{
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw", "1:0:0:0");
    ASSERT_EQ(run("", {"/dev/sg7", file("fw.bin", sample_firmware("     "))}), 4);
    EXPECT_EQ(raw_out(), BANNER);
    EXPECT_EQ(raw_err(), "/dev/sg7: no such device.\n");
    EXPECT_EQ(sim_os_commands(0, 0x12), 0);
}

// On a console the spinner turns with the bank going beside it, and in the
// flash write the seconds waited; the close writes over all of it. In a file
// no spinner character is written: a line per bank. Either way the progress
// is shown beside the console (the Windows title) and cleared at the end.
TEST_F(OsTransportTest, ProgressOnAConsoleAndInAFile)
{
    bytes firmware = sample_firmware("     ");
    std::string path = file("fw.bin", firmware);
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw,flash=15", "1:0:0:0");
    sim_console_set_progress_live(true);
    ASSERT_EQ(run("", {"/dev/sg1", path}), 0) << raw_err();
    sim_console_set_progress_live(false);
    std::string text = raw_err();
    for (const char *drawn : {"downloading firmware \\ | bank 1 of 7", "bank 6 of 7", "bank 7 of 7, 0 s",
                              "bank 7 of 7, 7 s", "bank 7 of 7, 14 s"})
        EXPECT_NE(text.find(drawn), std::string::npos) << drawn << "\n" << text;
    EXPECT_EQ(text.find("bank 1 of 7\n"), std::string::npos) << text;
    // What the console shows in the end: each caption closed, nothing of the
    // banks left. (The simulated screen is the PC's, where the colour path's
    // line feed keeps the column: a row may start further in.)
    std::vector<std::string> rows = screen();
    for (const std::string caption : {"\ndownloading firmware ok.", " upgrading firmware.. (need about 30 secs) ok."}) {
        bool closed = std::any_of(rows.begin(), rows.end(), [&](const std::string &r) {
            std::string padded = "\n" + r;
            return padded.size() >= caption.size() && padded.compare(padded.size() - caption.size(), caption.size(),
                                                                     caption) == 0;
        });
        EXPECT_TRUE(closed) << caption << "\n" << ::testing::PrintToString(rows);
    }
    std::vector<std::string> shown = sim_console_progress_shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "bank 1 of 7");
    EXPECT_EQ(shown.back(), "");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "bank 7 of 7, 14 s"), shown.end());
    EXPECT_TRUE(flashed_with(0, firmware));

    sim_os_reset();
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrw,flash=15", "1:0:0:0");
    ASSERT_EQ(run("", {"/dev/sg1", path}), 0) << raw_err();
    text = raw_err();
    for (const char *spinner : {" \\", " |", " /", " bank"})
        EXPECT_EQ(text.find(spinner), std::string::npos) << spinner << "\n" << text;
    shown = sim_console_progress_shown();
    EXPECT_EQ(shown, (std::vector<std::string>{"bank 1 of 7", "bank 2 of 7", "bank 3 of 7", "bank 4 of 7",
                                               "bank 5 of 7", "bank 6 of 7", "", "bank 7 of 7", ""}));
}

}  // namespace
