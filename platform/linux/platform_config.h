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
// Linux users write options with dashes: -h and --help ask for help too.
#define PLAT_DASH_OPTIONS 1

#endif
