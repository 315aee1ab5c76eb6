// The Linux build's platform: the program's machine is a Linux process. It has
// no port access: drives are reached through the OS builds' drive transport
// (platform/os) over SG_IO (pt_linux.cpp), with the OS services of os_linux.cpp.
#ifndef RWFLASH_LINUX_H
#define RWFLASH_LINUX_H

#include "platform/platform.h"
#include "platform/os/pt.h"

#include <signal.h>

// Writes all of `text` to `fd`, retrying after a signal; a reader that has gone
// away ends the program quietly with 141, as a shell expects, except while the
// signals are held: a flash being written still gets its verdict.
void linux_write(int fd, const char *text, size_t length);
// The terminal's colours back to its own and its cursor at the start of a line,
// after a run ended by a signal.
void linux_console_end_interrupted(void);
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run at once, except while held:
// then the first of them ends it when the hold is released, and SIGTSTP and
// SIGTTOU do not stop it meanwhile.
void linux_hold_signals(void);
void linux_release_signals(void);
int linux_signals_held(void);
// The signals that end the run, for a thread that must never take them.
void linux_ending_signals(sigset_t *set);
// The drive's settings that an upgrade changed, put back on the way out after
// a signal (async-signal-safe).
void linux_drive_end_interrupted(void);
// The program's own file is not known (no /proc): `name`, the name it was
// started by, opens nothing.
void linux_own_file_unknown(const char *name);
// The outcome of a command of `length` data bytes that SG_IO ran, from the
// header the kernel filled (its sense buffer is the outcome's own).
struct sg_io_hdr;
void linux_sg_outcome(const struct sg_io_hdr *io, uint32_t length, PtOutcome *outcome);
// Starts the clock that plat_ticks counts from.
void linux_clock_start(void);

#endif
