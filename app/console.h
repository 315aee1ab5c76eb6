// The program's console: one formatter for both output paths, the clock and the
// progress spinner. The lower layers print, read the clock and turn the spinner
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

#endif
