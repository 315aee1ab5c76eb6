// The C++ half of the start-up: the program's own handlers for Ctrl-C and
// critical errors, the clock's origin, the constructors, the arguments, the entry.
#include "dos.h"

int rwflash_main(int argc, char **argv);

extern "C" {
extern void (*const __init_array_start[])(void);
extern void (*const __init_array_end[])(void);
}

constexpr uint16_t PSP_ENVIRONMENT = 0x2C;
constexpr uint16_t PSP_TAIL_LENGTH = 0x80;
constexpr uint16_t PSP_TAIL = 0x81;
constexpr uint16_t TAIL_MAX = 127;
// The environment block is at most 32 KB; a block without its end is not read on.
constexpr uint16_t ENVIRONMENT_MAX = 0x8000;

static char program_path[PLAT_PATH_MAX + 1];
static char tail[TAIL_MAX + 1];
// The program path, at most one word per two characters of the tail, and null.
static char *arguments[1 + (TAIL_MAX + 1) / 2 + 1];

// DOS 3+ puts the program's full path after the environment strings: their
// closing zero, a word count (1), then the path.
static void copy_program_path(uint16_t psp)
{
    uint16_t env = far_peekw(psp, PSP_ENVIRONMENT);
    if (env == 0)
        return;
    uint16_t off = 0;
    while (far_peekb(env, off) != 0) {
        while (far_peekb(env, off) != 0 && off < ENVIRONMENT_MAX)
            ++off;
        if (off >= ENVIRONMENT_MAX)
            return;
        ++off;
    }
    ++off;
    if (far_peekw(env, off) == 0)
        return;
    off += 2;
    for (uint16_t i = 0; i < PLAT_PATH_MAX; ++i, ++off) {
        program_path[i] = (char)far_peekb(env, off);
        if (program_path[i] == 0)
            return;
    }
}

// The command tail as DOS leaves it (redirections already taken out); its
// length does not count the CR that ends it.
static int split_tail(uint16_t psp)
{
    uint16_t length = far_peekb(psp, PSP_TAIL_LENGTH);
    if (length > TAIL_MAX)
        length = TAIL_MAX;
    for (uint16_t i = 0; i < length; ++i)
        tail[i] = (char)far_peekb(psp, (uint16_t)(PSP_TAIL + i));
    tail[length] = 0;
    return pc_split_words(tail, program_path, arguments);
}

extern "C" [[noreturn]] void dos_start(uint16_t psp)
{
    plat_setvect(0x23, code_far(dos_break_isr));
    plat_setvect(0x24, code_far(dos_critical_isr));
    pc_clock_start();
    for (void (*const *ctor)(void) = __init_array_start; ctor != __init_array_end; ++ctor)
        (*ctor)();
    copy_program_path(psp);
    int argc = split_tail(psp);
    plat_exit((uint8_t)rwflash_main(argc, arguments));
}
