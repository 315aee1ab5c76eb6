// Upgrade driver: entry and command line, the upgrade procedure and shut-down.
// Its console (the formatter, the clock, the spinner) is console.h's.
#ifndef RWFLASH_APP_H
#define RWFLASH_APP_H

#include "app/console.h"

// ---- start-up, upgrade and shut-down --------------------------------------------------
extern char copyright[100];
extern uint32_t filesize;
extern uint8_t CHKSUM[5];
extern uint8_t AGID[6];
extern uint32_t data_address_2[7];
extern uint32_t readsize, transfersize;

int rwflash_main(int argc, char **argv);
// The file a run with this command line opens: the program's own (argv[0])
// with no argument, the one argument unless it asks for the usage text, the
// file after a drive the transport accepts (which it records for the run);
// nullptr when the run shows the usage text instead. The boot disk reads that
// file into memory before the program starts.
const char *opened_file(int argc, char **argv);
// DOS's way of asking for the usage text (/? or /h); the OS builds take -h and
// --help as options too.
inline int help_asked(const char *arg)
{
    return strcmp(arg, "/?") == 0 || strcmp(arg, "/h") == 0;
}
// The upgrade procedure, the rest of the entry routine; ends through endproc.
[[noreturn]] void upgrade_procedure(int samefile, int portknown);
// --check (the OS builds): everything the upgrade does before its first bank,
// then a verdict per drive instead of a bank; ends through endproc with 0 when
// a drive would take the firmware, else the status the upgrade would end with.
[[noreturn]] void check_procedure(int samefile, int portknown, bool json);
void upgrade_reset_state(void);
// The device form sends a firmware whose ID does not fit the drive's revision
// (the OS builds' --skip-revision-check).
void upgrade_skip_revision_check(void);
[[noreturn]] void endproc(void);
void rwflash_reset_state(void);

#endif
