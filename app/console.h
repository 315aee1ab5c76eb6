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
#if PLAT_OS_CONVENTIONS
// Bank `bank` of `count` is going (the one that makes the drive write its
// flash when `writes_flash`): on a live console shown beside the spinner, with
// the seconds waited in the flash write; elsewhere a line of its own. The
// spinner's close ends it.
void progress_bank(uint8_t bank, uint8_t count, bool writes_flash);
#endif
void spinner_reset_state(void);

// ---- what a run came to --------------------------------------------------------------
// The builds for a modern OS (PLAT_OS_CONVENTIONS) exit with the worst outcome
// of the run, a run that upgrades several drives included; DOS and the boot
// disk exit with 0 after every run, as their callers have always seen.
enum RunOutcome : uint8_t {
    OUTCOME_DONE = 0,          // upgraded, or nothing asked to be done
    OUTCOME_USAGE = 1,         // a command line, or answers at the prompt, the program does not take
    OUTCOME_FILE = 2,          // the firmware file: not opened or read, too short, its ID refused
    OUTCOME_NO_DRIVE = 3,      // no upgradable drive
    OUTCOME_UNREACHABLE = 4,   // the drive could not be had: rights, in use, mounted, not a CD/DVD drive
    OUTCOME_REFUSED = 5,       // stopped before the flash write: the drive's flash as it was
    OUTCOME_FLASH_FAILED = 6,  // the flash write failed or its end is unknown: the flash may be damaged
};
void note_outcome(RunOutcome outcome);
// What the run exits with now.
uint8_t run_status(void);

#endif
