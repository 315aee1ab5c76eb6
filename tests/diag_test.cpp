// The status and transfer dumps, compared byte for byte.
#include "fixture.h"
#include "platform/sim/console_sim.h"
#include "diag/diag.h"
#include "ide/ide.h"

namespace {

// The rule is a newline, 53 dashes, " + ", and 18 dashes; it closes every non-empty dump.
const std::string RULE = "\n-----" + std::string(48, '-') + " + ------------------";
const std::string HEAD =
    "\n     00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15  |     ASCII CODE" + RULE;

class DiagTest : public MachineTest {
protected:
    std::string out() const { return sim_console_stdout(); }
};

TEST_F(DiagTest, StatusRows)
{
    const std::string bits = "   D7      D6      D5      D4      D3      D2      D1      D0   \n";
    const std::string names = "    BSY    DRDY    Res.     DSC     DRQ    CORR    Res.   CHECK \n";
    // 0x58 is 0101 1000, so D6, D4 and D3 are marked. Each bit has an eight-column cell with its X
    // at column 4, which puts the X for D6 at index 12.
    ShowStatus(0x58);
    EXPECT_EQ(out(), "\nStatus:58\n" + bits + names +
                         "            X               X       X                           \n");
}

TEST_F(DiagTest, StatusMarks)
{
    struct Case { uint8_t status; const char *value; std::string marks; };
    // The value is printed in hex, padded to width two: 0x08 shows as " 8" and 0xFF as "ff". The
    // single X for 0x08 sits at 36 = 8 × 4 + 4, the D3 cell.
    const Case cases[] = {
        {0x00, " 0", std::string(64, ' ')},
        {0x08, " 8", std::string(36, ' ') + "X" + std::string(27, ' ')},
        {0xFF, "ff", "    X       X       X       X       X       X       X       X   "},
    };
    for (const Case &c : cases) {
        // The capture is cleared so that each case's output starts at its own header.
        sim_console_reset();
        ShowStatus(c.status);
        std::string s = out();
        EXPECT_EQ(s.substr(0, 11), std::string("\nStatus:") + c.value + "\n");
        EXPECT_EQ(s.substr(s.size() - 65), c.marks + "\n") << int(c.status);
    }
}

TEST_F(DiagTest, TransferDumpLines)
{
    for (int i = 0; i < 17; ++i)
        receive_mem[i] = (uint8_t)('A' + i);

    // A zero length prints nothing at all, not even the header.
    byte_count_save = 0;
    DisplayTransferData();
    EXPECT_EQ(out(), "");

    byte_count_save = 16;
    DisplayTransferData();
    const std::string line0 =
        "\n00 : 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  | ABCDEFGHIJKLMNOP";
    EXPECT_EQ(out(), HEAD + line0 + RULE);

    sim_console_reset();
    byte_count_save = 17;
    DisplayTransferData();
    // A short last line pads its hex field to the full 48 columns: "51 " plus 45 blanks, before "
    // | Q".
    EXPECT_EQ(out(), HEAD + line0 + "\n01 : 51 " + std::string(45, ' ') + " | Q" + RULE);
}

// A full bank: four-digit line numbers, control bytes shown as they are, and
// never more than the buffer however long the transfer claims to be.
TEST_F(DiagTest, TransferDumpOfAFullBuffer)
{
    // 0x0A bytes are written raw into the ASCII column, so each text field is sixteen line feeds.
    memset(receive_mem, 0x0A, RECEIVE_MEM_SIZE);
    // The claimed length exceeds the buffer; only 40960 / 16 = 2560 lines appear.
    byte_count_save = 70000;
    DisplayTransferData();
    std::string s = out();
    const std::string last = "\n2559 : " + std::string(16 * 3, ' ') + " | " + std::string(16, '\n');
    std::string expected_last = last;
    for (size_t i = 0; i < 16; ++i)
        expected_last.replace(8 + 3 * i, 2, "0a");
    EXPECT_EQ(s.substr(s.size() - RULE.size() - expected_last.size(), expected_last.size()), expected_last);
    // Lines 00-99, 100-999 and 1000-2559 have two, three and four digits.
    EXPECT_EQ(s.size(), HEAD.size() + 2560 * 71 + 100 * 2 + 900 * 3 + 1560 * 4 + RULE.size());
}

TEST_F(DiagTest, PositionNames)
{
    const char *names[] = {"On IDE #1 master port", "On IDE #1 slave port",
                           "On IDE #2 master port", "On IDE #2 slave port"};
    for (int i = 0; i < 4; ++i) {
        sim_console_reset();
        // Indexes 0 to 3 name the four positions; 4 and -1 print nothing.
        display_msg(i);
        EXPECT_EQ(out(), names[i]);
    }
    sim_console_reset();
    display_msg(4);
    display_msg(-1);
    EXPECT_EQ(out(), "");
}

}  // namespace
