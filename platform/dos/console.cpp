// The text console: the screen through the BIOS, standard input and output
// through DOS handles 0 and 1 (so they can be redirected).
#include "dos.h"

constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;
constexpr uint16_t BIOS_DATA = 0x40;
constexpr uint16_t BIOS_ROWS_LESS_ONE = 0x84;  // EGA and later; 0 before

static uint8_t text_attribute = NORMAL_ATTRIBUTE;

struct video_regs {
    uint16_t ax, bx, cx, dx;
};

// INT 10h. Some BIOSes change BP, SI and DI in it.
static void bios_video(video_regs &r)
{
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "esi", "edi", "memory", "cc");
}

struct screen {
    uint8_t columns, rows, page;
};

static screen current_screen(void)
{
    video_regs r = {0x0F00, 0, 0, 0};
    bios_video(r);
    screen s;
    s.columns = (uint8_t)(r.ax >> 8);
    s.page = (uint8_t)(r.bx >> 8);
    uint8_t last_row = far_peekb(BIOS_DATA, BIOS_ROWS_LESS_ONE);
    s.rows = (uint8_t)((last_row ? last_row : 24) + 1);
    return s;
}

// Row and column from 0.
static void set_cursor(const screen &s, uint8_t row, uint8_t column)
{
    video_regs r = {0x0200, (uint16_t)(s.page << 8), 0, (uint16_t)(row << 8 | column)};
    bios_video(r);
}

static uint16_t get_cursor(const screen &s)
{
    video_regs r = {0x0300, (uint16_t)(s.page << 8), 0, 0};
    bios_video(r);
    return r.dx;
}

// Scrolls the whole screen up by `lines`, blank lines in the normal attribute
// (0 clears it).
static void scroll_up(const screen &s, uint8_t lines)
{
    video_regs r = {(uint16_t)(0x0600 | lines), (uint16_t)(NORMAL_ATTRIBUTE << 8), 0,
                    (uint16_t)((s.rows - 1) << 8 | (s.columns - 1))};
    bios_video(r);
}

void plat_clrscr(void)
{
    screen s = current_screen();
    scroll_up(s, 0);
    set_cursor(s, 0, 0);
}

int plat_wherex(void)
{
    return (get_cursor(current_screen()) & 0xFF) + 1;
}

int plat_wherey(void)
{
    return (get_cursor(current_screen()) >> 8) + 1;
}

void plat_gotoxy(int x, int y)
{
    set_cursor(current_screen(), (uint8_t)(y - 1), (uint8_t)(x - 1));
}

void plat_textcolor(uint8_t color)
{
    text_attribute = color;
}

// ---- standard output -------------------------------------------------------------------

static void dos_write(uint16_t handle, const char *data, uint16_t length)
{
    dos_regs r = dos_request(0x4000);
    r.bx = handle;
    r.cx = length;
    r.dx = dos_pointer(data);
    dos_call(r);
}

// A text stream: each line end goes out as CR LF. Written at once, unbuffered.
void plat_stdout_write(const char *text, uint16_t length)
{
    char chunk[64];
    uint16_t used = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (used + 2u > sizeof chunk) {
            dos_write(1, chunk, used);
            used = 0;
        }
        if (text[i] == '\n')
            chunk[used++] = '\r';
        chunk[used++] = text[i];
    }
    if (used)
        dos_write(1, chunk, used);
}

// ---- the coloured path: straight to the screen ---------------------------------------

// Each character in the current attribute at the cursor (INT 10h/09h draws
// every code as a glyph); only CR and LF move the cursor themselves. A line
// end on the bottom row scrolls the screen.
void plat_screen_write(const char *text, uint16_t length)
{
    screen s = current_screen();
    uint16_t at = get_cursor(s);
    uint8_t row = (uint8_t)(at >> 8), column = (uint8_t)at;
    for (uint16_t i = 0; i < length; ++i) {
        char c = text[i];
        bool next_line = false;
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            next_line = true;
        } else {
            set_cursor(s, row, column);
            video_regs r = {(uint16_t)(0x0900 | (uint8_t)c), (uint16_t)(s.page << 8 | text_attribute), 1, 0};
            bios_video(r);
            if (++column == s.columns) {
                column = 0;
                next_line = true;
            }
        }
        if (next_line) {
            if (row + 1 == s.rows)
                scroll_up(s, 1);
            else
                ++row;
        }
    }
    set_cursor(s, row, column);
}

// ---- standard input ------------------------------------------------------------------

constexpr int INPUT_END = -1;
constexpr int INPUT_FAILED = -2;
constexpr char CTRL_Z = 0x1A;

// Input ends at the end of the file or at Ctrl-Z, as in a DOS text file, and
// stays ended.
static bool input_ended;

static bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Stores the word's characters that fit, counts the others.
struct word_store {
    char *buf;
    uint16_t size, stored;
    bool overlong;

    void add(char c)
    {
        if (stored + 1u < size)
            buf[stored++] = c;
        else
            overlong = true;
    }

    int finish(int result)
    {
        if (size > 0)
            buf[result > 0 ? stored : 0] = 0;
        return result > 0 && overlong ? 2 : result;
    }
};

// ---- redirected: a file or a device other than the console, byte by byte -------------

static int read_input_char(void)
{
    if (input_ended)
        return INPUT_END;
    char c;
    dos_regs r = dos_request(0x3F00);
    r.cx = 1;
    r.dx = dos_pointer(&c);
    if (dos_call(r))
        return INPUT_FAILED;
    if (r.ax == 0 || c == CTRL_Z) {
        input_ended = true;
        return INPUT_END;
    }
    return (uint8_t)c;
}

// Every byte read counts against the limit, white space too: input that never
// ends a word ends as the end of the file does.
static int read_word_redirected(word_store &w)
{
    int c = INPUT_END;
    for (uint16_t n = 0;; ++n) {
        if (n == PLAT_WORD_INPUT_LIMIT) {
            input_ended = true;
            return 0;
        }
        c = read_input_char();
        if (c < 0)
            break;
        if (!is_space(c))
            w.add((char)c);
        else if (w.stored > 0 || w.overlong)
            break;
    }
    if (c == INPUT_FAILED)
        return -1;
    return w.stored > 0 || w.overlong ? 1 : 0;
}

// ---- the keyboard: DOS's buffered line input ---------------------------------------------

constexpr uint8_t LINE_MAX = 128;  // characters DOS takes, the Enter included

struct line_buffer {
    uint8_t max, length;
    char text[LINE_MAX];
};

static bool input_is_console(void)
{
    dos_regs r = dos_request(0x4400);  // IOCTL: device information of handle 0
    if (dos_call(r))
        return false;
    return (r.dx & 0x81) == 0x81;      // a device, and the console's input
}

// INT 21h/0Ch first empties the type-ahead, then runs function 0Ah: the line
// is typed with DOS's echo and editing, Enter ends it. DOS echoes the Enter as
// a carriage return only; the line feed follows it here.
static void read_line(line_buffer &line, bool flush)
{
    line.max = LINE_MAX;
    line.length = 0;
    dos_regs r = dos_request(flush ? 0x0C0A : 0x0A00);
    r.dx = dos_pointer(&line);
    dos_call(r);
    r = dos_request(0x0200);
    r.dx = '\n';
    dos_call(r);
}

// The first word of the next line typed; lines without one are passed over.
// Ctrl-Z ends input, after the word it cuts off.
static int read_word_keyboard(word_store &w)
{
    line_buffer line;
    for (bool flush = true;; flush = false) {
        read_line(line, flush);
        uint8_t i = 0;
        while (i < line.length && is_space(line.text[i]))
            ++i;
        if (i < line.length && line.text[i] == CTRL_Z) {
            input_ended = true;
            return 0;
        }
        if (i == line.length)
            continue;
        for (; i < line.length && !is_space(line.text[i]) && line.text[i] != CTRL_Z; ++i)
            w.add(line.text[i]);
        input_ended = i < line.length && line.text[i] == CTRL_Z;
        return 1;
    }
}

int plat_read_word(char *buf, uint16_t size)
{
    word_store w = {buf, size, 0, false};
    if (input_ended)
        return w.finish(0);
    return w.finish(input_is_console() ? read_word_keyboard(w) : read_word_redirected(w));
}
