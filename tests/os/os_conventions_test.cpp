// The program as the OS builds run it: its options and usage, the exit status
// that tells each outcome (the worst of a run that upgrades several drives),
// messages that give the reason, the device form's gate on the revision the
// drive reports, --list and -v.
#include "os_program.h"

#include <fcntl.h>
#include <regex>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "package/package.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/os_sim.h"

namespace {

constexpr uint8_t MODE_SELECT = 0x55;
constexpr uint8_t INQUIRY = 0x12;

class OsConventionsTest : public OsProgramTest {
protected:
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
        int flashed = -1;    // the drive that must hold the firmware afterwards, the other untouched
    };
    auto answers = [](const std::string &first, const std::string &then, int n) {
        std::string all = first;
        for (int i = 0; i < n; ++i)
            all += then;
        return all;
    };
    const std::string ENDED = "100 answers in a row chose no drive: the input is taken as ended.\n";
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
        {"--skip-revision-check with a file alone", {"cdrw"}, {"--skip-revision-check", rw10_path}, "", 1,
         "rwflash: --skip-revision-check is taken only in the form DEVICE FILE\nUsage:"},
        {"--skip-revision-check with --list", {"cdrw"}, {"--list", "--skip-revision-check"}, "", 1,
         "rwflash: --skip-revision-check is taken only in the form DEVICE FILE\nUsage:"},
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
        {"answers that choose no drive", {"cdrw", "cdrw"}, {rw10_path}, answers("", "1x\n", 200), 1, ENDED},
        // The worst outcome, not the last, decides: a refusal before a success,
        // or before answers that end the run with a lower status.
        {"refused on one, upgraded on the other", {"cdrw,rev=RW05", "cdrw,flash=1"}, {rw10_path}, "0\n1\nq\n", 2,
         "New firmware upgrade successfully.", 1},
        {"refused, then answers that choose no drive", {"cdrw,rev=RW05", "cdrw"}, {rw10_path},
         answers("0\n", "x\n", 200), 2, ENDED},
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
        if (c.flashed >= 0) {
            EXPECT_TRUE(flashed_with((uint8_t)c.flashed, rw10)) << c.name;
            EXPECT_FALSE(sim_os_flashed((uint8_t)(1 - c.flashed))) << c.name;
        }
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

// A drive that no longer reports its revision (damaged firmware): the device
// form refuses the firmware before any bank; --skip-revision-check passes that
// gate alone, says what the drive reported, and the flash ends up holding the
// firmware. Without a terminal the option is the consent.
TEST_F(OsConventionsTest, SkipRevisionCheck)
{
    bytes rw10 = sample_firmware("RW10A");
    std::string rw10_path = file("rw10.bin", rw10);
    std::string short_path = file("short.bin", bytes(64, 0));
    std::string bad_sum_path = file("badsum.bin", raw_with_checksum("RW10A", FIRMWARE_SIZE, "0001", 0));
    const std::string skip = "--skip-revision-check";
    struct Case {
        const char *name;
        const char *drive;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;
        bool flashed;
    };
    const Case cases[] = {
        {"blank revision, refused", "cdrw,flash=1,rev=    ", {"/dev/sg1", rw10_path}, 2,
         {"The firmware's ID \"RW10A\" does not fit the drive's revision \"    \".\n"}, false},
        {"blank revision, skipped", "cdrw,flash=1,rev=    ", {skip, "/dev/sg1", rw10_path}, 0,
         {"The check of the firmware's ID \"RW10A\" against the drive's revision is skipped: the drive reports "
          "\"    \".\nTransfering firmware...\n",
          "New firmware upgrade successfully."}, true},
        {"INQUIRY of 8 bytes, refused", "cdrw,flash=1,inq=8", {"/dev/sg1", rw10_path}, 2,
         {"The firmware's ID \"RW10A\" does not fit the drive's revision \"\".\n"}, false},
        {"INQUIRY of 8 bytes, skipped", "cdrw,flash=1,inq=8", {"/dev/sg1", rw10_path, skip}, 0,
         {"The check of the firmware's ID \"RW10A\" against the drive's revision is skipped: the drive reports no "
          "revision.\nTransfering firmware...\n",
          "New firmware upgrade successfully."}, true},
        {"the size rule still holds", "cdrw,flash=1,inq=8", {skip, "/dev/sg1", short_path}, 2,
         {"The firmware file holds 64 bytes"}, false},
        {"the checksum rule still holds", "cdrw,flash=1,inq=8", {skip, "/dev/sg1", bad_sum_path}, 5,
         {"is skipped", "The firmware check sum is not correct."}, false},
    };
    for (const Case &c : cases) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1", c.drive);
        EXPECT_EQ(run("", c.args), c.status) << c.name << "\n" << raw_out();
        for (const std::string &line : c.lines)
            EXPECT_TRUE(says(line)) << c.name << ": " << line << "\n" << raw_out();
        EXPECT_EQ(c.flashed ? flashed_with(0, rw10) : sim_os_flashed(0), c.flashed) << c.name;
        if (c.status == 2) {
            EXPECT_EQ(sim_os_commands(0, MODE_SELECT), 0) << c.name;
        }
    }
}

// The own-file form of a program file that carries no package (a bare
// rwflash, a package cut short) says so, with the forms that take a firmware
// file, before any drive is asked anything; one that carries it upgrades.
TEST_F(OsConventionsTest, OwnFileWithoutFirmware)
{
    bytes firmware = sample_firmware("RW10A");
    bytes package = own_file_package(firmware);
    struct Case {
        const char *name;
        bytes content;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"no package", bytes(300000, 0x90), 2,
         "rwflash carries no firmware: give a firmware file (rwflash FILE, or rwflash DEVICE FILE), or make an "
         "upgrade package with rwpack build.\n"},
        {"a package cut short", bytes(package.begin(), package.end() - 20000), 2, "rwflash carries no firmware"},
        {"a package", package, 0, "New firmware upgrade successfully."},
    };
    for (const Case &c : cases) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1", "cdrw,flash=1");
        EXPECT_EQ(run("", {}, "", file("rwflash", c.content)), c.status) << c.name << "\n" << raw_out();
        EXPECT_TRUE(says(c.line)) << c.name << "\n" << raw_out();
        if (c.status == 0) {
            EXPECT_TRUE(flashed_with(0, firmware)) << c.name;
        } else {
            EXPECT_EQ(sim_os_commands(0, INQUIRY), 0) << c.name;
            EXPECT_EQ(raw_out().find("Detecting"), std::string::npos) << c.name;
        }
    }
}

// At a terminal --skip-revision-check asks before the first bank: only "yes"
// sends the firmware. The answer is typed once the question's reader has
// thrown away what was typed before it (a key typed ahead, then gone).
TEST_F(OsConventionsTest, SkipRevisionCheckAsksAtATerminal)
{
    bytes rw10 = sample_firmware("RW10A");
    std::string path = file("rw10.bin", rw10);
    struct Case {
        const char *typed;
        bool flashed;
    };
    const Case cases[] = {{"yes\n", true}, {"y\n", false}, {"no\n", false}, {"YES\n", false}};
    for (const Case &c : cases) {
        sim_os_reset();
        attach("/dev/sg1", "/dev/sg1", "cdrw,flash=1,rev=    ");
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        struct termios tio;
        ASSERT_EQ(tcgetattr(slave, &tio), 0);
        struct termios quiet = tio;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &quiet), 0);
        ASSERT_EQ(write(master, "x\n", 2), 2);
        int queued_ahead = 0;
        while (ioctl(slave, FIONREAD, &queued_ahead) == 0 && queued_ahead == 0)
            std::this_thread::yield();
        std::thread typist([&] {
            int queued;
            while (ioctl(slave, FIONREAD, &queued) == 0 && queued > 0)
                std::this_thread::yield();
            EXPECT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
            EXPECT_EQ(write(master, c.typed, strlen(c.typed)), (ssize_t)strlen(c.typed));
        });
        std::thread drain([&] {
            char buf[512];
            while (read(master, buf, sizeof buf) > 0) {
            }
        });
        sim_console_set_echo_fds(slave, slave);
        sim_console_set_echo(true);
        input_fd = slave;
        int status = run("", {"--skip-revision-check", "/dev/sg1", path});
        sim_console_set_echo(false);
        input_fd = -1;
        // A run that never asked leaves the key typed ahead: the typist goes on.
        tcflush(slave, TCIFLUSH);
        typist.join();
        close(slave);
        drain.join();
        close(master);
        EXPECT_EQ(status, 0) << c.typed;
        EXPECT_TRUE(says("is skipped: the drive reports \"    \".\nType yes to send this firmware to the drive: "))
            << c.typed << raw_out();
        EXPECT_EQ(c.flashed ? flashed_with(0, rw10) : sim_os_flashed(0), c.flashed) << c.typed;
        EXPECT_EQ(says("Nothing was sent.\n"), !c.flashed) << c.typed;
        EXPECT_EQ(sim_os_commands(0, MODE_SELECT), c.flashed ? 7 : 0) << c.typed;
    }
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
    // --help's exit status, as a script's author reads it: each status once,
    // its meaning's second line under its first, the whole at the text's end.
    static const std::string exit_status =
        "Exit status:\n"
        "  0      upgraded, or nothing asked to be done (q at the prompt, --help); --list found\n"
        "         an upgradable drive; --check found a drive that would take the firmware\n"
        "  1      a command line the program does not take, or 100 answers in a row\n"
        "         at the prompt that chose no drive\n"
        "  2      the firmware file: not opened or read, too short, or its ID refused\n"
        "  3      no upgradable drive found (by the upgrade or by --list)\n"
        "  4      the drive could not be had: no right to it, in use, mounted, not a CD/DVD drive\n"
        "  5      the upgrade stopped before the flash write: the drive's flash is as it was\n"
        "  6      the flash write failed or its end is unknown: the flash may be damaged\n"
        "  128+N  ended by signal N\n"
        "With several upgrades in one run, the worst outcome decides; --check ends with the\n"
        "status the upgrade would have ended with.\n";
    std::string help = raw_out();
    ASSERT_GE(help.size(), exit_status.size()) << help;
    EXPECT_EQ(help.substr(help.size() - exit_status.size()), exit_status) << help;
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
