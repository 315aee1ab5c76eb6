// Host build: the standard C routines the program uses come from the C library.
#ifndef RWFLASH_PLATFORM_CONFIG_H
#define RWFLASH_PLATFORM_CONFIG_H

#include <string.h>
#include <stdlib.h>

// The longest path the host allows, so that the program's own full path fits.
#define PLAT_PATH_MAX 4096
// The directory separator of the program's own path.
#define PLAT_PATH_SEP '/'
// Drives the program can hold: the four positions of the two IDE channels.
#define PLAT_DRIVE_SLOTS 4
// The simulated PC is a DOS machine: options are DOS's (/? and /h; -h is a
// file name), and so are the screens and exit codes. The tests of the OS
// builds' conventions compile the program with both set to 1.
#ifndef PLAT_OS_CONVENTIONS
#define PLAT_OS_CONVENTIONS 0
#endif
// The OS conventions' texts, as the Linux build has them.
#define PLAT_PACKAGE_NAME "upgrade"
#define PLAT_PACKAGE_RUN "./upgrade"
#define PLAT_INTERRUPTED_STATUS "  128+N  ended by signal N\n"

#endif
