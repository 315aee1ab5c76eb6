// Standard output and input on a bare BIOS: output through the BIOS teletype
// (as DOS writes to the console), input from the BIOS keyboard as a line with
// echo and Backspace. And the restart that ends every run.
#include "boot.h"

constexpr uint16_t BIOS_RESET_FLAG = 0x72;
constexpr uint16_t WARM_START = 0x1234;
constexpr uint16_t KBC_STATUS = 0x64;
constexpr uint8_t KBC_INPUT_FULL = 0x02;
constexpr uint8_t KBC_PULSE_RESET = 0xFE;
constexpr char BACKSPACE = 0x08;
constexpr char CTRL_Z = 0x1A;

// A text stream: each line end goes out as CR LF, at once.
void plat_stdout_write(const char *text, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i) {
        if (text[i] == '\n')
            bios_teletype('\r');
        bios_teletype(text[i]);
    }
}

void boot_say(const char *text)
{
    plat_stdout_write(text, (uint16_t)strlen(text));
}

// ---- the keyboard ----------------------------------------------------------------------

static void discard_typed_keys(void)
{
    while (bios_key_waiting())
        bios_read_key();
}

constexpr uint16_t LINE_SIZE = 128;

// One line typed with echo; Backspace takes back the last character, Enter
// ends it. Ctrl-Z is kept (shown as ^Z) and ends the input there.
static uint16_t read_line(char *line)
{
    uint16_t n = 0;
    for (;;) {
        char c = (char)bios_read_key();
        if (c == '\r') {
            bios_teletype('\r');
            bios_teletype('\n');
            return n;
        }
        if (c == BACKSPACE) {
            if (n > 0) {
                bool caret = line[--n] == CTRL_Z;
                for (uint8_t k = 0; k < (caret ? 2 : 1); ++k) {
                    bios_teletype(BACKSPACE);
                    bios_teletype(' ');
                    bios_teletype(BACKSPACE);
                }
            }
            continue;
        }
        if ((c < ' ' && c != CTRL_Z) || (uint8_t)c >= 0x7F || n + 1 >= LINE_SIZE)
            continue;
        line[n++] = c;
        if (c == CTRL_Z) {
            bios_teletype('^');
            bios_teletype('Z');
        } else {
            bios_teletype(c);
        }
    }
}

static bool input_ended;

// Without DOS nothing can redirect the input: it is always the keyboard.
int plat_input_is_console(void)
{
    return 1;
}

int plat_read_word(char *buf, uint16_t size)
{
    discard_typed_keys();
    while (!input_ended) {
        char line[LINE_SIZE];
        uint16_t length = read_line(line);
        uint16_t i = 0;
        while (i < length && line[i] == ' ')
            ++i;
        uint16_t start = i;
        while (i < length && line[i] != ' ' && line[i] != CTRL_Z)
            ++i;
        if (memchr(line, CTRL_Z, i < length ? i + 1 : length))
            input_ended = true;
        if (i == start)
            continue;
        uint16_t word = (uint16_t)(i - start);
        uint16_t kept = word < size ? word : (uint16_t)(size - 1);
        memcpy(buf, line + start, kept);
        buf[kept] = 0;
        return word < size ? 1 : 2;
    }
    return 0;
}

// ---- restart ------------------------------------------------------------------------------

// Entered once the restart line is on the screen and earlier keys are gone:
// the first key pressed now restarts the machine. A function of its own so
// that an emulator's debugger can stop where the program waits.
extern "C" __attribute__((noinline)) void boot_wait_key(void)
{
    bios_read_key();
}

// A warm start, as the BIOS's own Ctrl-Alt-Del: the keyboard controller pulses
// the reset line; a machine without one starts again at the reset vector.
[[noreturn]] static void restart(void)
{
    far_pokew(BIOS_DATA, BIOS_RESET_FLAG, WARM_START);
    for (uint16_t i = 0; i < 0xFFFF && (plat_inb(KBC_STATUS) & KBC_INPUT_FULL); ++i)
        ;
    plat_outb(KBC_STATUS, KBC_PULSE_RESET);
    asm volatile("ljmpw $0xFFFF, $0x0000");
    __builtin_unreachable();
}

void boot_restart(void)
{
    if (plat_wherex() != 1)
        boot_say("\n");
    boot_say("Press a key to restart the computer.");
    discard_typed_keys();
    boot_wait_key();
    restart();
}
