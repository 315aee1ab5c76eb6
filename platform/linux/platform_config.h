// Linux build: the standard C routines the program uses come from the C library.
#ifndef RWFLASH_PLATFORM_CONFIG_H
#define RWFLASH_PLATFORM_CONFIG_H

#include <string.h>
#include <stdlib.h>

// The longest path the kernel takes, so that the program's own full path fits.
#define PLAT_PATH_MAX 4096
// The directory separator of the program's own path.
#define PLAT_PATH_SEP '/'
// CD/DVD devices the program can hold: a machine has seldom more than a few.
#define PLAT_DRIVE_SLOTS 16
// A Linux tool's conventions: options written with dashes, an exit status that
// tells the outcome, the reason in messages (see app/console.h).
#define PLAT_OS_CONVENTIONS 1
// The usage text's example of an upgrade package, and how a run ends on a signal.
#define PLAT_PACKAGE_NAME "upgrade"
#define PLAT_PACKAGE_RUN "./upgrade"
#define PLAT_INTERRUPTED_STATUS "  128+N  ended by signal N\n"

#endif
