// The spinner: drawn behind its caption, turning in place, closed by " ok.".
#include "fixture.h"
#include "platform/sim/console_sim.h"
#include "app/console.h"

namespace {

class SpinnerTest : public MachineTest {
protected:
    // Row 1 is where the caption lands in these tests, so each check reads one column of it.
    char at(int column) { return (char)sim_console_char(column, 1); }
};

TEST_F(SpinnerTest, TurnsInPlace)
{
    con_printf("Check IDE #1");
    const char turn[] = {'\\', '|', '/', '-', '\\', '|'};
    // Starting the spinner adds a space after the 12-character caption (column 13) and draws the
    // first frame at column 14.
    ShowStatics(1);
    EXPECT_EQ(at(13), ' ');
    EXPECT_EQ(at(14), turn[0]);
    for (int i = 1; i < 6; ++i) {
        ShowStatics(0);
        EXPECT_EQ(at(14), turn[i]) << i;
        // The cursor stays one past the frame, so each turn overwrites column 14 instead of moving
        // on.
        EXPECT_EQ(sim_console_cursor_x(), 15);
    }
    EXPECT_EQ(sim_console_stdout(), "Check IDE #1 \\ | / - \\ |");
    // The closing text starts on the space at column 13, so it covers the last frame.
    close_spinner(" ok.");
    EXPECT_EQ(sim_console_row_text(1), "Check IDE #1 ok.");
}

TEST_F(SpinnerTest, RestartsWhereTheOutputIsNow)
{
    con_printf("downloading firmware");
    ShowStatics(1);
    ShowStatics(0);
    close_spinner(" ok.\n");
    con_printf("upgrading");
    // The new spinner starts from where the output is now: row 2, after the newline.
    ShowStatics(1);
    EXPECT_EQ(xpos, 10);
    EXPECT_EQ(ypos, 2);
    EXPECT_EQ(sim_console_row_text(2), "upgrading \\");
    EXPECT_EQ(sim_console_row_text(1), "downloading firmware ok.");
}

}  // namespace
