// The simulated PC's console: the text screen model written by both output paths,
// the cursor, the word reader, the capture, and what reaches a real terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/console_sim.h"

namespace {

void out(const std::string &s)
{
    plat_stdout_write(s.data(), (uint16_t)s.size());
}

void scr(const std::string &s)
{
    plat_screen_write(s.data(), (uint16_t)s.size());
}

std::string attrs(int row, int first, int count)
{
    std::string s;
    for (int c = first; c < first + count; c++)
        s += (char)sim_console_attr(c, row);
    return s;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimMachineConfig config = sim_default_machine();
        sim_reset(&config);
    }
    void TearDown() override
    {
        sim_console_set_echo(false);
        sim_console_set_echo_fds(1, 2);
    }
    void expect_cursor(int x, int y)
    {
        EXPECT_EQ(plat_wherex(), x);
        EXPECT_EQ(plat_wherey(), y);
    }
};

// ---- the screen model ----------------------------------------------------------------

TEST_F(ConsoleTest, StdoutCapturedByteForByte)
{
    const std::string bytes("a\0b\xff\r\n\n\t\x1b", 9);
    out(bytes);
    scr("coloured");
    EXPECT_EQ(sim_console_stdout(), bytes);
    EXPECT_EQ(sim_console_screen_bytes(), "coloured");
}

TEST_F(ConsoleTest, StdoutLineFeedReturnsTheCarriage)
{
    out("ab\ncd\rX");
    EXPECT_EQ(sim_console_row_text(1), "ab");
    EXPECT_EQ(sim_console_row_text(2), "Xd");
    expect_cursor(2, 2);
}

TEST_F(ConsoleTest, ColouredLineFeedOnlyMovesDown)
{
    scr("ab\ncd\rX");
    EXPECT_EQ(sim_console_row_text(1), "ab");
    EXPECT_EQ(sim_console_row_text(2), "X cd");
    expect_cursor(2, 2);
}

TEST_F(ConsoleTest, AttributesPerPath)
{
    struct Case { uint8_t color; uint8_t attr; };
    const Case cases[] = {
        {4, 0x04}, {10, 0x0A}, {138, 0x8A}, {0, 0x00}, {15, 0x0F}, {0x24, 0x04}, {0xFF, 0x8F},
    };
    for (const Case &c : cases) {
        plat_clrscr();
        plat_textcolor(c.color);
        out("ab");
        scr("cd");
        out("e");
        EXPECT_EQ(sim_console_row_text(1), "abcde");
        EXPECT_EQ(attrs(1, 1, 6), std::string("\x07\x07", 2) + (char)c.attr + (char)c.attr +
                                      "\x07\x07")
            << int(c.color);
    }
}

TEST_F(ConsoleTest, ColourStaysUntilSetAgain)
{
    plat_textcolor(4);
    scr("a");
    out("b");
    scr("c");
    EXPECT_EQ(attrs(1, 1, 3), "\x04\x07\x04");
    EXPECT_EQ(sim_console_color(), 4);
}

TEST_F(ConsoleTest, WritingPastColumn80ContinuesOnTheNextRow)
{
    out(std::string(80, 'a'));
    expect_cursor(1, 2);
    out("b");
    plat_textcolor(2);
    scr(std::string(79, 'c') + "de");
    EXPECT_EQ(sim_console_row_text(1), std::string(80, 'a'));
    EXPECT_EQ(sim_console_row_text(2), "b" + std::string(79, 'c'));
    EXPECT_EQ(sim_console_row_text(3), "de");
    expect_cursor(3, 3);
}

TEST_F(ConsoleTest, ScrollsUpPastTheLastRow)
{
    plat_textcolor(4);
    for (int i = 1; i <= 26; i++) {
        char line[8];
        snprintf(line, sizeof line, "L%02d", i);
        if (i == 25)
            scr(std::string(line) + "\r\n");
        else
            out(std::string(line) + "\n");
    }
    for (int row = 1; row <= 24; row++) {
        char line[8];
        snprintf(line, sizeof line, "L%02d", row + 2);
        EXPECT_EQ(sim_console_row_text(row), line);
    }
    EXPECT_EQ(sim_console_row_text(25), "");
    expect_cursor(1, 25);
    // The coloured row moved up with its attributes; the new row is blank in 07h.
    EXPECT_EQ(attrs(23, 1, 4), "\x04\x04\x04\x07");
    EXPECT_EQ(attrs(25, 1, 80), std::string(80, '\x07'));
}

TEST_F(ConsoleTest, ColouredLineFeedScrollsAtTheBottom)
{
    plat_gotoxy(10, 25);
    scr("ab\ncd");
    EXPECT_EQ(sim_console_row_text(24), "         ab");
    EXPECT_EQ(sim_console_row_text(25), "           cd");
    expect_cursor(14, 25);
}

TEST_F(ConsoleTest, WrapOnTheLastCellScrolls)
{
    plat_gotoxy(80, 25);
    out("z");
    EXPECT_EQ(sim_console_row_text(24), std::string(79, ' ') + "z");
    expect_cursor(1, 25);
}

TEST_F(ConsoleTest, BackspaceTabAndBell)
{
    out("abc\bX\b\b\b\bY");
    EXPECT_EQ(sim_console_row_text(1), "YbX");
    expect_cursor(2, 1);

    plat_clrscr();
    plat_textcolor(4);
    out("a\tb\a");
    scr("\tc");
    EXPECT_EQ(sim_console_row_text(1), "a       b       c");
    EXPECT_EQ(attrs(1, 8, 3), "\x07\x07\x04");
    EXPECT_EQ(attrs(1, 10, 8), std::string(8, '\x04'));
    expect_cursor(18, 1);

    plat_gotoxy(79, 1);
    out("\tx");
    EXPECT_EQ(sim_console_row_text(2), "x");
}

TEST_F(ConsoleTest, CursorFollowsBothPaths)
{
    out("abc");
    scr("de");
    expect_cursor(6, 1);
    out("f\n");
    scr("gh\r\n");
    expect_cursor(1, 3);
    EXPECT_EQ(sim_console_row_text(1), "abcdef");
    EXPECT_EQ(sim_console_row_text(2), "gh");
    EXPECT_EQ(sim_console_cursor_x(), 1);
    EXPECT_EQ(sim_console_cursor_y(), 3);
}

// A caption, a spinner behind it, and " ok." written over the spinner.
TEST_F(ConsoleTest, GotoxyWritesOverWhatIsThere)
{
    out("\ndownloading firmware");
    int x = plat_wherex(), y = plat_wherey();
    EXPECT_EQ(x, 21);
    EXPECT_EQ(y, 2);
    for (const char *step : {" \\", " |", " /"}) {
        plat_gotoxy(x, y);
        out(step);
    }
    EXPECT_EQ(sim_console_row_text(2), "downloading firmware /");
    plat_gotoxy(x, y);
    out(" ok.\n");
    EXPECT_EQ(sim_console_row_text(2), "downloading firmware ok.");
    expect_cursor(1, 3);
}

TEST_F(ConsoleTest, GotoxyOffTheScreenIsIgnored)
{
    plat_gotoxy(7, 9);
    const int bad[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-1, -1}};
    for (const auto &p : bad) {
        plat_gotoxy(p[0], p[1]);
        expect_cursor(7, 9);
    }
    plat_gotoxy(80, 25);
    expect_cursor(80, 25);
}

TEST_F(ConsoleTest, ClearScreenBlanksAndHomes)
{
    plat_textcolor(12);
    scr("red\r\n");
    out("grey");
    plat_clrscr();
    for (int row = 1; row <= 25; row++) {
        EXPECT_EQ(sim_console_row_text(row), "");
        EXPECT_EQ(attrs(row, 1, 80), std::string(80, '\x07'));
    }
    expect_cursor(1, 1);
    EXPECT_EQ(sim_console_stdout(), "grey");
}

TEST_F(ConsoleTest, ResetIsPowerOn)
{
    plat_textcolor(4);
    scr("x");
    out("y");
    plat_gotoxy(5, 5);
    sim_console_set_input("word");
    SimMachineConfig config = sim_default_machine();
    sim_reset(&config);
    EXPECT_EQ(sim_console_row_text(1), "");
    EXPECT_EQ(sim_console_stdout(), "");
    EXPECT_EQ(sim_console_screen_bytes(), "");
    EXPECT_EQ(sim_console_color(), 7);
    expect_cursor(1, 1);
}

TEST_F(ConsoleTest, DumpShowsTextThenAttributes)
{
    out(std::string("A\x01", 2) + std::string(1, '\0') + "B  \n");
    plat_textcolor(138);
    scr("C");
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    sim_console_dump_screen(f);
    fclose(f);
    std::string dump(text, size);
    free(text);

    std::string expected = "A. B\nC\n" + std::string(23, '\n') + "\n";
    std::string grey_row;
    for (int i = 0; i < 80; i++)
        grey_row += "07";
    expected += grey_row + "\n";
    expected += "8A" + grey_row.substr(2) + "\n";
    for (int row = 3; row <= 25; row++)
        expected += grey_row + "\n";
    EXPECT_EQ(dump, expected);
}

// ---- the word reader -------------------------------------------------------------------

TEST_F(ConsoleTest, ReadWord)
{
    struct Word { int result; std::string text; };
    struct Case {
        std::string input;
        uint16_t size;
        std::vector<Word> words;   // then end of input, for good
    };
    const std::string nul_run(PLAT_WORD_INPUT_LIMIT, '\0');
    const Case cases[] = {
        {"", 8, {}},
        {" \t\r\n\v\f ", 8, {}},
        {"  \t\n 1\n", 8, {{1, "1"}}},
        {"two words\n", 8, {{1, "two"}, {1, "words"}}},
        {"q", 8, {{1, "q"}}},
        {"1234567", 8, {{1, "1234567"}}},
        {"12345678 next", 8, {{2, "1234567"}, {1, "next"}}},
        {"abcdefghij\trest", 4, {{2, "abc"}, {2, "res"}}},
        {"x y", 1, {{2, ""}, {2, ""}}},
        // A NUL byte would end the word for a C string: the word is kept up to
        // it and returned as one that does not fit.
        {std::string("a\0b c", 5), 8, {{2, "a"}, {1, "c"}}},
        {std::string(" \0 z", 4), 8, {{2, ""}, {1, "z"}}},
        // Ctrl-Z ends input, also in the middle of a word, and for good.
        {"1\x1a" "2", 8, {{1, "1"}}},
        {"\x1a" "2 3", 8, {}},
        // Input that never ends a word ends as the end of input does.
        {nul_run + "1 2", 8, {}},
        {std::string(PLAT_WORD_INPUT_LIMIT, ' ') + "1", 8, {}},
        {std::string(PLAT_WORD_INPUT_LIMIT - 2, ' ') + "1 2", 8, {{1, "1"}, {1, "2"}}},
    };
    for (const Case &c : cases) {
        sim_console_set_input(c.input);
        char buf[8];
        std::string shown = c.input.substr(0, 20);
        for (const Word &w : c.words) {
            memset(buf, 'Z', sizeof buf);
            EXPECT_EQ(plat_read_word(buf, c.size), w.result) << shown;
            EXPECT_EQ(std::string(buf, w.text.size() + 1), w.text + std::string(1, '\0')) << shown;
        }
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(plat_read_word(buf, c.size), 0) << shown;
        EXPECT_EQ(buf[0], '\0') << shown;
        EXPECT_EQ(plat_read_word(buf, c.size), 0) << shown;
    }
}

TEST_F(ConsoleTest, ReadWordFromADescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], " 7\n8", 4), 4);
    close(fds[1]);
    sim_console_set_input_fd(fds[0]);
    char buf[4];
    EXPECT_EQ(plat_read_word(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(plat_read_word(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "8");
    EXPECT_EQ(plat_read_word(buf, sizeof buf), 0);
    close(fds[0]);
}

// A read that fails is reported, also after part of a word, which is dropped:
// a directory fails at once; an empty pipe that is not blocking, after what it held.
TEST_F(ConsoleTest, ReadWordReportsAFailedRead)
{
    int dir = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    sim_console_set_input_fd(dir);
    char buf[4] = "ZZZ";
    EXPECT_EQ(plat_read_word(buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], '\0');
    close(dir);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    ASSERT_EQ(write(fds[1], "12", 2), 2);
    sim_console_set_input_fd(fds[0]);
    memcpy(buf, "ZZZ", 4);
    EXPECT_EQ(plat_read_word(buf, sizeof buf), -1) << "nothing more to read, and no end: EAGAIN";
    EXPECT_EQ(buf[0], '\0');
    close(fds[0]);
    close(fds[1]);
}

// ---- the real descriptors ----------------------------------------------------------------

// Everything readable now from `fd` (non-blocking).
std::string drain(int fd)
{
    std::string s;
    char buf[256];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        s.append(buf, (size_t)n);
    }
    return s;
}

struct Pipe {
    int r = -1, w = -1;
    Pipe() { EXPECT_EQ(pipe(&r), 0); }
    ~Pipe() { close(r); close(w); }
};

// A terminal of a given size; the test reads what the program shows on it.
struct Terminal {
    int master = -1, slave = -1;
    Terminal(int columns, int rows)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        struct winsize ws = {};
        ws.ws_col = (unsigned short)columns;
        ws.ws_row = (unsigned short)rows;
        EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    }
    ~Terminal() { close(slave); close(master); }
    std::string shown() { return drain(master); }
};

TEST_F(ConsoleTest, EchoOffWritesNothing)
{
    Pipe o, e;
    sim_console_set_echo_fds(o.w, e.w);
    out("plain\n");
    scr("coloured\r\n");
    EXPECT_EQ(drain(o.r), "");
    EXPECT_EQ(drain(e.r), "");
}

TEST_F(ConsoleTest, EchoToFilesIsPlain)
{
    Pipe o, e;
    sim_console_set_echo_fds(o.w, e.w);
    sim_console_set_echo(true);
    plat_clrscr();
    out("plain\n");
    plat_textcolor(138);
    scr("coloured\n\r");
    plat_gotoxy(3, 3);
    out(std::string("x\0", 2));
    EXPECT_EQ(drain(o.r), std::string("plain\nx\0", 8));
    EXPECT_EQ(drain(e.r), "coloured\n\r");
}

TEST_F(ConsoleTest, ColoursOnATerminal)
{
    Terminal t(80, 25);
    Pipe o;
    sim_console_set_echo_fds(o.w, t.slave);
    sim_console_set_echo(true);
    struct Case { uint8_t color; const char *sgr; };
    const Case cases[] = {
        {0, "\x1b[0;30m"}, {1, "\x1b[0;34m"}, {2, "\x1b[0;32m"}, {3, "\x1b[0;36m"},
        {4, "\x1b[0;31m"}, {5, "\x1b[0;35m"}, {6, "\x1b[0;33m"}, {7, "\x1b[0;37m"},
        {8, "\x1b[0;90m"}, {9, "\x1b[0;94m"}, {10, "\x1b[0;92m"}, {14, "\x1b[0;93m"},
        {15, "\x1b[0;97m"}, {132, "\x1b[0;31;5m"}, {138, "\x1b[0;92;5m"},
    };
    for (const Case &c : cases) {
        plat_textcolor(c.color);
        scr("ok");
        EXPECT_EQ(t.shown(), std::string(c.sgr) + "ok\x1b[0m") << int(c.color);
    }
    out("plain");
    EXPECT_EQ(drain(o.r), "plain");
    EXPECT_EQ(t.shown(), "");
}

// A line feed on the coloured path must not return the carriage on the terminal
// either: it goes out as an index.
TEST_F(ConsoleTest, ColouredLineEndsOnATerminal)
{
    Terminal t(80, 25);
    sim_console_set_echo_fds(t.slave, t.slave);
    sim_console_set_echo(true);
    plat_textcolor(4);
    scr("a\r\nb\n\rc");
    EXPECT_EQ(t.shown(), "\x1b[0;31ma\r\x1b" "Db\x1b" "D\rc\x1b[0m");
    out("d\n");
    EXPECT_EQ(t.shown(), "d\r\n");
}

TEST_F(ConsoleTest, ClearScreenAndGotoxyOnATerminal)
{
    Terminal t(80, 25);
    Pipe o;
    sim_console_set_echo_fds(o.w, t.slave);
    sim_console_set_echo(true);
    plat_clrscr();
    EXPECT_EQ(t.shown(), "\x1b[H\x1b[2J");
    plat_gotoxy(21, 4);
    EXPECT_EQ(t.shown(), "\x1b[4;21H");
    EXPECT_EQ(drain(o.r), "");
}

// The terminal moves by as many rows as the model's cursor, whatever each of
// them scrolled, and never off its own edges.
TEST_F(ConsoleTest, GotoxyKeepsTheTerminalInStep)
{
    struct Case {
        int columns, rows;     // the terminal
        int lines;             // lines written after clear screen
        std::string text;      // then this
        int x, y;              // gotoxy
        const char *move;
    };
    const Case cases[] = {
        {80, 25, 3, "", 5, 2, "\x1b[2;5H"},
        {100, 40, 30, "", 5, 20, "\x1b[26;5H"},   // model scrolled, terminal did not
        {80, 10, 15, "", 3, 14, "\x1b[8;3H"},     // terminal scrolled, model did not
        {80, 10, 15, "", 3, 1, "\x1b[1;3H"},      // above the terminal's top
        {40, 25, 0, "", 60, 1, "\x1b[1;40H"},     // right of a narrow terminal
        // The terminal holds its wrap after the last column; the model has wrapped.
        {80, 25, 0, std::string(80, 'w'), 1, 2, "\x1b[2;1H"},
    };
    for (const Case &c : cases) {
        Terminal t(c.columns, c.rows);
        sim_console_set_echo_fds(t.slave, t.slave);
        sim_console_set_echo(true);
        plat_clrscr();
        for (int i = 0; i < c.lines; i++)
            out("line\n");
        out(c.text);
        t.shown();
        plat_gotoxy(c.x, c.y);
        EXPECT_EQ(t.shown(), c.move) << c.rows << " rows, " << c.lines << " lines, " << c.text;
        sim_console_set_echo(false);
    }
}

// Keys typed before the question (`ahead`, unechoed), then `line` typed once
// the word reader has thrown them away: the terminal's input queue is empty.
std::thread type_after_flush(const Terminal &t, const char *ahead, const char *line)
{
    struct termios tio;
    EXPECT_EQ(tcgetattr(t.slave, &tio), 0);
    struct termios quiet = tio;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    EXPECT_EQ(tcsetattr(t.slave, TCSANOW, &quiet), 0);
    EXPECT_EQ(write(t.master, ahead, strlen(ahead)), (ssize_t)strlen(ahead));
    struct pollfd p = {t.slave, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    return std::thread([&t, tio, line] {
        int queued;
        while (ioctl(t.slave, FIONREAD, &queued) == 0 && queued > 0)
            std::this_thread::yield();
        EXPECT_EQ(tcsetattr(t.slave, TCSANOW, &tio), 0);
        EXPECT_EQ(write(t.master, line, strlen(line)), (ssize_t)strlen(line));
    });
}

// What the terminal echoes of typed input moves its cursor, and the PC screen's
// as DOS echoes a keyboard line; later moves allow for it.
TEST_F(ConsoleTest, TypedInputMovesTheTerminal)
{
    Terminal t(80, 25);
    sim_console_set_echo_fds(t.slave, t.slave);
    sim_console_set_echo(true);
    sim_console_set_input_fd(t.slave);
    plat_clrscr();
    out("Which drive ?");
    std::thread typist = type_after_flush(t, "7\n", "1\n");
    char buf[4];
    EXPECT_EQ(plat_read_word(buf, sizeof buf), 1);
    typist.join();
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(t.shown(), "\x1b[H\x1b[2JWhich drive ?1\r\n");
    EXPECT_EQ(sim_console_row_text(1), "Which drive ?1");
    expect_cursor(1, 2);
    plat_gotoxy(14, 1);
    EXPECT_EQ(t.shown(), "\x1b[1;14H");
}

// At the keyboard, keys pressed before the question never answer it, and one
// line answers one question.
TEST_F(ConsoleTest, KeyboardAnswersOnlyTheQuestionAsked)
{
    Terminal t(80, 25);
    sim_console_set_echo_fds(t.slave, t.slave);
    sim_console_set_echo(true);
    sim_console_set_input_fd(t.slave);
    std::thread typist = type_after_flush(t, "7\n", "1 0\n");
    char buf[4];
    EXPECT_EQ(plat_read_word(buf, sizeof buf), 1);
    typist.join();
    EXPECT_STREQ(buf, "1");
    int queued = -1;
    EXPECT_EQ(ioctl(t.slave, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0) << "the rest of the line would answer the next question";
}

}  // namespace
