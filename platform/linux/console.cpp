// The console of the Linux build. Standard output goes to descriptor 1 as
// written; the coloured path goes to descriptor 2, so that a redirect of
// standard output leaves it on the screen, as the PC's direct screen writes do.
// As a terminal program should, it leaves what is on the terminal alone: no
// clearing, and the cursor moves only within the current line, where the
// spinner turns. Colours go only to a terminal, and not when NO_COLOR is set;
// blinking shows as bold. The console follows the cursor over everything
// written, so that the spinner finds its place again; a file or a pipe keeps
// every turn of it.
#include "platform/linux/linux.h"
#include "platform/host/host_io.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

constexpr int TAB_STOP = 8;
constexpr uint8_t CTRL_Z = 0x1A;
constexpr int INPUT_END = HOST_INPUT_END;
constexpr int INPUT_FAILED = HOST_INPUT_FAILED;

static int cursor_x = 1, cursor_y = 1;  // column, and line since the screen was cleared
static uint8_t text_attr = 7;
static bool input_ended;
static bool input_terminal;

static bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

void linux_write(int fd, const char *text, size_t length)
{
    if (host_write_all(fd, text, length) < 0)
        _exit(128 + SIGPIPE);
}

// A terminal turns a line feed into CR LF; so does a DOS text stream.
static void track(uint8_t c)
{
    if (c == '\r') {
        cursor_x = 1;
    } else if (c == '\n') {
        cursor_x = 1;
        ++cursor_y;
    } else if (c == '\b') {
        if (cursor_x > 1)
            --cursor_x;
    } else if (c == '\t') {
        cursor_x = ((cursor_x - 1) / TAB_STOP + 1) * TAB_STOP + 1;
    } else if (c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xC0)) {
        ++cursor_x;
    }
}

static void track_all(const char *text, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        track((uint8_t)text[i]);
}

static void send_escape(const char *format, int value)
{
    char escape[16];
    int n = snprintf(escape, sizeof escape, format, value);
    linux_write(1, escape, (size_t)n);
}

// The program starts at the start of a line; what the terminal shows stays.
void plat_clrscr(void)
{
    cursor_x = cursor_y = 1;
}

int plat_wherex(void)
{
    return cursor_x;
}

int plat_wherey(void)
{
    return cursor_y;
}

// A move within the current line; to another line there is none: the output
// goes on where it is, as it does in a file.
void plat_gotoxy(int x, int y)
{
    if (x < 1 || y != cursor_y)
        return;
    if (is_terminal(1))
        send_escape("\x1b[%dG", x);
    cursor_x = x;
}

void plat_textcolor(uint8_t color)
{
    text_attr = color;
}

void plat_stdout_write(const char *text, uint16_t length)
{
    linux_write(1, text, length);
    track_all(text, length);
}

// Colour for a person at a terminal who has not asked for none.
static bool colour_wanted(void)
{
    const char *no_colour = getenv("NO_COLOR");
    return is_terminal(2) && (no_colour == nullptr || no_colour[0] == '\0');
}

void plat_screen_write(const char *text, uint16_t length)
{
    bool colour = colour_wanted();
    if (colour) {
        char escape[16];
        host_color_escape(text_attr, HOST_BLINK_AS_BOLD, escape, sizeof escape);
        linux_write(2, escape, strlen(escape));
    }
    linux_write(2, text, length);
    if (colour)
        linux_write(2, "\x1b[0m", 4);
    track_all(text, length);
}

void linux_console_end_interrupted(void)
{
    if (!is_terminal(1))
        return;
    linux_write(1, "\x1b[0m", 4);
    if (cursor_x != 1)
        linux_write(1, "\n", 1);
}

// One byte of standard input, INPUT_END or INPUT_FAILED. Byte 1Ah ends input,
// as it does for DOS, and input stays ended. What a terminal echoes moves its
// cursor.
static int input_byte(void)
{
    if (input_ended)
        return INPUT_END;
    uint8_t b;
    ssize_t n;
    while ((n = read(0, &b, 1)) < 0 && errno == EINTR)
        ;
    if (n < 0)
        return INPUT_FAILED;
    if (n == 0 || b == CTRL_Z) {
        input_ended = true;
        return INPUT_END;
    }
    if (input_terminal)
        track(b);
    return b;
}

int plat_input_is_console(void)
{
    return is_terminal(0) ? 1 : 0;
}

// At a terminal, what was typed before the question is thrown away, and one
// line answers one question.
int plat_read_word(char *buf, uint16_t size)
{
    linux_release_signals();
    input_terminal = is_terminal(0);
    if (input_terminal)
        tcflush(0, TCIFLUSH);
    bool limit_hit;
    int r = host_read_word(input_byte, input_terminal, buf, size, &limit_hit);
    if (limit_hit)
        input_ended = true;
    return r;
}
