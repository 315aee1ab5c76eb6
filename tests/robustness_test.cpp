// Misbehaving drives found by fuzzing: each case is a whole run of the program
// against the chaos drive that once broke one of the program's promises. The
// run must end through the shut-down path, with the interrupt state as it was
// found, and tell the user; a run that would never end is stopped after an
// hour of virtual time and fails.
#include "program.h"
#include "interrupt_state.h"

#include "platform/sim/chaos_sim.h"
#include "platform/sim/console_sim.h"

namespace {

struct run_never_ended {};

void stop_the_run(void *)
{
    throw run_never_ended{};
}

class RobustnessTest : public ProgramTest {
protected:
    // Runs the program on a named package, discovering drives, with the chaos
    // drive on the secondary channel's master following `script`, or on the
    // primary's master beside an upgradable drive `other` at the secondary's.
    int run_chaos(const bytes &script, const std::string &package, const SimDriveConfig *other = nullptr)
    {
        sim_reset(&machine);
        sim_console_set_input("");
        sim_chaos_attach(other ? 0 : 1, 1, script.data(), (uint32_t)script.size());
        if (other)
            sim_attach_drive(2, *other);
        sim_schedule(3600 * SIM_S, stop_the_run, nullptr);
        InterruptState found = interrupt_state();
        std::string self = "/opt/rwflash/rwflash", path = package;
        char *argv[] = {&self[0], &path[0], nullptr};
        int code = -1;
        EXPECT_NO_THROW(code = sim_run_program(2, argv)) << "the run never ended";
        EXPECT_EQ(interrupt_state_changes(found), "");
        EXPECT_EQ(sim_open_files(), 0);
        return code;
    }

    // Bank numbers of the upgrade commands the chaos drive took.
    static std::vector<int> banks()
    {
        std::vector<int> sent;
        for (uint16_t i = 0; i < sim_chaos_packet_count(); ++i) {
            const uint8_t *p = sim_chaos_packet(i);
            if (p && p[0] == 0x55 && p[2] == 0x2B)
                sent.push_back(p[6]);
        }
        return sent;
    }
};

// The fuzzer starts from a drive that works: with its script run out, the
// chaos drive takes an upgrade, banks in order, and the user is told so.
TEST_F(RobustnessTest, ChaosDriveWithoutScriptWorks)
{
    ASSERT_EQ(run_chaos({}, file("fw.bin", sample_firmware("RW10A"))), 0);
    EXPECT_NE(sim_console_screen_bytes().find("New firmware upgrade successfully."), std::string::npos)
        << sim_console_stdout();
    EXPECT_EQ(banks(), (std::vector<int>{0, 1, 2, 3, 4, 5, 255}));
    EXPECT_EQ(sim_chaos_most_moved(), 40960u) << "a good drive takes each bank whole";
}

// Script bytes: the mood of DEVICE RESET, INQUIRY and MODE SENSE (all good),
// then bank 0's MODE SELECT with scripted byte counts: the data it takes (0:
// 40,960 bytes), then the count of the first block (0: all that is left).
constexpr uint8_t GOOD = 0;
constexpr uint8_t COUNTS = 0x10;

// A data-out block of one byte crosses the bus as one word with a pad. Such
// blocks once moved no word at all: the drive kept asking with DRQ set, and the
// program, which polls on after every 500 polls without an interrupt, did so
// for ever. Now the command ends: a bank of one byte as a bank taken short, a
// first block of one byte followed by the rest as a bank taken whole.
TEST_F(RobustnessTest, DataOutBlockOfOneByteMovesAWord)
{
    std::string package = file("fw.bin", sample_firmware("RW10A"));
    struct Case { const char *what; bytes script; std::vector<int> banks; const char *verdict; };
    const Case cases[] = {
        {"bank of one byte", {GOOD, GOOD, GOOD, COUNTS, 1, 0}, {0}, "The drive took 1 of the 40960 bytes sent."},
        {"block announced as one byte", {GOOD, GOOD, GOOD, COUNTS, 0, 1}, {0, 1, 2, 3, 4, 5, 255},
         "New firmware upgrade successfully."},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(run_chaos(c.script, package), 0) << c.what;
        std::string told = sim_console_stdout() + sim_console_screen_bytes();
        EXPECT_NE(told.find(c.verdict), std::string::npos) << c.what << "\n" << sim_console_stdout();
        EXPECT_EQ(banks(), c.banks) << c.what;
    }
}

// A bank taken short has no sense data: the failure names no cause, whatever
// an earlier command left in the Error register (here the INQUIRY of a drive
// that answered it with CHECK and sense key 2, which would read as "The
// firmware received is not correct.").
TEST_F(RobustnessTest, BankTakenShortAfterAnotherDrivesRefusal)
{
    constexpr uint8_t STATUS = 0x20;
    const bytes inquiry_refused = {GOOD, STATUS, GOOD, GOOD, 0x51 + 1, 0x24};
    SimDriveConfig short_taker = sim_drive_defaults(SIM_CDRW);
    short_taker.modesel = 512;
    ASSERT_EQ(run_chaos(inquiry_refused, file("fw.bin", sample_firmware("RW10A")), &short_taker), 0);
    std::string told = sim_console_stdout() + sim_console_screen_bytes();
    EXPECT_NE(told.find("The drive took 512 of the 40960 bytes sent."), std::string::npos) << told;
    EXPECT_EQ(told.find("The firmware received is not correct."), std::string::npos) << told;
    EXPECT_EQ(told.find("CHAOS"), std::string::npos) << "the chaos drive was listed";
}

}  // namespace
