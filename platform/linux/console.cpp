// The console of the Linux build. Standard output goes to descriptor 1 as
// written; standard error and the coloured path go to descriptor 2, where the
// run's course and its verdict are, so that a redirect of standard output
// leaves them on the screen. It is the OS builds' line console (host_io.h):
// nothing cleared, the cursor moved only within the current line, colours and
// moves only on a terminal and not with TERM=dumb (colours not with NO_COLOR
// either), blinking shown as bold.
#include "platform/linux/linux.h"
#include "platform/host/host_io.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

constexpr uint8_t CTRL_Z = 0x1A;
constexpr int INPUT_END = HOST_INPUT_END;
constexpr int INPUT_FAILED = HOST_INPUT_FAILED;

static uint8_t text_attr = 7;
static bool input_ended;
static bool input_terminal;
static bool stdout_gone;

static bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

void linux_write(int fd, const char *text, size_t length)
{
    if (host_write_all(fd, text, length) < 0 && !linux_signals_held())
        _exit(128 + SIGPIPE);
}

static void send_escape(const char *format, int value)
{
    char escape[16];
    int n = snprintf(escape, sizeof escape, format, value);
    linux_write(2, escape, (size_t)n);
}

// A move within the current line; to another line there is none: the output
// goes on where it is, as it does in a file.
void plat_gotoxy(int x, int y)
{
    if (host_cursor_move(&host_line_cursor, x, y) && host_moves_wanted(is_terminal(2)))
        send_escape("\x1b[%dG", x);
}

void plat_textcolor(uint8_t color)
{
    text_attr = color;
}

// Once standard output's reader has gone during the banks or the flash write,
// what was for it goes to standard error, so that the verdict is still seen.
void plat_stdout_write(const char *text, uint16_t length)
{
    if (!stdout_gone && host_write_all(1, text, length) < 0) {
        if (!linux_signals_held())
            _exit(128 + SIGPIPE);
        stdout_gone = true;
    }
    if (stdout_gone)
        linux_write(2, text, length);
    host_cursor_track(&host_line_cursor, text, length);
}

void plat_stderr_write(const char *text, uint16_t length)
{
    linux_write(2, text, length);
    host_cursor_track(&host_line_cursor, text, length);
}

int plat_progress_live(void)
{
    return host_moves_wanted(is_terminal(2)) ? 1 : 0;
}

// The terminal's title is the user's: the progress stays on its line.
void plat_progress_shown(const char *)
{
}

void plat_screen_write(const char *text, uint16_t length)
{
    bool colour = host_colour_wanted(is_terminal(2));
    if (colour) {
        char escape[16];
        host_color_escape(text_attr, HOST_BLINK_AS_BOLD, escape, sizeof escape);
        linux_write(2, escape, strlen(escape));
    }
    linux_write(2, text, length);
    if (colour)
        linux_write(2, "\x1b[0m", 4);
    host_cursor_track(&host_line_cursor, text, length);
}

void linux_console_end_interrupted(void)
{
    if (!host_moves_wanted(is_terminal(2)))
        return;
    linux_write(2, "\x1b[0m", 4);
    if (host_line_cursor.x != 1)
        linux_write(2, "\n", 1);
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
        host_cursor_track(&host_line_cursor, (const char *)&b, 1);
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
