// DOS's and the boot disk's conventions: no options but /? and /h, the screens
// as their users have always seen them, exit code 0 (conventions.h).
#include "app/app.h"
#include "app/conventions.h"
#include "atapi/atapi.h"

// The banner; the arguments are the command line as it stands.
int take_command_line(int argc, char **, const char *)
{
    con_printf("%s\n", copyright);
    return argc;
}

// Both streams are the screen here.
void show_help(const char *program_name)
{
    drive_usage(CON_OUT, program_name);
    con_printf("filename => firmware binary file.\n");
    plat_exit(run_status());
}

void open_error(const char *path)
{
    con_eprintf("Open file: %s error", path);
    plat_exit(run_status());
}

void tell_id_refused(const uint8_t *)
{
    con_eprintf("This firmware version can not be updated.\n");
}

void run_asked(int samefile, int portknown, const char *)
{
    upgrade_procedure(samefile, portknown);
}

// DOS takes no options: there is nothing to forget between runs.
void conventions_reset_state(void)
{
}
