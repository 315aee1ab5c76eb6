// The Windows build's platform: the program's machine is a Windows console
// process. It has no port access: drives are reached through the SCSI
// pass-through of the CD-ROM class driver.
#ifndef RWFLASH_WIN_H
#define RWFLASH_WIN_H

#include "platform/platform.h"

// Starts the clock that plat_ticks counts from.
void win_clock_start(void);
// The console's colours back to its own and its cursor at the start of a
// line, after a run ended by Ctrl-C, Ctrl-Break or closing the window.
void win_console_end_interrupted(void);
// Ctrl-C, Ctrl-Break and closing the window end the run at once, except while
// held: then the first of them ends it when the hold is released.
void win_hold_interrupts(void);
void win_release_interrupts(void);

#endif
