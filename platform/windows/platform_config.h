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
// A Windows tool's conventions, as the Linux build's: an exit status for each
// outcome, options (with dashes, and cmd's /? and /h), the reason in messages.
#define PLAT_OS_CONVENTIONS 1
// The usage text's example of an upgrade package, and how a run ends on Ctrl-C.
#define PLAT_PACKAGE_NAME "upgrade.exe"
#define PLAT_PACKAGE_RUN "upgrade"
#define PLAT_INTERRUPTED_STATUS "  C000013Ah  ended by Ctrl-C, Ctrl-Break or the window closed\n"

#endif
