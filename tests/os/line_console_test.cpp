// The OS builds' line console: where the cursor is after what was written, the
// only moves it makes (within the current line, where the spinner turns), and
// when it colours.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#include "platform/host/host_io.h"

namespace {

TEST(LineConsole, CursorFollowsWhatIsWritten)
{
    struct Case { const char *text; int x, y; };
    const Case cases[] = {
        {"", 1, 1},
        {"Check IDE #1", 13, 1},
        {"a\nb", 2, 2},
        {"abc\rd", 2, 1},
        {"ab\b\b\b", 1, 1},
        {"\t", 9, 1},
        {"1234567\tx", 10, 1},
        {"12345678\t", 17, 1},
        {"caf\xc3\xa9", 5, 1},                // a UTF-8 character takes one column
        {"\x1a\x7f", 1, 1},                   // control bytes take none
        {"one\ntwo\nthree\n", 1, 4},
    };
    for (const Case &c : cases) {
        HostCursor cursor = {1, 1};
        host_cursor_track(&cursor, c.text, (uint16_t)strlen(c.text));
        EXPECT_EQ(cursor.x, c.x) << c.text;
        EXPECT_EQ(cursor.y, c.y) << c.text;
    }
}

// The spinner's way back to its place is a move on the same line; a place on
// another line is never gone to, so nothing above the current line changes.
TEST(LineConsole, MovesOnlyWithinTheCurrentLine)
{
    struct Case { int x, y; bool moves; int x_after; };
    const Case cases[] = {
        {5, 3, true, 5}, {1, 3, true, 1}, {5, 2, false, 9}, {5, 4, false, 9}, {0, 3, false, 9},
    };
    for (const Case &c : cases) {
        HostCursor cursor = {9, 3};
        EXPECT_EQ(host_cursor_move(&cursor, c.x, c.y), c.moves) << c.x << "," << c.y;
        EXPECT_EQ(cursor.x, c.x_after) << c.x << "," << c.y;
        EXPECT_EQ(cursor.y, 3);
    }
}

// Colour and cursor moves only on a console; TERM=dumb takes neither, NO_COLOR
// takes the colour away.
TEST(LineConsole, ColourAndMovesOnlyOnAConsoleThatTakesThem)
{
    struct Case { const char *no_color; const char *term; bool console; bool colour; bool moves; };
    const Case cases[] = {
        {nullptr, nullptr, true, true, true},   {nullptr, "xterm", false, false, false},
        {"", "xterm", true, true, true},        {"1", "xterm", true, false, true},
        {"0", nullptr, true, false, true},      {nullptr, "dumb", true, false, false},
        {nullptr, "dumb-ish", true, true, true},
    };
    auto set = [](const char *name, const char *value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const char *term_before = getenv("TERM");
    std::string term_kept = term_before ? term_before : "";
    for (const Case &c : cases) {
        set("NO_COLOR", c.no_color);
        set("TERM", c.term);
        std::string name = std::string(c.no_color ? c.no_color : "unset") + "/" + (c.term ? c.term : "unset") +
                           (c.console ? " console" : " file");
        EXPECT_EQ(host_colour_wanted(c.console), c.colour) << name;
        EXPECT_EQ(host_moves_wanted(c.console), c.moves) << name;
    }
    unsetenv("NO_COLOR");
    set("TERM", term_before ? term_kept.c_str() : nullptr);
}

}  // namespace
