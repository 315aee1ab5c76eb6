// The whole program against simulated machines: what the user sees, standard
// output, the exit code and what the drives received and flashed.
#include "program.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include "platform/sim/ide_sim.h"
#include "app/app.h"
#include "package/package.h"
#include "tools/rwpack.h"

namespace {

const std::string BANNER = "CDRW Firmware Upgrade program (V5.0)\n";
const std::string DETECT = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)";
const std::string USAGE =
    "Usage:   rwflash [port_id] [filename]\n"
    "port_id  => 0, primary master.\n"
    "            1, primary slave. \n"
    "            2, secondary master.\n"
    "            3, secondary slave. \n"
    "filename => firmware binary file.\n";
const std::string PROMPT = "Which drive do you want to upgrade (q: quit) ?";
const std::string RESTART = "Please restart your computer.\n";
const std::string CDRW_LINE = "ATAPI   CD-R/RW RW8040A , firmware version:RW10";

std::string success_tail(uint16_t checksum)
{
    char line[40];
    snprintf(line, sizeof line, "firmware check sum : %04X\n", checksum);
    return "downloading firmware<*> ok.\n" + std::string(line) +
           "upgrading firmware.. (need about 30 secs)<*> ok.\n"
           "Elapsed time spent:<t> sec\n" + RESTART;
}

class UpgradeTest : public ProgramTest {
protected:
    // Bank numbers and checksums of the upgrade commands the drive at `pos` received.
    std::vector<std::pair<int, uint16_t>> banks(uint8_t pos)
    {
        std::vector<std::pair<int, uint16_t>> sent;
        for (uint16_t i = 0; i < sim_drive_log_count(pos); ++i) {
            const SimCommandRecord *r = sim_drive_log(pos, i);
            if (r && r->command == 0xA0 && r->packet[0] == 0x55)
                sent.push_back({r->packet[6], (uint16_t)(r->packet[9] << 8 | r->packet[10])});
        }
        return sent;
    }
    // What a good upgrade of `firmware` sends: banks 0-5 and 255 with running sums.
    static std::vector<std::pair<int, uint16_t>> expected_banks(const bytes &firmware)
    {
        std::vector<std::pair<int, uint16_t>> sent;
        for (int part = 0; part < 7; ++part)
            sent.push_back({part < 6 ? part : 255,
                            byte_sum(firmware, part < 6 ? 40960u * (part + 1) : FIRMWARE_SIZE)});
        return sent;
    }
    bool flashed_with(uint8_t pos, const bytes &firmware)
    {
        const uint8_t *flash = sim_drive_flash(pos);
        return sim_drive_flashed(pos) && flash && memcmp(flash, firmware.data(), FIRMWARE_SIZE) == 0;
    }
    double elapsed() const
    {
        std::smatch m;
        std::string s = raw_out();
        EXPECT_TRUE(std::regex_search(s, m, std::regex("spent:([0-9.]+) sec")));
        return m.empty() ? -1 : std::stod(m[1]);
    }
};

// ---- the command line ---------------------------------------------------------------

// Each command line's screen, and the file its run opens (none when it shows the
// usage text): opened_file, which the boot disk asks to know which file to read
// into memory before the program starts, must name the file the run opens.
TEST_F(UpgradeTest, CommandLine)
{
    const std::string self = "/opt/rwflash/rwflash";
    const std::string none;
    std::string long_path = dir + "/" + std::string(5000, 'x');
    struct Case { std::vector<std::string> args; std::string out; std::string opens; };
    const Case cases[] = {
        {{}, BANNER + "Open file: " + self + " error", self},
        {{"/?"}, BANNER + USAGE, none},
        {{"/h"}, BANNER + USAGE, none},
        {{"/H"}, BANNER + "Open file: /H error", "/H"},
        {{"-h"}, BANNER + "Open file: -h error", "-h"},
        {{"2"}, BANNER + "Open file: 2 error", "2"},
        {{"/no/such/file.bin"}, BANNER + "Open file: /no/such/file.bin error", "/no/such/file.bin"},
        {{"1", "/no/such/file.bin"}, BANNER + "Open file: /no/such/file.bin error", "/no/such/file.bin"},
        {{"a", "b", "c"}, BANNER + USAGE, none},
        {{"a", "b", "c", "d"}, BANNER + USAGE, none},
        {{"4", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{"-1", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{"x", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{"1x", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{"257", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{"/?", "/no/such/file.bin"}, BANNER + USAGE, none},
        {{long_path}, BANNER + "Open file: " + long_path + " error", long_path},
    };
    for (const Case &c : cases) {
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        std::vector<std::string> words = {self};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        const char *opens = opened_file((int)argv.size(), argv.data());
        EXPECT_EQ(opens ? std::string(opens) : none, c.opens) << line;

        EXPECT_EQ(run("2=cdrw", c.args, "", self), 0) << line;
        EXPECT_EQ(raw_out(), c.out) << line;
        EXPECT_EQ(banks(2).size(), 0u);
    }
}

TEST_F(UpgradeTest, UsageNamesTheProgramFile)
{
    EXPECT_EQ(run("", {"/?"}, "", "RWFLASH"), 0);
    EXPECT_EQ(row(2), "Usage:   RWFLASH [port_id] [filename]");
    EXPECT_EQ(run("", {"/?"}, "", "/usr/local/bin/rwflash.exe"), 0);
    EXPECT_EQ(row(2), "Usage:   rwflash.exe [port_id] [filename]");
}

// ---- success --------------------------------------------------------------------------

TEST_F(UpgradeTest, SuccessFromTheProgramsOwnFile)
{
    bytes firmware = sample_firmware("RW10A");
    std::string self = file("rwflash", own_file_package(firmware));
    ASSERT_EQ(run("2=cdrw", {}, "", self), 0);

    std::string expected = BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<*> ok.\n" +
                           "Total 1 drives detected but only the following drives can be upgraded.\n" +
                           "Drive 0 : " + CDRW_LINE + "\n" + success_tail(byte_sum(firmware, FIRMWARE_SIZE));
    EXPECT_TRUE(output_matches(expected, out())) << out();
    EXPECT_TRUE(flashed_with(2, firmware));
    EXPECT_EQ(banks(2), expected_banks(firmware));
    EXPECT_EQ(sim_drive_packet_count(2, 0x5A), 1);

    std::vector<std::string> seen = screen();
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen[2], "Check IDE #1 ok.");
    EXPECT_EQ(seen[3], "Check IDE #2 ok.");
    EXPECT_EQ(seen[6], "downloading firmware ok.");
    EXPECT_EQ(seen[8], "Please don't turn off the power.");
    EXPECT_EQ(attr(1, 9), 0x8A);
    EXPECT_EQ(seen[9], "upgrading firmware.. (need about 30 secs) ok.");
    EXPECT_EQ(seen[10], "New firmware upgrade successfully.");
    EXPECT_EQ(attr(1, 11), 0x0A);
    EXPECT_EQ(attr(1, 13), 0x07);
    EXPECT_GE(elapsed(), 30.0);
    EXPECT_LT(elapsed(), 40.0);
}

// The drive writes its flash after the last bank. While it does, the spinner
// turns (once a poll of a tenth of a second); a drive that takes longer than the
// polls allow is waited for while it stays busy, up to five minutes, so the
// user is never told to restart while the flash is being written.
TEST_F(UpgradeTest, FlashWriteIsWaitedForWithTheSpinnerTurning)
{
    struct Case { uint16_t seconds; bool succeeds; };
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    for (const Case &c : {Case{30, true}, Case{60, true}, Case{290, true}, Case{400, false}}) {
        std::string drives = "2=cdrw,flash=" + std::to_string(c.seconds);
        ASSERT_EQ(run(drives, {path}), 0) << c.seconds;
        EXPECT_EQ(flashed_with(2, firmware), c.succeeds) << c.seconds;
        std::string during = raw_out().substr(raw_out().find("(need about 30 secs)"));
        size_t turns = 0;
        for (size_t i = during.find(" |"); i != std::string::npos; i = during.find(" |", i + 1))
            ++turns;
        // A step a poll of a tenth of a second, which the tick clock rounds up
        // to two ticks at most; four steps to a round.
        double waited = c.succeeds ? c.seconds : 300.0;
        EXPECT_GE(turns, (size_t)(waited / (2 / 18.2) / 4)) << c.seconds;
        EXPECT_LE(turns, (size_t)(waited * 10 / 4 + 2)) << c.seconds;
        if (c.succeeds) {
            EXPECT_NEAR(elapsed(), c.seconds, 1.0) << c.seconds;
        } else {
            EXPECT_GE((double)sim_now() / SIM_S, 300.0);
            EXPECT_EQ(screen().back(), "Please restart your computer.");
            EXPECT_EQ(screen()[screen().size() - 2], "New firmware upgrade fail.");
        }
    }
}

TEST_F(UpgradeTest, ElapsedTimeMovesInClockTicks)
{
    std::string raw = file("fw.bin", sample_firmware("RW10A"));
    ASSERT_EQ(run("2=cdrw", {raw}), 0);
    double ticks = elapsed() * 18.2;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-3);
}

TEST_F(UpgradeTest, SuccessFromANamedFileWithDiscovery)
{
    bytes firmware = sample_firmware("RW10A");
    ASSERT_EQ(run("3=cdrw", {file("fw.bin", firmware)}), 0);
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<*> ok.\n" +
                                   "Total 1 drives detected but only the following drives can be upgraded.\n" +
                                   "Drive 0 : " + CDRW_LINE + "\n" +
                                   success_tail(byte_sum(firmware, FIRMWARE_SIZE)),
                               out()))
        << out();
    EXPECT_TRUE(flashed_with(3, firmware));
}

// With the port given, discovery is skipped and the revision compared is four
// zero bytes: only a package for any revision gets through.
TEST_F(UpgradeTest, PortGivenOnTheCommandLine)
{
    bytes firmware = sample_firmware("     ");
    std::string path = file("fw.bin", firmware);
    struct Case { std::string port; uint8_t pos; };
    for (const Case &c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 2}, Case{"3", 3}}) {
        std::string drives = std::to_string(c.pos) + "=cdrw";
        ASSERT_EQ(run(drives, {c.port, path}), 0) << c.port;
        EXPECT_TRUE(output_matches(BANNER + "Transfering firmware...\n" +
                                       success_tail(byte_sum(firmware, FIRMWARE_SIZE)), out()))
            << c.port << "\n" << out();
        EXPECT_TRUE(flashed_with(c.pos, firmware)) << c.port;
    }

    ASSERT_EQ(run("2=cdrw", {"2", file("id.bin", sample_firmware("RW10A"))}), 0);
    EXPECT_EQ(raw_out(), BANNER + "This firmware version can not be updated.\n");
    EXPECT_EQ(sim_drive_log_count(2), 0);
}

// A word read loosely would pick a drive the user never named ("x" the primary
// master, "258" the secondary master): only one digit 0-3 is a position, and
// anything else touches no drive. A drive waits at every position.
TEST_F(UpgradeTest, LoosePositionWordsShowTheUsage)
{
    std::string path = file("fw.bin", sample_firmware("    X"));
    for (const char *word : {"x", "1x", "0x1", "257", "258", "2147483650", "", "02", "+2", " 2", "2 ", "-0", "4",
                             "\xef\xbb\xbf" "2"}) {
        ASSERT_EQ(run("0=cdrw;1=cdrw;2=cdrw;3=cdrw", {word, path}), 0) << word;
        EXPECT_EQ(raw_out(), BANNER + USAGE) << "'" << word << "'";
        for (uint8_t pos = 0; pos < 4; ++pos)
            EXPECT_EQ(sim_drive_log_count(pos), 0) << "'" << word << "' touched position " << (int)pos;
    }
}

TEST_F(UpgradeTest, PortGivenWithNothingThere)
{
    std::string path = file("fw.bin", sample_firmware("     "));
    for (const char *drives : {"2=cdrw", "", "1=disk"}) {
        ASSERT_EQ(run(drives, {"1", path}), 0);
        EXPECT_EQ(raw_out(), BANNER + "No CDRW detected on this port.\n") << drives;
    }
}

// A named file shorter than the firmware is refused before any drive hears a
// command, whatever its checksum text says (with a matching one it would
// otherwise go out padded with zeros and be written as if whole); a longer one
// is sent up to the firmware's end.
TEST_F(UpgradeTest, ShortAndLongNamedFiles)
{
    for (uint32_t size : {0u, 9u, 64u, 100000u, 40960u * 6, 262144u - 1}) {
        bytes content = size < 1000 ? bytes(size, 0) : raw_with_checksum("    A", size);
        std::copy_n("0000    A", size < 9 ? size : 9, content.begin());  // an empty vector's data() may be null
        std::string path = file("fw.bin", content);
        for (const std::vector<std::string> &args : {std::vector<std::string>{path}, {"2", path}}) {
            ASSERT_EQ(run("0=cdrw;2=cdrw", args), 0) << size;
            EXPECT_EQ(raw_out(), BANNER + "The firmware file holds " + std::to_string(size) +
                                     " bytes, short of the 262144 a firmware has: nothing was sent.\n")
                << size;
            for (uint8_t pos = 0; pos < 4; ++pos)
                EXPECT_EQ(sim_drive_log_count(pos), 0) << size << " reached drive " << int(pos);
        }
    }
    bytes content = raw_with_checksum("RW10A", 300000);
    ASSERT_EQ(run("2=cdrw", {file("fw.bin", content)}), 0);
    bytes image(content.begin(), content.begin() + FIRMWARE_SIZE);
    EXPECT_TRUE(flashed_with(2, image));
    EXPECT_TRUE(output_matches(success_tail(0), out().substr(out().find("downloading")))) << out();
}

// The checksum text: either case, and characters outside the hex digits count
// by their whole byte value.
TEST_F(UpgradeTest, ChecksumText)
{
    struct Case { const char *text; uint16_t sum; };
    const Case cases[] = {{"abcd", 0xABCD}, {"ABCD", 0xABCD}, {"00G0", 0x0100}, {"000 ", 0x00F0},
                          {" 000", 0x0000}};
    for (const Case &c : cases) {
        bytes content = raw_with_checksum("RW10A", FIRMWARE_SIZE, c.text, c.sum);
        ASSERT_EQ(run("2=cdrw", {file("fw.bin", content)}), 0) << c.text;
        EXPECT_TRUE(flashed_with(2, content)) << c.text;
    }
}

// A drive may ask for blocks of any size, odd ones too: each crosses the bus as
// ceil(n/2) words, and the flash ends up as the firmware, byte for byte.
TEST_F(UpgradeTest, OddBlocksLeaveTheFlashExact)
{
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    for (const char *blocks : {"block=8191", "block=511", "block=3", "block=40959", "inblock=7", "inblock=37"}) {
        ASSERT_EQ(run(std::string("2=cdrw,") + blocks, {path}), 0) << blocks;
        EXPECT_TRUE(flashed_with(2, firmware)) << blocks << "\n" << out();
        EXPECT_NE(out().find(CDRW_LINE + "\n"), std::string::npos) << blocks << "\n" << out();
    }
}

// ---- choosing among several drives ---------------------------------------------------

TEST_F(UpgradeTest, TwoDrivesOneAfterTheOther)
{
    bytes firmware = sample_firmware("RW10A");
    std::string self = file("rwflash", own_file_package(firmware));
    ASSERT_EQ(run("0=cdrw;2=cdrw,rev=RW20", {}, "0\n1\nq\n", self), 0);
    std::string tail = success_tail(byte_sum(firmware, FIRMWARE_SIZE));
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<*> ok.\nCheck IDE #2<*> ok.\n" +
                                   "Total 2 drives detected but only the following drives can be upgraded.\n" +
                                   "Drive 0 : " + CDRW_LINE + "\nDrive 1 : " +
                                   "ATAPI   CD-R/RW RW8040A , firmware version:RW20\n" +
                                   PROMPT + tail + PROMPT + tail + PROMPT,
                               out()))
        << out();
    EXPECT_TRUE(flashed_with(0, firmware));
    EXPECT_TRUE(flashed_with(2, firmware));
    EXPECT_EQ(banks(0), banks(2)) << "a second pass must derive the same checksums";
}

TEST_F(UpgradeTest, WrongNumbersAndQuit)
{
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    ASSERT_EQ(run("0=cdrom;1=cdrw;3=cdrw", {path}, "0 3 -1 abc 1 Quit 2"), 0);
    std::string folded = out();
    EXPECT_NE(folded.find("Drive 1 : " + CDRW_LINE + "\nDrive 2 : " + CDRW_LINE + "\n" + PROMPT +
                          "Error drive number select\n" + PROMPT + "Error drive number select\n" +
                          PROMPT + "Error drive number select\n" + PROMPT +
                          "Error drive number select\n" + PROMPT + "downloading"),
              std::string::npos)
        << folded;
    EXPECT_TRUE(sim_drive_flashed(1));
    EXPECT_FALSE(sim_drive_flashed(3));
    EXPECT_EQ(folded.substr(folded.size() - PROMPT.size()), PROMPT);
}

// Only decimal digits, blanks around them aside, name a drive. Each answer is
// followed by "q"; `flashed` is the position that must hold the firmware
// afterwards (-1: none was touched).
TEST_F(UpgradeTest, OnlyANumberChoosesADrive)
{
    struct Case { std::string answer; int flashed; };
    const Case cases[] = {
        {"1", 2}, {" 1 ", 2}, {"\t1\r\n", 2}, {"01", 2}, {"0", 0}, {"00", 0},
        {std::string(78, '0') + "1", 2},               // 79 characters: fits the answer
        {"1junk", -1}, {"0x1", -1}, {" 0x1", -1}, {"1.5", -1}, {"+1", -1}, {"-0", -1},
        {"-0x", -1}, {"1abc", -1}, {"1q", -1}, {"0x", -1}, {"１", -1},
        {"y", -1}, {"abc", -1}, {"+", -1}, {"-x", -1}, {"-1", -1}, {"2", -1},
        {"99999999999999999999", -1}, {"4294967297", -1}, {"256", -1},
        {std::string("1\0junk", 6), -1}, {std::string("\0", 1) + "1", -1},
        {std::string(79, '0') + "1", -1},              // 80: longer than the answer holds
        {"1" + std::string(5000, 'x'), -1},
        {"1" + std::string(5000, '7'), -1},
    };
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    for (const Case &c : cases) {
        std::string shown = c.answer.substr(0, 12);
        ASSERT_EQ(run("0=cdrw;2=cdrw", {path}, c.answer + " q"), 0) << shown;
        for (uint8_t pos : {0, 2}) {
            if (pos == c.flashed)
                EXPECT_TRUE(flashed_with(pos, firmware)) << shown;
            else
                EXPECT_EQ(sim_drive_packet_count(pos, 0x55), 0) << shown << " reached drive " << int(pos);
        }
        if (c.flashed < 0)
            EXPECT_EQ(out().substr(out().rfind("\n") + 1), PROMPT) << shown;
        EXPECT_EQ(out().find(PROMPT + "Error drive number select\n") != std::string::npos, c.flashed < 0) << shown;
    }
}

// Input that answers forever: a drive upgraded in this run is not upgraded
// again, and after 100 answers in a row that start nothing the input counts
// as ended, with a line that says so. An upgrade in between starts the count again.
TEST_F(UpgradeTest, EndlessAnswersEndTheRun)
{
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    const std::string AGAIN = "Drive 1 is upgraded already: restart the computer before upgrading it again.\n";
    const std::string WRONG = "Error drive number select\n";
    const std::string ENDED = "100 answers in a row chose no drive: the input is taken as ended.\n";
    auto repeat = [](const std::string &text, int n) {
        std::string all;
        for (int i = 0; i < n; ++i)
            all += text;
        return all;
    };
    struct Case { std::string input; std::string tail; int upgrades_0, upgrades_2; };
    const Case cases[] = {
        {repeat("1\n", 1000), repeat(PROMPT + AGAIN, 100) + ENDED, 0, 1},
        {repeat("y\n", 1000), repeat(PROMPT + WRONG, 100) + ENDED, 0, 0},
        {repeat("y\n", 99) + "0\n" + repeat("y\n", 1000), repeat(PROMPT + WRONG, 100) + ENDED, 1, 0},
        {repeat("9\n", 50) + repeat("1\n", 1000), repeat(PROMPT + AGAIN, 100) + ENDED, 0, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(run("0=cdrw;2=cdrw", {path}, c.input), 0) << c.input.substr(0, 8);
        std::string folded = out();
        ASSERT_GE(folded.size(), c.tail.size());
        EXPECT_EQ(folded.substr(folded.size() - c.tail.size()), c.tail) << c.input.substr(0, 8);
        EXPECT_EQ(folded.find(PROMPT + c.tail), std::string::npos) << "one answer too many";
        EXPECT_EQ(sim_drive_packet_count(0, 0x55), 7 * c.upgrades_0) << c.input.substr(0, 8);
        EXPECT_EQ(sim_drive_packet_count(2, 0x55), 7 * c.upgrades_2) << c.input.substr(0, 8);
        if (c.upgrades_2)
            EXPECT_TRUE(flashed_with(2, firmware));
    }
}

// Input that ends, by its end, by Ctrl-Z or by never ending a word, quits at
// the prompt: nothing is flashed.
TEST_F(UpgradeTest, InputEndsOrNeverEndsAWordAtThePrompt)
{
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    const std::string inputs[] = {"", "\x1a" "1", std::string(PLAT_WORD_INPUT_LIMIT, '\0') + "1 0",
                                  std::string(PLAT_WORD_INPUT_LIMIT, '7') + " 1"};
    for (const std::string &input : inputs) {
        ASSERT_EQ(run("0=cdrw;2=cdrw", {path}, input), 0);
        EXPECT_EQ(raw_out().substr(raw_out().size() - PROMPT.size()), PROMPT);
        EXPECT_EQ(sim_drive_packet_count(0, 0x55) + sim_drive_packet_count(2, 0x55), 0);
    }
}

// ---- the firmware-ID gate -------------------------------------------------------------

TEST_F(UpgradeTest, FirmwareIdGate)
{
    struct Case { const char *id; const char *rev; bool fits; };
    const Case cases[] = {
        {"RW10A", "RW10", true},  {"rw10z", "RW10", true},  {"RW10A", "rw10", true},
        {"RW00A", "RW10", true},  {"RW20A", "RW10", false}, {"XW10A", "RW10", false},
        {"RX10A", "RW10", false}, {"RW11A", "RW10", false}, {"    X", "ABCD", true},
        {"RW1 A", "RW10", false}, {"RW10A", "RW9Z", false},
        // The third character is compared as an unsigned byte.
        {"RW\xC1" "0A", "RW10", false},
    };
    for (const Case &c : cases) {
        std::string path = file("fw.bin", sample_firmware(c.id));
        std::string drives = std::string("2=cdrw,fail=0:5,rev=") + c.rev;
        ASSERT_EQ(run(drives, {path}), 0) << c.id << " " << c.rev;
        bool refused = raw_out().find("This firmware version can not be updated.\n") != std::string::npos;
        EXPECT_EQ(!refused, c.fits) << c.id << " " << c.rev;
        EXPECT_EQ(sim_drive_packet_count(2, 0x5A), c.fits ? 1 : 0) << c.id << " " << c.rev;
    }
}

// A CD-ROM whose INQUIRY answer stops short of the model text is not listed on
// the bytes the upgradable drive before it left, and never gets the firmware.
TEST_F(UpgradeTest, ShortInquiryAnswerIsNotListed)
{
    bytes firmware = sample_firmware("    A");
    ASSERT_EQ(run("0=cdrw;1=cdrom,inq=8", {file("fw.bin", firmware)}, "1 q"), 0);
    EXPECT_NE(out().find("Total 2 drives detected but only the following drives can be upgraded.\nDrive 0 : " +
                         CDRW_LINE + "\ndownloading"),
              std::string::npos)
        << out();
    EXPECT_TRUE(flashed_with(0, firmware));
    EXPECT_EQ(sim_drive_packet_count(1, 0x55), 0);
}

TEST_F(UpgradeTest, RefusedIdWithTwoDrivesPromptsAgain)
{
    bytes firmware = sample_firmware("RW10A");
    ASSERT_EQ(run("0=cdrw,rev=RW05;2=cdrw", {file("fw.bin", firmware)}, "0 1 q"), 0);
    EXPECT_NE(out().find(PROMPT + "This firmware version can not be updated.\n" + PROMPT + "downloading"),
              std::string::npos)
        << out();
    EXPECT_FALSE(sim_drive_flashed(0));
    EXPECT_TRUE(flashed_with(2, firmware));
}

// ---- nothing to upgrade ------------------------------------------------------------------

TEST_F(UpgradeTest, NothingToUpgrade)
{
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    ASSERT_EQ(run("", {path}), 0);
    EXPECT_EQ(out(), BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<61> ok.\nNo CDRW drive are detected.\n");
    EXPECT_EQ(screen(), (std::vector<std::string>{"CDRW Firmware Upgrade program (V5.0)", DETECT,
                                                  "Check IDE #1 ok.", "Check IDE #2 ok.",
                                                  "No CDRW drive are detected."}));

    ASSERT_EQ(run("1=disk;2=cdrom", {path}), 0);
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<*> ok.\nCheck IDE #2<*> ok.\n" +
                                   "Total 1 drives detected but only the following drives can be upgraded.\n" +
                                   "No CDRW drives can be upgraded.\n",
                               out()))
        << out();
}

// A drive that interrupts with its packet request is read while still busy with
// INQUIRY (the recorded interrupt ends the next wait at once), so discovery
// passes it over.
TEST_F(UpgradeTest, DriveInterruptingForThePacket)
{
    ASSERT_EQ(run("2=cdrw,pktirq=1", {file("fw.bin", sample_firmware("RW10A"))}), 0);
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<*> ok.\n" +
                                   "No CDRW drive are detected.\n",
                               out()))
        << out();
    EXPECT_EQ(sim_drive_packet_count(2, 0x12), 1);
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(UpgradeTest, ChecksumMismatchNeverSendsTheLastBank)
{
    bytes firmware = sample_firmware("RW10A");
    firmware[200000] ^= 0x01;
    ASSERT_EQ(run("2=cdrw", {file("fw.bin", firmware)}), 0);
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<*> ok.\n" +
                                   "Total 1 drives detected but only the following drives can be upgraded.\n" +
                                   "Drive 0 : " + CDRW_LINE + "\n" + "downloading firmware<*> ok.\n" +
                                   "New firmware upgrade fail.\n" + RESTART,
                               out()))
        << out();
    std::vector<std::pair<int, uint16_t>> sent = banks(2);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent.back().first, 5);
    EXPECT_FALSE(sim_drive_flashed(2));
    std::vector<std::string> seen = screen();
    EXPECT_EQ(seen[seen.size() - 3], "The firmware check sum is not correct.");
    EXPECT_EQ(attr(1, (int)seen.size() - 2), 0x04);
}

TEST_F(UpgradeTest, RefusedBankReportsTheSenseKey)
{
    struct Case { const char *fault; const char *line; size_t banks_sent; };
    const Case cases[] = {
        {"fail=3:2", "The firmware received is not correct.", 4},
        {"fail=255:3", "The firmware written in flash memory is not correct.", 7},
        {"fail=0:5", nullptr, 1},
        {"fault=flash", "The firmware written in flash memory is not correct.", 7},
    };
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    for (const Case &c : cases) {
        ASSERT_EQ(run(std::string("2=cdrw,") + c.fault, {path}), 0) << c.fault;
        EXPECT_EQ(banks(2).size(), c.banks_sent) << c.fault;
        EXPECT_FALSE(sim_drive_flashed(2)) << c.fault;
        std::vector<std::string> seen = screen();
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.back(), "Please restart your computer.") << c.fault;
        EXPECT_EQ(seen[seen.size() - 2], "New firmware upgrade fail.") << c.fault;
        if (c.line)
            EXPECT_EQ(seen[seen.size() - 3], c.line) << c.fault;
        else
            EXPECT_EQ(seen[seen.size() - 3].rfind("downloading firmware", 0), 0u) << c.fault;
        EXPECT_EQ(attr(1, (int)seen.size() - 1), 0x04) << c.fault;
        EXPECT_TRUE(output_matches("<*>" + RESTART, out().substr(out().rfind('<')))) << c.fault << out();
    }
}

// A drive that ends a bank's data phase good before it has asked for every byte
// did not receive the firmware: the bank fails with a line of what it took, and
// nothing is claimed. One that asks for the bank in many small blocks gets it all.
TEST_F(UpgradeTest, BankTakenShortFails)
{
    struct Case { const char *drive; const char *took; };
    const Case cases[] = {
        {"modesel=512", "The drive took 512 of the 40960 bytes sent."},         // DOSBox-X's drive
        {"take=32768", "The drive took 32768 of the 40960 bytes sent."},        // all but the last block
        {"block=4096,take=40958", "The drive took 40958 of the 40960 bytes sent."},
        {"block=512", nullptr},
        {"block=2", nullptr},
    };
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    const bytes blank(FIRMWARE_SIZE, 0);
    for (const Case &c : cases) {
        ASSERT_EQ(run(std::string("2=cdrw,") + c.drive, {path}), 0) << c.drive;
        std::vector<std::string> seen = screen();
        ASSERT_GE(seen.size(), 3u) << c.drive;
        if (!c.took) {
            EXPECT_TRUE(flashed_with(2, firmware)) << c.drive;
            EXPECT_EQ(seen[seen.size() - 3], "New firmware upgrade successfully.") << c.drive;
            continue;
        }
        EXPECT_EQ(banks(2).size(), 1u) << c.drive << " the run ends at bank 0";
        EXPECT_FALSE(sim_drive_flashed(2)) << c.drive;
        const uint8_t *flash = sim_drive_flash(2);
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(memcmp(flash, blank.data(), FIRMWARE_SIZE), 0) << c.drive << " flash changed";
        EXPECT_EQ(seen[seen.size() - 3], c.took) << c.drive;
        EXPECT_EQ(seen[seen.size() - 2], "New firmware upgrade fail.") << c.drive;
        EXPECT_EQ(seen.back(), "Please restart your computer.") << c.drive;
        for (int r = 0; r < 25; ++r)
            if (row(r) == "New firmware upgrade fail.")
                EXPECT_EQ(attr(1, r), 0x04) << c.drive;
        EXPECT_EQ(raw_out().find("successfully"), std::string::npos) << c.drive;
        EXPECT_NE(out().find(std::string("\n") + c.took + "\n"), std::string::npos) << out();
    }
}

// A header whose pattern ends at the last byte of a read is found like any other.
TEST_F(UpgradeTest, HeaderEndingAtTheLastByteOfARead)
{
    bytes firmware = sample_firmware("RW10A");
    // The first header sits at 40,960 bytes into the package: behind a program
    // of 40,941 bytes its pattern fills the last 19 bytes of the second read.
    bytes package(BANK_SIZE - HEADER_PATTERN_SIZE, 0x90);
    bytes rest = lay_out_package({}, firmware, firmware.data());
    package.insert(package.end(), rest.begin(), rest.end());
    ASSERT_EQ(memcmp(&package[2 * BANK_SIZE - HEADER_PATTERN_SIZE], HEADER_MARKER, HEADER_PATTERN_SIZE), 0);
    std::string self = file("rwflash", package);
    ASSERT_EQ(run("2=cdrw", {}, "", self), 0);
    EXPECT_TRUE(flashed_with(2, firmware)) << out();
}

// A bank that the file delivers only in part is sent with zeros for the rest,
// never with what the buffer held from the bank before.
TEST_F(UpgradeTest, BankReadShortIsZeroFilled)
{
    const uint32_t delivered = 100;
    bytes firmware = raw_with_checksum("RW10A", FIRMWARE_SIZE - LAST_BANK_SIZE + delivered);
    firmware.resize(FIRMWARE_SIZE, 0);
    bytes package = own_file_package(firmware);
    package.resize(package.size() - (LAST_BANK_SIZE - delivered));
    ASSERT_EQ(run("2=cdrw", {}, "", file("rwflash", package)), 0);
    EXPECT_TRUE(flashed_with(2, firmware)) << out();
}

// Other code on the machine (a disk driver, a resident program) may change the
// 8259 masks while a bank is sent. Here the cascade closes once bank 0's first
// block is in: the rest of bank 0 crawls on its polls, but the masks saved at
// start are written back before every bank, so bank 1 gets its interrupts.
void close_cascade_in_bank_0(void *)
{
    const SimCommandRecord *last = sim_drive_log(2, (uint16_t)(sim_drive_log_count(2) - 1));
    if (last && last->command == 0xA0 && last->packet[0] == 0x55 && last->bytes >= 8192) {
        sim_set_pic_mask(0, (uint8_t)(sim_pic_mask(0) | 0x04));
        return;
    }
    sim_schedule(sim_now() + SIM_MS, close_cascade_in_bank_0, nullptr);
}

TEST_F(UpgradeTest, MasksPutBackBeforeEveryBank)
{
    bytes firmware = sample_firmware("RW10A");
    watcher = close_cascade_in_bank_0;
    ASSERT_EQ(run("2=cdrw", {file("fw.bin", firmware)}), 0);
    EXPECT_TRUE(flashed_with(2, firmware)) << out();
    EXPECT_GT(elapsed(), 100.0) << "bank 0 went on without its interrupts";
}

// Ctrl-C on the host ends the run as the shut-down does, wherever it is: the
// interrupt state as found and the package closed (run() checks both), the
// drive never flashed, the usual 128 + 2.
TEST_F(UpgradeTest, SignalEndsTheRunAsShutDownDoes)
{
    bytes firmware = sample_firmware("RW10A");
    std::string path = file("fw.bin", firmware);
    for (sim_time at : {1 * SIM_MS, 5 * SIM_S, 20 * SIM_S}) {
        stop_at = at;
        EXPECT_EQ(run("2=cdrw", {path}), 130) << at;
        EXPECT_FALSE(sim_drive_flashed(2)) << at;
        EXPECT_EQ(out().find("successfully"), std::string::npos) << at;
    }
}

TEST_F(UpgradeTest, LocatorWithoutSevenHeadersEndsWith255)
{
    bytes package = own_file_package(sample_firmware("RW10A"));
    package.resize(package.size() - 40960);
    std::string self = file("rwflash", package);
    EXPECT_EQ(run("2=cdrw", {}, "", self), 255);
    EXPECT_TRUE(output_matches(BANNER + DETECT + "\nCheck IDE #1<61> ok.\nCheck IDE #2<*> ok.\n" +
                                   "Total 1 drives detected but only the following drives can be upgraded.\n" +
                                   "Drive 0 : " + CDRW_LINE + "\nRead file error\n",
                               out()))
        << out();

    EXPECT_EQ(run("2=cdrw", {}, "", file("empty", {})), 255);
}

// A read that fails outright is reported and ends the run; the banks before it
// were sent, the last one never.
TEST_F(UpgradeTest, FailedBankReadShutsDown)
{
    std::string path = file("fw.bin", sample_firmware("RW10A"));
    reads_before_failure = 3;   // the two trailer reads and bank 0
    ASSERT_EQ(run("2=cdrw", {path}), 0);
    EXPECT_TRUE(output_matches("<*>Read file error\n", out().substr(out().rfind("firmware") + 8))) << out();
    EXPECT_EQ(banks(2).size(), 1u);
    EXPECT_FALSE(sim_drive_flashed(2));
}

}  // namespace
