// The console of the Windows build. Standard output goes to the standard
// output handle as written; standard error and the coloured path go to the
// standard error handle, where the run's course and its verdict are, so that a
// redirect of standard output leaves them on the screen. A line end goes to a
// console as CR LF and to a file or a pipe as LF, as a script on either OS
// reads it. It is the OS builds' line console (host_io.h): nothing cleared, the
// cursor moved only within the current line, colours and moves only on a
// console and not with TERM=dumb (colours not with NO_COLOR either). Colours
// and cursor moves go through the console API.
#include "platform/windows/win.h"
#include "platform/host/host_io.h"

#include <stdio.h>
#include <windows.h>

constexpr uint8_t CTRL_Z = 0x1A;
// The PC attribute's colour bits are the console's: blue, green, red and
// intensity in the low nibble. The console API has no blinking: a blinking
// colour shows bright, as bold does.
constexpr uint8_t CONSOLE_COLOUR_MASK = 0x0F;

static uint8_t text_attr = 7;
static bool input_ended;
static bool input_console;
static bool own_attr_known;
static WORD own_attr;                    // the console's colours as the program found them

static bool is_console(HANDLE h)
{
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

int plat_input_is_console(void)
{
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

// Writes all of `text`; a reader that has gone away drops the rest: the
// upgrade goes on to its verdict.
static void write_bytes(HANDLE h, const char *text, DWORD length)
{
    while (length > 0) {
        DWORD n;
        if (!WriteFile(h, text, length, &n, nullptr) || n == 0)
            return;
        text += n;
        length -= n;
    }
}

// A console is written in UTF-16, so that a name in any script shows as it
// is whatever the console's code page. The formatter hands its text over in
// small pieces: a character cut at the end of one waits for its rest.
struct Pending {
    HANDLE h;
    char bytes[4];
    size_t count;
};
static Pending pending[2];

constexpr size_t CONSOLE_PIECE = 256;

static void write_console(HANDLE h, const char *text, size_t length)
{
    Pending *p = &pending[h == GetStdHandle(STD_ERROR_HANDLE)];
    if (p->h != h)
        *p = {h, {}, 0};
    while (length > 0) {
        char piece[CONSOLE_PIECE];
        memcpy(piece, p->bytes, p->count);
        size_t take = length < CONSOLE_PIECE - p->count ? length : CONSOLE_PIECE - p->count;
        memcpy(piece + p->count, text, take);
        size_t n = p->count + take;
        text += take;
        length -= take;
        size_t whole = host_utf8_whole(piece, n);
        p->count = n - whole;
        memcpy(p->bytes, piece + whole, p->count);
        wchar_t wide[CONSOLE_PIECE];
        int units = whole > 0 ? MultiByteToWideChar(CP_UTF8, 0, piece, (int)whole, wide, CONSOLE_PIECE) : 0;
        DWORD written;
        if (units > 0)
            WriteConsoleW(h, wide, (DWORD)units, &written, nullptr);
    }
}

static void write_all(HANDLE h, const char *text, DWORD length)
{
    if (is_console(h))
        write_console(h, text, length);
    else
        write_bytes(h, text, length);
}

static void write_lines(HANDLE h, const char *text, uint16_t length)
{
    if (!is_console(h)) {
        write_all(h, text, length);
        return;
    }
    uint16_t start = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            write_all(h, text + start, i - start);
            write_all(h, "\r\n", 2);
            start = (uint16_t)(i + 1);
        }
    }
    write_all(h, text + start, length - start);
}

// A move within the current line; to another line there is none: the output
// goes on where it is, as it does in a file.
void plat_gotoxy(int x, int y)
{
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (!host_cursor_move(&host_line_cursor, x, y) || !host_moves_wanted(is_console(out)))
        return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        COORD to = {(SHORT)(x - 1), info.dwCursorPosition.Y};
        SetConsoleCursorPosition(out, to);
    }
}

void plat_textcolor(uint8_t color)
{
    text_attr = color;
}

void plat_stdout_write(const char *text, uint16_t length)
{
    write_lines(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
    host_cursor_track(&host_line_cursor, text, length);
}

void plat_stderr_write(const char *text, uint16_t length)
{
    write_lines(GetStdHandle(STD_ERROR_HANDLE), text, length);
    host_cursor_track(&host_line_cursor, text, length);
}

int plat_progress_live(void)
{
    return host_moves_wanted(is_console(GetStdHandle(STD_ERROR_HANDLE))) ? 1 : 0;
}

// The console window's title shows the progress, so that the taskbar does;
// the window's own title comes back when the progress ends.
constexpr DWORD TITLE_SIZE = 512;
static char own_title[TITLE_SIZE];
static bool title_changed;

void plat_progress_shown(const char *text)
{
    if (text[0] == '\0') {
        if (title_changed)
            SetConsoleTitleA(own_title);
        title_changed = false;
        return;
    }
    if (!title_changed && GetConsoleTitleA(own_title, TITLE_SIZE) == 0)
        return;
    char title[TITLE_SIZE];
    snprintf(title, sizeof title, "rwflash: %s", text);
    title_changed = SetConsoleTitleA(title) != 0 || title_changed;
}

void plat_screen_write(const char *text, uint16_t length)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    bool colour = host_colour_wanted(GetConsoleScreenBufferInfo(err, &info) != 0);
    if (colour) {
        if (!own_attr_known) {
            own_attr = info.wAttributes;
            own_attr_known = true;
        }
        SetConsoleTextAttribute(err, text_attr & CONSOLE_COLOUR_MASK);
    }
    write_lines(err, text, length);
    if (colour)
        SetConsoleTextAttribute(err, own_attr);
    host_cursor_track(&host_line_cursor, text, length);
}

// The run ends with its last line closed, in a file as on a console. A line
// left open is the run's course (a prompt, the spinner): standard error's.
static void close_line(void)
{
    if (host_line_cursor.x != 1)
        plat_stderr_write("\n", 1);
}

constexpr char KEY_QUESTION[] = "Press a key to close this window.";

// Waits for a key pressed (not one let go, nor a mouse move).
static void wait_for_key(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record;
        DWORD n;
        if (!ReadConsoleInputW(in, &record, 1, &n))
            return;
        if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

void win_console_end(void)
{
    close_line();
    DWORD processes[2];
    DWORD count = GetConsoleProcessList(processes, 2);
    if (!host_key_before_closing(count, plat_input_is_console(), is_console(GetStdHandle(STD_OUTPUT_HANDLE)),
                                 is_console(GetStdHandle(STD_ERROR_HANDLE))))
        return;
    plat_stderr_write(KEY_QUESTION, sizeof KEY_QUESTION - 1);
    wait_for_key();
    close_line();
}

void win_console_end_interrupted(void)
{
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(out) && own_attr_known)
        SetConsoleTextAttribute(out, own_attr);
    close_line();
}

// One byte of standard input or HOST_INPUT_END. Byte 1Ah
// ends input, as it does for DOS, and input stays ended; so does the end of a
// pipe. What the console echoes moves its cursor.
static int input_byte(void)
{
    if (input_ended)
        return HOST_INPUT_END;
    uint8_t b;
    DWORD n;
    // Input that cannot be read has ended, as a pipe whose writer is gone
    // has: standard input closed or never given (its handle then names
    // nothing, or whatever the process opened in its place), or not open for
    // reading. It says nothing about the firmware file.
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &b, 1, &n, nullptr))
        n = 0;
    if (n == 0 || b == CTRL_Z) {
        input_ended = true;
        return HOST_INPUT_END;
    }
    if (input_console)
        host_cursor_track(&host_line_cursor, (const char *)&b, 1);
    return b;
}

// At a console, what was typed before the question is thrown away, and one
// line answers one question.
int plat_read_word(char *buf, uint16_t size)
{
    win_release_interrupts();
    input_console = plat_input_is_console();
    if (input_console)
        FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    bool limit_hit;
    int r = host_read_word(input_byte, input_console, buf, size, &limit_hit);
    if (limit_hit)
        input_ended = true;
    return r;
}
