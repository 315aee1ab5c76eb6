// The OS builds' conventions, as sg3_utils and smartctl have them: options
// with dashes wherever they stand, --help with the exit status, errors in the
// OS's words on standard error, an exit status a script can read, and --list
// and --check beside the upgrade (conventions.h).
#include "app/app.h"
#include "app/conventions.h"
#include "atapi/atapi.h"
#include "package/package.h"

// --check and --json, as the command line gave them.
static bool check_asked, json_asked;

// Each line of `meaning` after the first is indented under the first.
static void print_meaning(format_sink to, const char *meaning)
{
    const char *line = meaning;
    for (const char *p = meaning; *p != '\0'; ++p) {
        if (*p != '\n')
            continue;
        to(line, (uint16_t)(p - line));
        con_print_to(to, "\n         ");
        line = p + 1;
    }
    con_print_to(to, "%s\n", line);
}

static void print_exit_status(format_sink to)
{
    con_print_to(to, "Exit status:\n");
    for (const OutcomeMeaning &m : OUTCOME_MEANINGS) {
        con_print_to(to, "  %u      ", (unsigned)m.outcome);
        print_meaning(to, m.meaning);
    }
    con_print_to(to, "%sWith several upgrades in one run, the worst outcome decides; --check ends with the\n"
                 "status the upgrade would have ended with.\n",
                 PLAT_INTERRUPTED_STATUS);
}

// Every form with an example and the options.
static void print_usage(format_sink to, const char *filename)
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
}

// The usage text after a usage error is part of that error's message.
void show_help(const char *filename)
{
    print_usage(worst_outcome == OUTCOME_USAGE ? CON_ERR : CON_OUT, filename);
    plat_exit(run_status());
}

[[noreturn]] static void usage_asked(const char *filename, bool long_form)
{
    print_usage(CON_OUT, filename);
    if (long_form)
        print_exit_status(CON_OUT);
    plat_exit(0);
}

[[noreturn]] static void usage_error(const char *filename, const char *what, const char *arg)
{
    con_eprintf("%s: %s %s\n", filename, what, arg);
    note_outcome(OUTCOME_USAGE);
    show_help(filename);
}

// --json among the options, before they are taken.
static bool json_asked_in(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

// --list: the drives, then the run's end.
[[noreturn]] static void list_asked(int kept, char **argv, const char *filename)
{
    if (kept != 1)
        usage_error(filename, "--list takes no file or device:", argv[1]);
    if (list_every_drive(json_asked) == 0)
        note_outcome(OUTCOME_NO_DRIVE);
    plat_exit(run_status());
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
            usage_asked(filename, false);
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
            usage_asked(filename, a[1] == '-');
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
    if (list)
        list_asked(kept, argv, filename);
    return kept;
}

int take_command_line(int argc, char **argv, const char *program_name)
{
    // A --json run's standard output is its JSON document alone.
    if (!json_asked_in(argc, argv))
        con_printf("%s\n", copyright);
    return take_options(argc, argv, program_name);
}

const char *after_name(const char *name)
{
    size_t n = strlen(name);
    return n > 0 && name[n - 1] == ':' ? "" : ":";
}

void open_error(const char *path)
{
    note_outcome(OUTCOME_FILE);
    if (strlen(path) > PLAT_PATH_MAX)
        con_eprintf("Open file: %s: the name is too long\n", path);
    else
        con_eprintf("Open file: %s%s %s\n", path, after_name(path), plat_open_error());
    plat_exit(run_status());
}

void tell_id_refused(const uint8_t *revision)
{
    con_eprintf("This firmware version can not be updated.\n");
    con_eprintf("The firmware's ID \"%s\" does not fit the drive's revision \"%s\".\n", (const char *)AGID,
                (const char *)revision);
}

void run_asked(int samefile, int portknown, const char *program_name)
{
    // A program file without firmware is told before any drive is touched.
    if (samefile && !package_located()) {
        con_eprintf("%s carries no firmware: give a firmware file (%s FILE, or %s DEVICE FILE), or make an "
                    "upgrade package with rwpack build.\n",
                    program_name, program_name, program_name);
        note_outcome(OUTCOME_FILE);
        endproc();
    }
    if (check_asked)
        check_procedure(samefile, portknown, json_asked);
    upgrade_procedure(samefile, portknown);
}

void conventions_reset_state(void)
{
    check_asked = json_asked = false;
}
