// Start-up, the command line and the program's single way out.
#include "app/app.h"
#include "atapi/atapi.h"
#include "package/package.h"

#define COPYRIGHT_TEXT "CDRW Firmware Upgrade program (V5.0)"
char copyright[100] = COPYRIGHT_TEXT;

void show_help(const char *filename)
{
    drive_usage(filename);
    con_printf("filename => firmware binary file.\n");
    plat_exit(0);
}

void endproc(void)
{
    transport_end();
    plat_close(rfd);
    plat_exit(0);
}

// Where options are written with dashes, -h and --help ask for help too.
static int help_asked(const char *arg)
{
    if (strcmp(arg, "/?") == 0 || strcmp(arg, "/h") == 0)
        return 1;
    return PLAT_DASH_OPTIONS && (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0);
}

// A path that does not fit is never cut short (that could open another file):
// it is reported as a file that cannot be opened.
[[noreturn]] static void open_error(const char *path)
{
    con_printf("Open file: %s error", path);
    plat_exit(0);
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
    con_printf("%s\n", copyright);
    const char *strptr = strrchr(argv[0], PLAT_PATH_SEP);
    const char *program_name = strptr ? strptr + 1 : argv[0];

    const char *path = opened_file(argc, argv);
    if (path == nullptr)
        show_help(program_name);
    int samefile = argc == 1;
    int portknown = argc == 3;
    int upgrade_drives = portknown;  // the one drive given
    int driveid = 0;

    if (strlen(path) > PLAT_PATH_MAX)
        open_error(path);
    strcpy(initfile, path);
    rfd = plat_open_read(initfile);
    if (rfd < 0)
        open_error(initfile);
    transport_start();
    upgrade_procedure(samefile, portknown, upgrade_drives, driveid);
}

void rwflash_reset_state(void)
{
    memset(copyright, 0, sizeof copyright);
    strcpy(copyright, COPYRIGHT_TEXT);
    spinner_reset_state();
    upgrade_reset_state();
    transport_reset_state();
    atapi_reset_state();
    package_reset_state();
}
