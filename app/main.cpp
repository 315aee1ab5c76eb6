// Start-up, the command line and the program's single way out.
#include "app/app.h"
#include "atapi/atapi.h"
#include "ide/ide.h"
#include "irq/irq.h"
#include "package/package.h"

#define COPYRIGHT_TEXT "CDRW Firmware Upgrade program (V5.0)"
char copyright[100] = COPYRIGHT_TEXT;

constexpr int PORT_COUNT = 4;

void show_help(const char *filename)
{
    con_printf("Usage:   %s [port_id] [filename]\n", filename);
    con_printf("port_id  => 0, primary master.\n");
    con_printf("            1, primary slave. \n");
    con_printf("            2, secondary master.\n");
    con_printf("            3, secondary slave. \n");
    con_printf("filename => firmware binary file.\n");
    plat_exit(0);
}

void endproc(void)
{
    restore_all_irq();
    plat_close(rfd);
    plat_exit(0);
}

// A path that does not fit is never cut short (that could open another file):
// it is reported as a file that cannot be opened.
[[noreturn]] static void open_error(const char *path)
{
    con_printf("Open file: %s error", path);
    plat_exit(0);
}

int rwflash_main(int argc, char **argv)
{
    char initfile[PLAT_PATH_MAX + 1];
    int samefile = 0;
    int portknown = 0;
    int upgrade_drives = 0;
    int driveid = 0;
    const char *path = nullptr;

    plat_clrscr();
    con_printf("%s\n", copyright);
    const char *strptr = strrchr(argv[0], PLAT_PATH_SEP);
    const char *program_name = strptr ? strptr + 1 : argv[0];

    switch (argc) {
    case 1:
        path = argv[0];
        samefile = 1;
        break;
    case 2:
        if (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "/h") == 0)
            show_help(program_name);
        path = argv[1];
        break;
    case 3:
        found_drive[0].drive_num = (uint8_t)strtol(argv[1], nullptr, 10);
        if (found_drive[0].drive_num >= PORT_COUNT)
            show_help(program_name);
        portknown = 1;
        upgrade_drives = 1;
        driveid = 0;
        path = argv[2];
        break;
    default:
        show_help(program_name);
    }

    if (strlen(path) > PLAT_PATH_MAX)
        open_error(path);
    strcpy(initfile, path);
    rfd = plat_open_read(initfile);
    if (rfd < 0)
        open_error(initfile);
    save_org_mask();
    upgrade_procedure(samefile, portknown, upgrade_drives, driveid);
}

void rwflash_reset_state(void)
{
    memset(copyright, 0, sizeof copyright);
    strcpy(copyright, COPYRIGHT_TEXT);
    spinner_reset_state();
    upgrade_reset_state();
    ide_reset_state();
    irq_reset_state();
    atapi_reset_state();
    package_reset_state();
}
