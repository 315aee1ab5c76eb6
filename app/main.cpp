// Start-up, the command line and the program's single way out. What differs
// between DOS and the OS builds is conventions.h's.
#include "app/app.h"
#include "app/conventions.h"
#include "atapi/atapi.h"
#include "package/package.h"

#define COPYRIGHT_TEXT "CDRW Firmware Upgrade program (V5.0)"
char copyright[100] = COPYRIGHT_TEXT;

void endproc(void)
{
    transport_end();
    plat_close(rfd);
    plat_exit(run_status());
}

const char *opened_file(int argc, char **argv)
{
    switch (argc) {
    case 1:
        return argv[0];
    case 2:
        return help_asked(argv[1]) ? nullptr : argv[1];
    case 3:
        return drive_argument(argv[1]) ? argv[2] : nullptr;
    default:
        return nullptr;
    }
}

int rwflash_main(int argc, char **argv)
{
    char initfile[PLAT_PATH_MAX + 1];

    plat_clrscr();
    const char *strptr = strrchr(argv[0], PLAT_PATH_SEP);
    const char *program_name = strptr ? strptr + 1 : argv[0];
    argc = take_command_line(argc, argv, program_name);

    const char *path = opened_file(argc, argv);
    if (path == nullptr) {
        // Asking for the usage text is no error; any other line without a file is.
        if (argc != 2)
            note_outcome(OUTCOME_USAGE);
        show_help(program_name);
    }
    // A path that does not fit is never cut short (that could open another
    // file): it is reported as a file that cannot be opened.
    if (strlen(path) > PLAT_PATH_MAX)
        open_error(path);
    strcpy(initfile, path);
    rfd = plat_open_read(initfile);
    if (rfd < 0)
        open_error(initfile);
    transport_start();
    run_asked(argc == 1, argc == 3, program_name);
}

void rwflash_reset_state(void)
{
    memset(copyright, 0, sizeof copyright);
    strcpy(copyright, COPYRIGHT_TEXT);
    outcome_reset_state();
    conventions_reset_state();
    spinner_reset_state();
    upgrade_reset_state();
    transport_reset_state();
    atapi_reset_state();
    package_reset_state();
}
