// Start-up, the command line and the program's single way out.
#include "app/app.h"
#include "atapi/atapi.h"
#include "package/package.h"

#define COPYRIGHT_TEXT "CDRW Firmware Upgrade program (V5.0)"
char copyright[100] = COPYRIGHT_TEXT;

static uint8_t worst_outcome;

void note_outcome(RunOutcome outcome)
{
    if (outcome > worst_outcome)
        worst_outcome = outcome;
}

uint8_t run_status(void)
{
    return PLAT_OS_CONVENTIONS ? worst_outcome : 0;
}

#if PLAT_OS_CONVENTIONS
// Every form with an example, the options, and in the long form the exit status.
static void os_usage(format_sink to, const char *filename, bool long_form)
{
    con_print_to(to, "Usage:   %s [-v] [device] [filename]\n", filename);
    con_print_to(to, "         %s --skip-revision-check device filename\n", filename);
    con_print_to(to, "         %s --check [--json] [device] [filename]\n", filename);
    con_print_to(to, "         %s --list [--json] | --version | -h | --help\n", filename);
    con_print_to(to, "  %s\n"
                 "      upgrades a drive with the firmware carried in this program's own file, made\n"
                 "      by: rwpack build %s FIRMWARE.BIN -o " PLAT_PACKAGE_NAME "; e.g.  " PLAT_PACKAGE_RUN "\n",
                 filename, filename);
    con_print_to(to, "  %s FILE\n"
                 "      finds the drives, then upgrades one with the firmware in FILE;\n"
                 "      e.g.  %s RW10A.BIN\n",
                 filename, filename);
    drive_usage(to, filename);
    con_print_to(to, "Options:\n"
                 "  -v          tell each command sent to the drive and its outcome (-vv: and its data)\n"
                 "  --list      list every CD/DVD drive, upgradable or not; nothing is sent but INQUIRY\n"
                 "  --check     everything the upgrade does before its first bank, then a line per drive\n"
                 "              saying whether this firmware would be sent to it; no bank is sent\n"
                 "  --json      with --list or --check: one JSON document (rwflash(1) gives its keys)\n"
                 "  --skip-revision-check\n"
                 "              with DEVICE FILE only: send a firmware whose ID does not fit the revision\n"
                 "              the drive reports (a drive whose damaged firmware no longer reports its own)\n"
                 "  --version   the version and the commit it was built from\n"
                 "  -h, --help  this text (--help: with the exit status)\n");
    if (!long_form)
        return;
    con_print_to(to, "Exit status:\n"
                 "  0      upgraded, or nothing asked to be done (q at the prompt, --help); --list found\n"
                 "         an upgradable drive; --check found a drive that would take the firmware\n"
                 "  1      a command line the program does not take, or 100 answers in a row\n"
                 "         at the prompt that chose no drive\n"
                 "  2      the firmware file: not opened or read, too short, or its ID refused\n"
                 "  3      no upgradable drive found (by the upgrade or by --list)\n"
                 "  4      the drive could not be had: no right to it, in use, mounted, not a CD/DVD drive\n"
                 "  5      the upgrade stopped before the flash write: the drive's flash is as it was\n"
                 "  6      the flash write failed or its end is unknown: the flash may be damaged\n"
                 PLAT_INTERRUPTED_STATUS
                 "With several upgrades in one run, the worst outcome decides; --check ends with the\n"
                 "status the upgrade would have ended with.\n");
}
#endif

// The usage text after a usage error is part of that error's message.
void show_help(const char *filename)
{
    format_sink to = worst_outcome == OUTCOME_USAGE ? CON_ERR : CON_OUT;
#if PLAT_OS_CONVENTIONS
    os_usage(to, filename, false);
#else
    drive_usage(to, filename);
    con_print_to(to, "filename => firmware binary file.\n");
#endif
    plat_exit(run_status());
}

void endproc(void)
{
    transport_end();
    plat_close(rfd);
    plat_exit(run_status());
}

// DOS's way of asking for help; where options are written with dashes, -h and
// --help are options (take_options).
static int help_asked(const char *arg)
{
    return strcmp(arg, "/?") == 0 || strcmp(arg, "/h") == 0;
}

// A path that does not fit is never cut short (that could open another file):
// it is reported as a file that cannot be opened.
[[noreturn]] static void open_error(const char *path)
{
    note_outcome(OUTCOME_FILE);
#if PLAT_OS_CONVENTIONS
    if (strlen(path) > PLAT_PATH_MAX)
        con_eprintf("Open file: %s: the name is too long\n", path);
    else
        // A drive's name ends in its own colon ("D:"): none is added.
        con_eprintf("Open file: %s%s %s\n", path, path[0] != '\0' && path[strlen(path) - 1] == ':' ? "" : ":",
                    plat_open_error());
#else
    con_eprintf("Open file: %s error", path);
#endif
    plat_exit(run_status());
}

#if PLAT_OS_CONVENTIONS
// --check and --json, as the command line gave them.
static bool check_asked, json_asked;

[[noreturn]] static void usage_error(const char *filename, const char *what, const char *arg)
{
    con_eprintf("%s: %s %s\n", filename, what, arg);
    note_outcome(OUTCOME_USAGE);
    show_help(filename);
}

// --json among the options, before take_options has taken them.
static bool json_asked_in(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

// The options, taken out of the command line wherever they stand ("--" ends
// them); what is left is the command line every build takes. Returns its count.
static int take_options(int argc, char **argv, const char *filename)
{
    int kept = 1;
    uint8_t verbosity = 0;
    bool list = false, skip_revision_check = false, options = true;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (options && help_asked(a)) {
            os_usage(CON_OUT, filename, false);
            plat_exit(0);
        } else if (!options || a[0] != '-' || a[1] == '\0') {
            argv[kept++] = argv[i];
        } else if (strcmp(a, "--") == 0) {
            options = false;
        } else if (strcmp(a, "-v") == 0 || strcmp(a, "-vv") == 0) {
            verbosity = (uint8_t)(verbosity + strlen(a) - 1);
        } else if (strcmp(a, "--list") == 0) {
            list = true;
        } else if (strcmp(a, "--skip-revision-check") == 0) {
            skip_revision_check = true;
        } else if (strcmp(a, "--json") == 0) {
            json_asked = true;
        } else if (strcmp(a, "--check") == 0) {
            check_asked = true;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            os_usage(CON_OUT, filename, a[1] == '-');
            plat_exit(0);
        } else {
            usage_error(filename, "unknown option", a);
        }
    }
    argv[kept] = nullptr;
    transport_verbosity(verbosity);
    if (skip_revision_check) {
        if (kept != 3)
            usage_error(filename, "--skip-revision-check is taken only in the form", "DEVICE FILE");
        upgrade_skip_revision_check();
    }
    if (json_asked && !list && !check_asked)
        usage_error(filename, "--json goes with --list or", "--check");
    if (list && check_asked)
        usage_error(filename, "--list goes without", "--check");
    if (list) {
        if (kept != 1)
            usage_error(filename, "--list takes no file or device:", argv[1]);
        if (list_every_drive(json_asked) == 0)
            note_outcome(OUTCOME_NO_DRIVE);
        plat_exit(run_status());
    }
    return kept;
}
#endif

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
#if PLAT_OS_CONVENTIONS
    // A --json run's standard output is its JSON document alone.
    if (!json_asked_in(argc, argv))
#endif
        con_printf("%s\n", copyright);
    const char *strptr = strrchr(argv[0], PLAT_PATH_SEP);
    const char *program_name = strptr ? strptr + 1 : argv[0];
#if PLAT_OS_CONVENTIONS
    argc = take_options(argc, argv, program_name);
#endif

    const char *path = opened_file(argc, argv);
    if (path == nullptr) {
        // Asking for the usage text is no error; any other line without a file is.
        if (argc != 2)
            note_outcome(OUTCOME_USAGE);
        show_help(program_name);
    }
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
#if PLAT_OS_CONVENTIONS
    // A program file without firmware is told before any drive is touched.
    if (samefile && !package_located()) {
        con_eprintf("%s carries no firmware: give a firmware file (%s FILE, or %s DEVICE FILE), or make an "
                    "upgrade package with rwpack build.\n",
                    program_name, program_name, program_name);
        note_outcome(OUTCOME_FILE);
        endproc();
    }
#endif
    transport_start();
#if PLAT_OS_CONVENTIONS
    if (check_asked)
        check_procedure(samefile, portknown, json_asked);
#endif
    upgrade_procedure(samefile, portknown, upgrade_drives, driveid);
}

void rwflash_reset_state(void)
{
    memset(copyright, 0, sizeof copyright);
    strcpy(copyright, COPYRIGHT_TEXT);
    worst_outcome = OUTCOME_DONE;
#if PLAT_OS_CONVENTIONS
    check_asked = json_asked = false;
#endif
    spinner_reset_state();
    upgrade_reset_state();
    transport_reset_state();
    atapi_reset_state();
    package_reset_state();
}
