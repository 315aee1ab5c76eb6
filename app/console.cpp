// The program's clock, and the progress spinner: one character drawn behind a
// caption that has no line end, closed by the caller with " ok." at the same place.
// The OS builds draw it only on a console that takes cursor moves, with the
// bank going beside it; elsewhere they write a line per bank instead.
#include "app/console.h"

float seconds_now(void)
{
    return (float)((double)plat_ticks() / 18.2);
}

int xpos, ypos, nextstep;

#if PLAT_OS_CONVENTIONS
static uint8_t bank_going;     // from 1; 0 while no bank is going
static uint8_t bank_count;
static bool bank_writes_flash;
static float bank_since;
static uint16_t drawn;         // columns the last drawing took past the spinner

constexpr uint16_t PROGRESS_SIZE = 48;
static char progress[PROGRESS_SIZE];
static uint16_t progress_length;

static void progress_sink(const char *text, uint16_t length)
{
    for (uint16_t i = 0; i < length && progress_length < PROGRESS_SIZE - 1; ++i)
        progress[progress_length++] = text[i];
    progress[progress_length] = '\0';
}

static void progress_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void progress_text(const char *fmt, ...)
{
    progress_length = 0;
    progress[0] = '\0';
    va_list args;
    va_start(args, fmt);
    format_out(progress_sink, fmt, args);
    va_end(args);
}

// "bank 3 of 7", and beside the spinner in the flash write the seconds
// waited so far.
static void bank_text(bool live)
{
    if (live && bank_writes_flash)
        progress_text("bank %u of %u, %u s", bank_going, bank_count, (unsigned)(seconds_now() - bank_since));
    else
        progress_text("bank %u of %u", bank_going, bank_count);
}

// Beside the spinner: the bank going, blanks over what was drawn before.
static void draw_bank(void)
{
    uint16_t before = drawn;
    drawn = 0;
    if (bank_going != 0) {
        bank_text(true);
        con_eprintf(" %s", progress);
        plat_progress_shown(progress);
        drawn = (uint16_t)(progress_length + 1);
    }
    for (uint16_t i = drawn; i < before; ++i)
        con_eprintf(" ");
}

void progress_bank(uint8_t bank, uint8_t count, bool writes_flash)
{
    bank_going = bank;
    bank_count = count;
    bank_writes_flash = writes_flash;
    bank_since = seconds_now();
    if (plat_progress_live()) {
        ShowStatics(0);
        return;
    }
    bank_text(false);
    plat_progress_shown(progress);
    if (plat_wherex() != 1)
        con_eprintf("\n");
    con_eprintf("%s\n", progress);
}
#else
// DOS and the boot disk show the spinner alone.
void progress_bank(uint8_t, uint8_t, bool)
{
}
#endif

void ShowStatics(int firsttime)
{
    const int bar[4] = {'\\', '|', '/', '-'};
    if (firsttime) {
        xpos = plat_wherex();
        ypos = plat_wherey();
        nextstep = 0;
    }
#if PLAT_OS_CONVENTIONS
    if (firsttime)
        drawn = 0;
    if (!plat_progress_live())
        return;
#endif
    plat_gotoxy(xpos, ypos);
    con_eprintf(" %c", bar[nextstep]);
#if PLAT_OS_CONVENTIONS
    draw_bank();
#endif
    if (++nextstep > 3)
        nextstep = 0;
}

void close_spinner(const char *text)
{
#if PLAT_OS_CONVENTIONS
    if (bank_going != 0)
        plat_progress_shown("");
    bank_going = 0;
    if (!plat_progress_live()) {
        // After the lines of the banks, the close starts a line of its own.
        con_eprintf("%s", plat_wherex() == 1 && text[0] == ' ' ? text + 1 : text);
        return;
    }
    plat_gotoxy(xpos, ypos);
    size_t length = strlen(text);
    bool line_end = length > 0 && text[length - 1] == '\n';
    CON_ERR(text, (uint16_t)(line_end ? length - 1 : length));
    for (size_t i = length - (line_end ? 1 : 0); i < 2u + drawn; ++i)
        con_eprintf(" ");
    if (line_end)
        con_eprintf("\n");
#else
    plat_gotoxy(xpos, ypos);
    con_eprintf("%s", text);
#endif
}

void spinner_reset_state(void)
{
    xpos = ypos = nextstep = 0;
#if PLAT_OS_CONVENTIONS
    bank_going = 0;
    drawn = 0;
#endif
}
