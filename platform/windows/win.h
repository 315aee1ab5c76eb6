// The Windows build's platform: the program's machine is a Windows console
// process. It has no port access: drives are reached through the SCSI
// pass-through of the CD-ROM class driver.
#ifndef RWFLASH_WIN_H
#define RWFLASH_WIN_H

#include "platform/platform.h"

// The program's text is UTF-8 (names from the wide command line, the path of
// its own file); Windows takes names as UTF-16. Each converts a whole string
// with its zero into `size` units and returns false when it does not fit or
// is not valid.
bool win_to_wide(const char *utf8, wchar_t *wide, int size);
bool win_to_utf8(const wchar_t *wide, char *utf8, int size);

// Starts the clock that plat_ticks counts from.
void win_clock_start(void);
// The end of a run: a line left open is closed; in a window of its own (a
// double click) the program asks for a key, so that the verdict stays on
// screen.
void win_console_end(void);
// The console's colours back to its own and its cursor at the start of a
// line, after a run ended by Ctrl-C, Ctrl-Break or closing the window.
void win_console_end_interrupted(void);
// Ctrl-C, Ctrl-Break and closing the window end the run at once, except while
// held: then the first of them ends it when the hold is released.
void win_hold_interrupts(void);
void win_release_interrupts(void);
// Puts that policy in force (interrupts.cpp).
void win_interrupts_start(void);

#endif
