// The Linux build's platform: the program's machine is a Linux process. It has
// no port access: drives are reached through the OS builds' drive transport
// (platform/os) over SG_IO (pt_linux.cpp), with the OS services of os_linux.cpp.
#ifndef RWFLASH_LINUX_H
#define RWFLASH_LINUX_H

#include "platform/platform.h"

// Writes all of `text` to `fd`, retrying after a signal; a reader that has gone
// away ends the program quietly with 141, as a shell expects.
void linux_write(int fd, const char *text, size_t length);
// The terminal's colours back to its own and its cursor at the start of a line,
// after a run ended by a signal.
void linux_console_end_interrupted(void);
// SIGINT, SIGTERM and SIGHUP end the run at once, except while held: then the
// first of them ends it when the hold is released.
void linux_hold_signals(void);
void linux_release_signals(void);
// Starts the clock that plat_ticks counts from.
void linux_clock_start(void);

#endif
