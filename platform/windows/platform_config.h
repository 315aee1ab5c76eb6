// Windows build: the standard C routines the program uses come from the C
// library (msvcrt, linked statically by MinGW-w64's start-up code).
#ifndef RWFLASH_PLATFORM_CONFIG_H
#define RWFLASH_PLATFORM_CONFIG_H

#include <string.h>
#include <stdlib.h>

// GetModuleFileName's long-path limit is far beyond MAX_PATH; this holds any
// path a person types or a program is started from.
#define PLAT_PATH_MAX 1024
// The directory separator of the program's own path.
#define PLAT_PATH_SEP '\\'
// Drive letters A: to Z:.
#define PLAT_DRIVE_SLOTS 26
// DOS's conventions, which cmd's users know: options are /? and /h (-h is a
// file name), exit code 0 after every run. The OS builds' other conventions
// (an exit status for each outcome, 128+N for a signal, ./upgrade) are
// written for Linux.
#define PLAT_OS_CONVENTIONS 0

#endif
