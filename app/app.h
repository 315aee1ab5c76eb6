// Upgrade driver: entry and command line, the upgrade procedure, shut-down, the
// spinner, and the console use of the whole program (one formatter for both
// output paths).
#ifndef RWFLASH_APP_H
#define RWFLASH_APP_H

#include <stdarg.h>
#include "platform/platform.h"

// ---- formatted output ------------------------------------------------------------------
// The conversions the program uses: %s %d %i %u %c %x %X %f with an optional
// '0' flag and width (%2x, %02x, %02i, %7s, %04X), and %%. The compiler checks
// each call's arguments against its format as it would printf's.
typedef void (*format_sink)(const char *text, uint16_t length);
void format_out(format_sink sink, const char *fmt, va_list args);
void con_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));   // standard output
void con_cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // coloured, straight to the screen

// ---- the clock ---------------------------------------------------------------------------
// Clock ticks / 18.2, worked out in double precision, stored in single precision.
float seconds_now(void);

// ---- spinner ---------------------------------------------------------------------------
extern int xpos, ypos, nextstep;
void ShowStatics(int firsttime);
// Moves to the spinner's saved position and prints `text` there (" ok." or " ok.\n").
void close_spinner(const char *text);
void spinner_reset_state(void);

// ---- start-up, upgrade and shut-down --------------------------------------------------
extern char copyright[100];
extern uint32_t filesize;
extern uint8_t CHKSUM[5];
extern uint8_t AGID[6];
extern uint32_t data_address_2[7];
extern uint32_t readsize, transfersize;

// ---- what a run came to --------------------------------------------------------------
// The builds for a modern OS (PLAT_OS_CONVENTIONS) exit with the worst outcome
// of the run, a run that upgrades several drives included; DOS and the boot
// disk exit with 0 after every run, as their callers have always seen.
enum RunOutcome : uint8_t {
    OUTCOME_DONE = 0,          // upgraded, or nothing asked to be done
    OUTCOME_USAGE = 1,         // a command line the program does not take
    OUTCOME_FILE = 2,          // the firmware file: not opened or read, too short, its ID refused
    OUTCOME_NO_DRIVE = 3,      // no upgradable drive
    OUTCOME_UNREACHABLE = 4,   // the drive could not be had: rights, in use, mounted, not a CD/DVD drive
    OUTCOME_REFUSED = 5,       // stopped before the flash write: the drive's flash as it was
    OUTCOME_FLASH_FAILED = 6,  // the flash write failed or its end is unknown: the flash may be damaged
};
void note_outcome(RunOutcome outcome);
// What the run exits with now.
uint8_t run_status(void);

int rwflash_main(int argc, char **argv);
// The upgrade procedure, the rest of the entry routine; ends through endproc.
[[noreturn]] void upgrade_procedure(int samefile, int portknown, int upgrade_drives, int driveid);
void upgrade_reset_state(void);
[[noreturn]] void show_help(const char *filename);
[[noreturn]] void endproc(void);
void rwflash_reset_state(void);

#endif
