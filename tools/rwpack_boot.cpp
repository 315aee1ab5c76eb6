// rwpack boot FIRMWARE -o IMAGE [--port N] [--iso]: checks FIRMWARE as inspect
// does, then writes the bootable flasher disk. The boot sector and the boot
// program come from the build, next to rwpack: boot/BOOTSECT.BIN and
// boot/RWFLASH.SYS.
#include "tools/rwpack_boot.h"
#include "tools/rwpack_os.h"
#include "build_name.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

static const char README_TEXT[] =
    "RWFLASH boot disk\r\n"
    "=================\r\n"
    "\r\n"
    "Made by " RWFLASH_VERSION_LINE("rwpack") ".\r\n"
    "\r\n"
    "This disk starts a PC without DOS and replaces the firmware of an ATAPI\r\n"
    "CD-R/RW drive on the PC's legacy IDE channels with FW.BIN.\r\n"
    "\r\n"
    "RWFLASH.CFG holds the command line: \"FW.BIN\" finds the drives itself,\r\n"
    "\"2 FW.BIN\" goes straight to one position (0 primary master, 1 primary\r\n"
    "slave, 2 secondary master, 3 secondary slave). Every file is read into\r\n"
    "memory before any drive is touched, so the disk may be a CD in the drive\r\n"
    "being upgraded.\r\n"
    "\r\n"
    "Messages\r\n"
    "  No CDRW drive are detected.          no ATAPI device answered on either channel\r\n"
    "  No CDRW drives can be upgraded.      devices answered, none is the upgradable model\r\n"
    "  No CDRW detected on this port.       nothing answers at the position in RWFLASH.CFG\r\n"
    "  This firmware version can not be updated.   FW.BIN's ID does not fit the drive\r\n"
    "  The firmware check sum is not correct.      FW.BIN is damaged; nothing was flashed\r\n"
    "  The firmware received is not correct.       the drive refused a bank; not flashed\r\n"
    "  The firmware written in flash memory is not correct.   the flash write failed\r\n"
    "  New firmware upgrade fail.           the upgrade did not happen\r\n"
    "  Please don't turn off the power.     the drive is writing its flash: wait\r\n"
    "  New firmware upgrade successfully.   done\r\n"
    "  Open file: FW.BIN error              FW.BIN is not on the disk\r\n"
    "  FW.BIN (...) does not fit in the free memory   FW.BIN is far too large\r\n"
    "  ...cannot be read. Nothing was done.  the disk is damaged: write the image again\r\n"
    "\r\n"
    "Every run ends with \"Press a key to restart the computer.\"\r\n"
    "\r\n"
    "After a failure: restart and run the disk again. If the drive no longer\r\n"
    "answers after \"The firmware written in flash memory is not correct.\" or a\r\n"
    "power loss while \"Please don't turn off the power.\" was shown, its flash\r\n"
    "may be damaged: run the disk again before anything else, with the drive's\r\n"
    "position given in RWFLASH.CFG.\r\n";

static int fail(const char *path, const char *what, const char *detail = nullptr)
{
    fprintf(stderr, "rwpack: %s: %s%s%s\n", path, what, detail ? ": " : "", detail ? detail : "");
    return EXIT_BAD_INPUT;
}

static int usage(const char *what)
{
    fprintf(stderr, "rwpack: boot: %s (rwpack --help for usage)\n", what);
    return EXIT_USAGE;
}

static bool slurp(const char *path, byte_vec &data)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    data.clear();
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Where an installation puts the boot disk's programs, from rwpack's own folder
// (bin/ beside lib/, as the install rules lay them out), so that an installed
// tree still works when it is moved.
static const char INSTALLED_BOOT_DIR[] = "../lib/rwflash/boot/";

// The boot directory: boot/ next to the rwpack executable in a build tree, or
// the installed one.
static std::string boot_dir(void)
{
    std::string self = rwpack_own_folder();
    std::string built = self + "boot/";
    if (access((built + "BOOTSECT.BIN").c_str(), F_OK) == 0)
        return built;
    return self + INSTALLED_BOOT_DIR;
}

int rwpack_boot(int argc, char **argv)
{
    const char *firmware_path = nullptr, *out = nullptr;
    int port = -1;
    bool iso = false;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--iso") == 0) {
            iso = true;
        } else if (strcmp(arg, "-o") == 0 || strcmp(arg, "--port") == 0) {
            if (i + 1 >= argc)
                return usage((std::string("option '") + arg + "' needs a value").c_str());
            const char *value = argv[++i];
            if (arg[1] == 'o') {
                out = value;
            } else if (value[0] >= '0' && value[0] <= '3' && value[1] == 0) {
                port = value[0] - '0';
            } else {
                return usage((std::string("--port '") + value + "' is not 0, 1, 2 or 3").c_str());
            }
        } else if (arg[0] == '-' && arg[1] != 0) {
            return usage((std::string("unknown option '") + arg + "'").c_str());
        } else if (firmware_path == nullptr) {
            firmware_path = arg;
        } else {
            return usage("boot needs one FIRMWARE");
        }
    }
    if (firmware_path == nullptr || out == nullptr)
        return usage("boot needs FIRMWARE -o IMAGE");

    byte_vec firmware;
    if (!slurp(firmware_path, firmware))
        return fail(firmware_path, "cannot read", strerror(errno));
    package_report report = inspect_package(firmware);
    if (report.form == FORM_OWN_FILE)
        return fail(firmware_path, "an own-file package; the boot disk takes the raw 262,144-byte firmware");
    if (!report.accepted) {
        if (!report.faults.empty())
            return fail(firmware_path, "not accepted", report.faults[0].c_str());
        char detail[80];
        snprintf(detail, sizeof detail, "checksum computed %04X, expected %04X", report.computed, report.expected);
        return fail(firmware_path, "not accepted", detail);
    }

    std::string dir = boot_dir();
    byte_vec boot_sector, program;
    if (!slurp((dir + "BOOTSECT.BIN").c_str(), boot_sector) || boot_sector.size() != 512)
        return fail((dir + "BOOTSECT.BIN").c_str(), "missing or not 512 bytes (build the boot program first)");
    if (!slurp((dir + "RWFLASH.SYS").c_str(), program) || program.empty())
        return fail((dir + "RWFLASH.SYS").c_str(), "missing (build the boot program first)");

    std::string line = port >= 0 ? std::to_string(port) + " FW.BIN\r\n" : "FW.BIN\r\n";
    std::vector<floppy_file> files = {
        {"RWFLASH.SYS", program},
        {"RWFLASH.CFG", byte_vec(line.begin(), line.end())},
        {"README.TXT", byte_vec(README_TEXT, README_TEXT + sizeof README_TEXT - 1)},
        {"FW.BIN", firmware},
    };
    std::string error;
    byte_vec image = make_floppy_image(boot_sector, files, error);
    if (image.empty())
        return fail(firmware_path, error.c_str());
    if (iso)
        image = make_boot_iso(image);
    if (write_output_file(out, image) != 0)
        return EXIT_BAD_INPUT;
    printf("%s: %s, %zu bytes: RWFLASH.SYS, RWFLASH.CFG \"%s\", README.TXT, FW.BIN (checksum %04X, ID %.5s)\n", out,
           iso ? "bootable CD image (El Torito, 1.44 MB floppy emulation)" : "1.44 MB boot floppy image",
           image.size(), line.substr(0, line.size() - 2).c_str(), report.expected,
           (const char *)report.trailer + 4);
    return 0;
}
