// The simulated PC's text console: a model of the 80x25 text screen written by
// both output paths, capture of everything written, standard input for the
// word reader, and, with echo on, the real terminal kept in step with the model.
#include "platform/sim/console_sim.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host_io.h"
#include "platform/sim/sim.h"

constexpr uint8_t ATTR_NORMAL = 0x07;      // light grey on black
constexpr uint8_t ATTR_COLOR_MASK = 0x8F;  // blink and foreground; the background stays black
constexpr int TAB_STOP = 8;

// ---- the screen model --------------------------------------------------------------
static uint8_t screen_char[SIM_SCREEN_ROWS][SIM_SCREEN_COLUMNS];
static uint8_t screen_attr[SIM_SCREEN_ROWS][SIM_SCREEN_COLUMNS];
static int cursor_x, cursor_y;             // 0-based
static uint8_t text_attr;
static std::string stdout_bytes, screen_bytes;
// Everything bound for descriptor 2, the coloured path and standard error, in order.
static std::string error_bytes;
// Standard error taken for a console that takes cursor moves (the OS builds'
// spinner and bank line), and what the progress showed, in order.
static bool progress_live;
static std::vector<std::string> progress_shown;

// ---- standard input --------------------------------------------------------------
constexpr int INPUT_END = HOST_INPUT_END;
constexpr int INPUT_FAILED = HOST_INPUT_FAILED;
static bool input_from_text;
static std::string input_text;
static size_t input_pos;
static int input_fd = 0;
static bool input_ended;

// ---- the host side ---------------------------------------------------------------
static bool echo_on;
static int out_fd = 1, scr_fd = 2;

// The terminal as far as our output moved it: 1-based cursor, size, and the
// pending wrap a terminal keeps after writing into its last column.
static bool out_tty, scr_tty, input_tty, term_onlcr;
static int term_w = SIM_SCREEN_COLUMNS, term_h = SIM_SCREEN_ROWS;
static int term_x = 1, term_y = 1;
static bool term_wrap;

static void model_blank_row(int row)
{
    memset(screen_char[row], ' ', SIM_SCREEN_COLUMNS);
    memset(screen_attr[row], ATTR_NORMAL, SIM_SCREEN_COLUMNS);
}

static void model_clear(void)
{
    for (int row = 0; row < SIM_SCREEN_ROWS; row++)
        model_blank_row(row);
    cursor_x = cursor_y = 0;
}

static void model_line_feed(void)
{
    if (cursor_y < SIM_SCREEN_ROWS - 1) {
        cursor_y++;
        return;
    }
    memmove(screen_char[0], screen_char[1], sizeof screen_char - sizeof screen_char[0]);
    memmove(screen_attr[0], screen_attr[1], sizeof screen_attr - sizeof screen_attr[0]);
    model_blank_row(SIM_SCREEN_ROWS - 1);
}

static void model_glyph(uint8_t c, uint8_t attr)
{
    screen_char[cursor_y][cursor_x] = c;
    screen_attr[cursor_y][cursor_x] = attr;
    if (++cursor_x == SIM_SCREEN_COLUMNS) {
        cursor_x = 0;
        model_line_feed();
    }
}

// `text_stream`: standard output, where a line feed also returns the carriage.
static void model_write(uint8_t c, uint8_t attr, bool text_stream)
{
    switch (c) {
    case '\r':
        cursor_x = 0;
        break;
    case '\n':
        if (text_stream)
            cursor_x = 0;
        model_line_feed();
        break;
    case '\b':
        if (cursor_x > 0)
            cursor_x--;
        break;
    case '\t':
        do {
            model_glyph(' ', attr);
        } while (cursor_x % TAB_STOP != 0);
        break;
    case '\a':
        break;
    default:
        model_glyph(c, attr);
        break;
    }
}

// ---- the terminal ------------------------------------------------------------------

// Where cursor moves and clear screen go: the screen if it is a terminal, else
// standard output if that is one; -1 when neither is.
static int term_fd(void)
{
    if (scr_tty)
        return scr_fd;
    if (out_tty)
        return out_fd;
    return -1;
}

static void term_read_size(void)
{
    struct winsize ws;
    int fd = term_fd();
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        term_w = ws.ws_col;
        term_h = ws.ws_row;
    } else {
        term_w = SIM_SCREEN_COLUMNS;
        term_h = SIM_SCREEN_ROWS;
    }
    if (term_x > term_w)
        term_x = term_w;
    if (term_y > term_h)
        term_y = term_h;
}

// Looks at what the descriptors are now; the terminal's cursor is taken to be
// where the model's is.
static void term_probe(void)
{
    out_tty = echo_on && isatty(out_fd);
    scr_tty = echo_on && isatty(scr_fd);
    input_tty = echo_on && !input_from_text && isatty(input_fd);
    struct termios tio;
    int fd = term_fd();
    term_onlcr = fd < 0 || tcgetattr(fd, &tio) != 0 ||
                 ((tio.c_oflag & OPOST) && (tio.c_oflag & ONLCR));
    term_x = cursor_x + 1;
    term_y = cursor_y + 1;
    term_wrap = false;
    term_read_size();
}

static void term_line_feed(void)
{
    if (term_y < term_h)
        term_y++;
}

// Follows one byte that reached the terminal as written.
static void term_track(uint8_t c)
{
    switch (c) {
    case '\r':
        term_x = 1;
        term_wrap = false;
        break;
    case '\n':
        if (term_onlcr)
            term_x = 1;
        term_wrap = false;
        term_line_feed();
        break;
    case '\b':
        term_wrap = false;
        if (term_x > 1)
            term_x--;
        break;
    case '\t':
        term_wrap = false;
        term_x = ((term_x - 1) / TAB_STOP + 1) * TAB_STOP + 1;
        if (term_x > term_w)
            term_x = term_w;
        break;
    default:
        // Other control bytes do not move the cursor, nor do UTF-8 continuation bytes.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xC0))
            break;
        if (term_wrap) {
            term_x = 1;
            term_line_feed();
            term_wrap = false;
        }
        if (term_x < term_w)
            term_x++;
        else
            term_wrap = true;
        break;
    }
}

// Whoever read the output has gone (| head): the run ends quietly.
static void host_write(int fd, const char *text, size_t length)
{
    if (host_write_all(fd, text, length) < 0)
        sim_request_stop(128 + SIGPIPE);
}

// ---- platform.h ------------------------------------------------------------------

void plat_clrscr(void)
{
    sim_cpu_step();
    model_clear();
    int fd = term_fd();
    if (fd >= 0) {
        host_write(fd, "\x1b[H\x1b[2J", 7);
        term_read_size();
        term_x = term_y = 1;
        term_wrap = false;
    }
}

int plat_wherex(void)
{
    sim_cpu_step();
    return cursor_x + 1;
}

int plat_wherey(void)
{
    sim_cpu_step();
    return cursor_y + 1;
}

// A position off the screen is ignored, as the PC's console library does. The
// terminal moves by as many rows as the model's cursor does, so that both stay
// in step when the terminal is taller than 25 rows or has scrolled differently.
void plat_gotoxy(int x, int y)
{
    sim_cpu_step();
    if (x < 1 || x > SIM_SCREEN_COLUMNS || y < 1 || y > SIM_SCREEN_ROWS)
        return;
    int fd = term_fd();
    if (fd >= 0) {
        term_read_size();
        int row = term_y + (term_wrap ? 1 : 0) + (y - 1 - cursor_y);
        if (row < 1)
            row = 1;
        if (row > term_h)
            row = term_h;
        int column = x < term_w ? x : term_w;
        std::string move = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
        host_write(fd, move.data(), move.size());
        term_x = column;
        term_y = row;
        term_wrap = false;
    }
    cursor_x = x - 1;
    cursor_y = y - 1;
}

void plat_textcolor(uint8_t color)
{
    sim_cpu_step();
    text_attr = color & ATTR_COLOR_MASK;
}

void plat_stdout_write(const char *text, uint16_t length)
{
    sim_cpu_step();
    stdout_bytes.append(text, length);
    for (uint16_t i = 0; i < length; i++)
        model_write((uint8_t)text[i], ATTR_NORMAL, true);
    if (!echo_on)
        return;
    host_write(out_fd, text, length);
    if (out_tty)
        for (uint16_t i = 0; i < length; i++)
            term_track((uint8_t)text[i]);
}

// Standard error shows on the PC screen as standard output does.
void plat_stderr_write(const char *text, uint16_t length)
{
    sim_cpu_step();
    error_bytes.append(text, length);
    for (uint16_t i = 0; i < length; i++)
        model_write((uint8_t)text[i], ATTR_NORMAL, true);
    if (!echo_on)
        return;
    host_write(scr_fd, text, length);
    if (scr_tty)
        for (uint16_t i = 0; i < length; i++)
            term_track((uint8_t)text[i]);
}

int plat_progress_live(void)
{
    return progress_live ? 1 : 0;
}

void plat_progress_shown(const char *text)
{
    progress_shown.push_back(text);
}

// On a terminal a line feed goes out as an index (ESC D): down one row, same
// column, as on the PC; the terminal's own output processing would add a
// carriage return to a plain one.
void plat_screen_write(const char *text, uint16_t length)
{
    sim_cpu_step();
    screen_bytes.append(text, length);
    error_bytes.append(text, length);
    for (uint16_t i = 0; i < length; i++)
        model_write((uint8_t)text[i], text_attr, false);
    if (!echo_on)
        return;
    if (!scr_tty) {
        host_write(scr_fd, text, length);
        return;
    }
    char escape[16];
    host_color_escape(text_attr, HOST_BLINK, escape, sizeof escape);
    std::string out = escape;
    for (uint16_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)text[i];
        if (c == '\n') {
            out += "\x1b" "D";
            term_wrap = false;
            term_line_feed();
        } else {
            out += (char)c;
            term_track(c);
        }
    }
    out += "\x1b[0m";
    host_write(scr_fd, out.data(), out.size());
}

constexpr uint8_t CTRL_Z = 0x1A;

// One byte of standard input, INPUT_END or INPUT_FAILED. Byte 1Ah ends input, as
// it does for DOS, and input stays ended. A terminal echoes what it hands over:
// its cursor moves, and so does the PC screen's, as DOS echoes a keyboard line.
static int input_byte(void)
{
    if (input_ended)
        return INPUT_END;
    int c;
    if (input_from_text) {
        c = input_pos < input_text.size() ? (uint8_t)input_text[input_pos++] : INPUT_END;
    } else {
        uint8_t b;
        ssize_t n;
        // A signal that ends the run takes effect here, at a platform call.
        while ((n = read(input_fd, &b, 1)) < 0 && errno == EINTR)
            sim_cpu_step();
        if (n < 0)
            return INPUT_FAILED;
        c = n == 0 ? INPUT_END : b;
    }
    if (c == INPUT_END || c == CTRL_Z) {
        input_ended = true;
        return INPUT_END;
    }
    if (input_tty) {
        model_write((uint8_t)c, ATTR_NORMAL, true);
        if (term_fd() >= 0)
            term_track((uint8_t)c);
    }
    return c;
}

int plat_input_is_console(void)
{
    return input_tty ? 1 : 0;
}

// At a terminal, what was typed before the question is thrown away, and one
// line answers one question.
int plat_read_word(char *buf, uint16_t size)
{
    sim_cpu_step();
    if (input_tty)
        tcflush(input_fd, TCIFLUSH);
    bool limit_hit;
    int r = host_read_word(input_byte, input_tty, buf, size, &limit_hit);
    if (limit_hit)
        input_ended = true;
    // The wait for a person is no lag for the paced clock to make up.
    sim_pace_restart();
    return r;
}

void sim_console_end_interrupted(void)
{
    int fd = term_fd();
    if (fd < 0)
        return;
    host_write(fd, "\x1b[0m", 4);
    if (term_x != 1)
        host_write(fd, "\r\n", 2);
}

// ---- test access -----------------------------------------------------------------

void sim_console_reset(void)
{
    model_clear();
    text_attr = ATTR_NORMAL;
    stdout_bytes.clear();
    screen_bytes.clear();
    error_bytes.clear();
    progress_shown.clear();
    input_from_text = false;
    input_text.clear();
    input_pos = 0;
    input_fd = 0;
    input_ended = false;
    term_probe();
}

void sim_console_set_echo(bool on)
{
    echo_on = on;
    term_probe();
}

void sim_console_set_echo_fds(int stdout_fd, int screen_fd)
{
    out_fd = stdout_fd;
    scr_fd = screen_fd;
    term_probe();
}

void sim_console_set_input(const std::string &text)
{
    input_from_text = true;
    input_text = text;
    input_pos = 0;
    input_ended = false;
    input_tty = false;
}

void sim_console_set_input_fd(int fd)
{
    input_from_text = false;
    input_fd = fd;
    input_ended = false;
    input_tty = echo_on && isatty(fd);
}

static bool on_screen(int column, int row)
{
    return column >= 1 && column <= SIM_SCREEN_COLUMNS && row >= 1 && row <= SIM_SCREEN_ROWS;
}

std::string sim_console_row_text(int row)
{
    if (!on_screen(1, row))
        return std::string();
    std::string text((const char *)screen_char[row - 1], SIM_SCREEN_COLUMNS);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

uint8_t sim_console_char(int column, int row)
{
    return on_screen(column, row) ? screen_char[row - 1][column - 1] : 0;
}

uint8_t sim_console_attr(int column, int row)
{
    return on_screen(column, row) ? screen_attr[row - 1][column - 1] : 0;
}

int sim_console_cursor_x(void)
{
    return cursor_x + 1;
}

int sim_console_cursor_y(void)
{
    return cursor_y + 1;
}

uint8_t sim_console_color(void)
{
    return text_attr;
}

const std::string &sim_console_stdout(void)
{
    return stdout_bytes;
}

const std::string &sim_console_screen_bytes(void)
{
    return screen_bytes;
}

const std::string &sim_console_stderr(void)
{
    return error_bytes;
}

void sim_console_set_progress_live(bool on)
{
    progress_live = on;
}

const std::vector<std::string> &sim_console_progress_shown(void)
{
    return progress_shown;
}

void sim_console_dump_screen(FILE *out)
{
    for (int row = 1; row <= SIM_SCREEN_ROWS; row++) {
        std::string text = sim_console_row_text(row);
        for (char &c : text) {
            uint8_t b = (uint8_t)c;
            if (b == 0)
                c = ' ';
            else if (b < 0x20 || b == 0x7F)
                c = '.';
        }
        fwrite(text.data(), 1, text.size(), out);
        fputc('\n', out);
    }
    fputc('\n', out);
    for (int row = 0; row < SIM_SCREEN_ROWS; row++) {
        for (int column = 0; column < SIM_SCREEN_COLUMNS; column++)
            fprintf(out, "%02X", screen_attr[row][column]);
        fputc('\n', out);
    }
}
