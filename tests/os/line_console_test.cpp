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

// A console is written in UTF-16: a character the formatter's small chunks cut
// in two must wait for its rest, or the console shows two wrong characters.
TEST(LineConsole, Utf8CutAtTheEndIsHeldBack)
{
    struct Case { const char *text; size_t whole; };
    const Case cases[] = {
        {"", 0},
        {"D:", 2},
        {"\xd0\xbf", 2},                      // п whole
        {"ab\xd0", 2},                        // п's first byte alone
        {"\xe2\x80\xa6", 3},                  // … whole
        {"x\xe2\x80", 1},                     // … cut after two of three
        {"x\xe2", 1},
        {"\xf0\x9f\x92\xbf", 4},              // a four-byte character whole
        {"\xf0\x9f\x92", 0},                  // and cut
        {"a\x80", 2},                         // a stray continuation byte is no cut
        {"a\xff", 2},                         // nor is a byte UTF-8 never has
        {"\xe2" "a\x80", 3},                  // a lead byte whose next byte does not continue it
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_utf8_whole(c.text, strlen(c.text)), c.whole) << testing::PrintToString(c.text);
}

// The key asked for before the window closes: only for a program alone on a
// console it reads and writes, which is what a double click in Explorer
// gives; from a prompt (its shell shares the console), with a stream
// redirected, or with input that is no console, never.
TEST(LineConsole, KeyBeforeClosingOnlyForAWindowOfItsOwn)
{
    struct Case { const char *how; uint32_t processes; bool in, out, err; bool waits; };
    const Case cases[] = {
        {"double click", 1, true, true, true, true},
        {"from cmd", 2, true, true, true, false},
        {"from a batch file in cmd", 3, true, true, true, false},
        {"double click, output to a file", 1, true, false, true, false},
        {"double click, errors to a file", 1, true, true, false, false},
        {"input from a file or pipe", 1, false, true, true, false},
        {"no console at all", 0, false, false, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_key_before_closing(c.processes, c.in, c.out, c.err), c.waits) << c.how;
}

}  // namespace
