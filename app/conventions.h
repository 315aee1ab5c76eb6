// What the DOS program and the boot disk do one way and the OS builds (Linux,
// Windows, the simulated OS) another: the command line and its usage text, the
// wording of a few errors, the exit status, and what a run does once its file
// is open. The build chooses the file: conventions_dos.cpp keeps the screens
// DOS users have always seen; conventions_os.cpp follows the OS's conventions
// (options with dashes, standard error, an exit status for scripts).
#ifndef RWFLASH_CONVENTIONS_H
#define RWFLASH_CONVENTIONS_H

#include "platform/platform.h"

// The device form: an OS build asks the named drive who it is and gates the
// firmware's ID on its answer; DOS gates on the revision of the drive it listed.
constexpr bool NAMED_DRIVE_ASKED_FIRST = PLAT_OS_CONVENTIONS != 0;

// The banner, then the options where the build takes them (an option that ends
// the run, --list or --help, ends it here). Returns the count of what is left
// in argv: the program's name and the arguments every build takes.
int take_command_line(int argc, char **argv, const char *program_name);
// The usage text, then the run's end: with the status noted so far, and after
// a usage error as part of that error's message.
[[noreturn]] void show_help(const char *program_name);
// The firmware file `path` could not be opened: why, then the run's end.
[[noreturn]] void open_error(const char *path);
// OS builds: what follows a name before a message: a colon, except after a
// name that ends in its own (a drive letter, "D:").
const char *after_name(const char *name);
// The firmware's ID does not fit the drive's `revision`.
void tell_id_refused(const uint8_t *revision);
// The file is open: runs what the command line asked for, the upgrade or
// (OS builds) --check, after refusing a program file that carries no firmware.
[[noreturn]] void run_asked(int samefile, int portknown, const char *program_name);
void conventions_reset_state(void);

#endif
