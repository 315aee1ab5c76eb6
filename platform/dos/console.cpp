// Standard input and output through DOS handles 0 and 1 (so they can be
// redirected).
#include "dos.h"

// ---- standard output -------------------------------------------------------------------

static void dos_write(uint16_t handle, const char *data, uint16_t length)
{
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax)
                 : "a"((uint16_t)0x4000), "b"(handle), "c"(length), "d"((uint16_t)(uintptr_t)data)
                 : "memory", "cc");
    (void)ax;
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

static int read_input_char(void)
{
    if (input_ended)
        return INPUT_END;
    char c;
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"((uint16_t)0x3F00), "b"((uint16_t)0), "c"((uint16_t)1), "d"((uint16_t)(uintptr_t)&c)
                 : "memory");
    if (failed)
        return INPUT_FAILED;
    if (ax == 0 || c == CTRL_Z) {
        input_ended = true;
        return INPUT_END;
    }
    return (uint8_t)c;
}

static bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int plat_read_word(char *buf, uint16_t size)
{
    int c;
    do
        c = read_input_char();
    while (is_space(c));
    if (c == INPUT_END)
        return 0;
    if (c == INPUT_FAILED)
        return -1;
    uint16_t n = 0;
    for (; c >= 0 && !is_space(c); c = read_input_char())
        if (n + 1 < size)
            buf[n++] = (char)c;
    buf[n] = 0;
    return 1;
}
