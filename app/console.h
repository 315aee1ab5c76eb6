// The program's console: one formatter for both output paths, the clock, the
// progress spinner, and the outcome the run's exit status reports. The lower
// layers print, read the clock, turn the spinner and note what went wrong
// through this header alone; the upgrade procedure is app.h's.
#ifndef RWFLASH_CONSOLE_H
#define RWFLASH_CONSOLE_H

#include <stdarg.h>
#include "platform/platform.h"

// ---- formatted output ------------------------------------------------------------------
// The conversions the program uses: %s %d %i %u %c %x %X %f with an optional
// '0' flag and width (%2x, %02x, %02i, %7s, %04X), and %%. The compiler checks
// each call's arguments against its format as it would printf's.
typedef void (*format_sink)(const char *text, uint16_t length);
void format_out(format_sink sink, const char *fmt, va_list args);
// Two streams: what the user asked to see (the banner, the listing, --list,
// the usage asked for), and the run's course and outcome (progress, verdicts,
// every error and refusal, the -v trace). The OS builds send the second to
// standard error, so that a verdict is seen when standard output goes to a
// file; DOS and the boot disk write both to standard output, as they always have.
extern const format_sink CON_OUT;
extern const format_sink CON_ERR;
void con_print_to(format_sink to, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void con_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));   // CON_OUT
void con_eprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // CON_ERR
// Coloured, straight to the screen (standard error in the OS builds, which
// write no CR: their line end is the OS's own).
void con_cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- the clock ---------------------------------------------------------------------------
// Clock ticks / 18.2, worked out in double precision, stored in single precision.
float seconds_now(void);

// ---- spinner ---------------------------------------------------------------------------
extern int xpos, ypos, nextstep;
void ShowStatics(int firsttime);
// Moves to the spinner's saved position and prints `text` there (" ok." or " ok.\n").
void close_spinner(const char *text);
// Bank `bank` of `count` is going (the one that makes the drive write its
// flash when `writes_flash`). The OS builds show it on a live console beside
// the spinner, with the seconds waited in the flash write, elsewhere as a line
// of its own; the spinner's close ends it. DOS shows the spinner alone.
void progress_bank(uint8_t bank, uint8_t count, bool writes_flash);
void spinner_reset_state(void);

// ---- what a run came to --------------------------------------------------------------
// The worst outcome of the run, a run that upgrades several drives included;
// the OS builds exit with it (conventions.h).
enum RunOutcome : uint8_t {
    OUTCOME_DONE,
    OUTCOME_USAGE,
    OUTCOME_FILE,
    OUTCOME_NO_DRIVE,
    OUTCOME_UNREACHABLE,
    OUTCOME_REFUSED,
    OUTCOME_FLASH_FAILED,
};
// What each outcome means, as the OS builds' --help tells it ("\n" where its
// line breaks).
struct OutcomeMeaning {
    RunOutcome outcome;
    const char *meaning;
};
constexpr OutcomeMeaning OUTCOME_MEANINGS[] = {
    {OUTCOME_DONE, "upgraded, or nothing asked to be done (q at the prompt, --help); --list found\n"
                   "an upgradable drive; --check found a drive that would take the firmware"},
    {OUTCOME_USAGE, "a command line the program does not take, or 100 answers in a row\n"
                    "at the prompt that chose no drive"},
    {OUTCOME_FILE, "the firmware file: not opened or read, too short, or its ID refused"},
    {OUTCOME_NO_DRIVE, "no upgradable drive found (by the upgrade or by --list)"},
    {OUTCOME_UNREACHABLE, "the drive could not be had: no right to it, in use, mounted, not a CD/DVD drive"},
    {OUTCOME_REFUSED, "the upgrade stopped before the flash write: the drive's flash is as it was"},
    {OUTCOME_FLASH_FAILED, "the flash write failed or its end is unknown: the flash may be damaged"},
};
constexpr bool outcome_meanings_in_order(void)
{
    uint8_t row = 0;
    for (const OutcomeMeaning &m : OUTCOME_MEANINGS)
        if (m.outcome != row++)
            return false;
    return row == OUTCOME_FLASH_FAILED + 1;
}
static_assert(outcome_meanings_in_order(), "one meaning per outcome, in the enum's order");

// The OS builds exit with the run's worst outcome; DOS and the boot disk with 0
// after every run, as their callers have always seen, and so keep none.
constexpr bool EXIT_WITH_OUTCOME = PLAT_OS_CONVENTIONS != 0;
inline RunOutcome worst_outcome = OUTCOME_DONE;

inline void note_outcome(RunOutcome outcome)
{
    if (EXIT_WITH_OUTCOME && outcome > worst_outcome)
        worst_outcome = outcome;
}

// What the run exits with now.
inline uint8_t run_status(void)
{
    return EXIT_WITH_OUTCOME ? worst_outcome : 0;
}

inline void outcome_reset_state(void)
{
    worst_outcome = OUTCOME_DONE;
}

#endif
