// Standard input and output through DOS handles 0 and 1 (so they can be
// redirected).
#include "dos.h"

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

    // A NUL byte would end the word for its reader: the word is then taken as
    // one that does not fit, as a word too long is.
    void add(char c)
    {
        if (c != 0 && !overlong && stored + 1u < size)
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

int plat_input_is_console(void)
{
    return input_is_console() ? 1 : 0;
}
