// rwpack boot FIRMWARE (-o IMAGE [--iso] | --pxe DIR [--pxelinux DIR]) [--port N]:
// checks FIRMWARE as inspect does, then writes the bootable flasher disk, or a
// TFTP root that boots it over the network (rwpack_boot_pxe.cpp). The boot
// sector and the boot program come from the build, next to rwpack:
// boot/BOOTSECT.BIN and boot/RWFLASH.SYS.
#include "tools/rwpack_boot.h"
#include "app/position.h"
#include "tools/rwpack_cli.h"
#include "tools/rwpack_commands.h"
#include "tools/rwpack_files.h"
#include "tools/rwpack_os.h"
#include "build_name.h"

#include <stdio.h>
#include <string.h>

// Serves both as the read cap for BOOTSECT.BIN and as the size it must have exactly.
constexpr uint64_t SECTOR_BYTES = 512;

// Lines end in CR LF; the string's closing zero is left off when it becomes README.TXT.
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
    "The listing numbers the upgradable drives it found: \"Drive 0\" is the\r\n"
    "first in that list, wherever it sits, and the number the question takes.\r\n"
    "\r\n"
    "A position skips detection and never reads the drive's firmware version,\r\n"
    "so it takes only firmware made for any version (an ID that begins with\r\n"
    "four blanks). Give it only for a drive that detection does not list, such\r\n"
    "as one whose flash write failed, with the maker's firmware for any version.\r\n"
    "\r\n"
    "Messages\r\n"
    "  No CDRW drive are detected.          no ATAPI device answered on either channel\r\n"
    "  No CDRW drives can be upgraded.      devices answered, none is the upgradable model\r\n"
    "  No CDRW detected on this port.       nothing answers at the position in RWFLASH.CFG\r\n"
    "  This firmware version can not be updated.   FW.BIN's ID does not fit the drive\r\n"
    "  The firmware check sum is not correct.      FW.BIN is damaged; nothing was flashed\r\n"
    "  The firmware received is not correct.       the drive refused a bank; not flashed\r\n"
    "  The firmware written in flash memory is not correct.   the flash write failed\r\n"
    "  New firmware upgrade fail.           the upgrade failed; a red line above says\r\n"
    "                                       why when the program knows (see below)\r\n"
    "  Please don't turn off the power.     the drive is writing its flash: wait\r\n"
    "  New firmware upgrade successfully.   done\r\n"
    "  Open file: FW.BIN error              FW.BIN is not on the disk\r\n"
    "  FW.BIN (...) does not fit in the free memory   FW.BIN is far too large\r\n"
    "  ...cannot be read. Nothing was done.  the disk is damaged: write the image again\r\n"
    "\r\n"
    "Every run ends with \"Press a key to restart the computer.\"\r\n"
    "\r\n"
    "After a failure before \"Please don't turn off the power.\" the flash was not\r\n"
    "touched: restart and run the disk again. After a failure or a power loss\r\n"
    "while it was shown, the flash may be damaged: run the disk again before\r\n"
    "anything else. If detection no longer lists the drive, give its position\r\n"
    "in RWFLASH.CFG, with firmware made for any version.\r\n";

// In the position form the program never reads the drive's revision: its ID
// gate compares the firmware's ID with four zero bytes, so only an ID for any
// revision (four blanks) gets through, or one whose first four bytes are zero.
static bool id_passes_position_gate(const uint8_t *id)
{
    static const uint8_t zeros[4] = {};
    return memcmp(id, "    ", 4) == 0 || memcmp(id, zeros, 4) == 0;
}

// Handed to check_output with the -o path, for its message about IMAGE.
static const char WRITE_ADVICE[] =
    "write the image to a stick with dd (sudo dd if=IMAGE of=/dev/sdX bs=64k conv=fsync)";

// The bit set lists the five options boot takes; the other fields are for parse_command_line in
// rwpack_cli.
static constexpr command_syntax BOOT_SYNTAX = {
    "boot",
    option_bit(OPT_OUT) | option_bit(OPT_PORT) | option_bit(OPT_ISO) | option_bit(OPT_PXE) | option_bit(OPT_PXELINUX),
    "boot: ", 1, "boot: boot needs one FIRMWARE"};

int rwpack_boot(int argc, char **argv)
{
    command_line opt;
    // A parse failure ends with EXIT_USAGE and no further message here.
    if (parse_command_line(argc, argv, BOOT_SYNTAX, opt) != 0)
        return EXIT_USAGE;
    // A missing FIRMWARE is only refused at the combined check below, after the option conflicts
    // have been reported.
    const char *firmware_path = opt.files.empty() ? nullptr : opt.files[0];
    const char *out = opt.option[OPT_OUT], *port_text = opt.option[OPT_PORT], *pxe = opt.option[OPT_PXE],
               *pxelinux = opt.option[OPT_PXELINUX];
    bool iso = opt.option[OPT_ISO] != nullptr;
    int port = NO_POSITION;
    if (port_text != nullptr) {
        // Any text that is not a position gives NO_POSITION and is refused as a usage error; with
        // no --port the disk detects the drive.
        port = drive_position(port_text);
        if (port == NO_POSITION)
            return usage_error("boot: --port '%s' is not 0, 1, 2 or 3", port_text);
    }
    if (pxe != nullptr && (out != nullptr || iso))
        return usage_error("boot: --pxe writes a folder of its own; -o and --iso write an image");
    if (pxelinux != nullptr && pxe == nullptr)
        return usage_error("boot: --pxelinux goes with --pxe DIR");
    if (firmware_path == nullptr || (out == nullptr && pxe == nullptr))
        return usage_error("boot: boot needs FIRMWARE -o IMAGE, or FIRMWARE --pxe DIR");
    // Without the system's packages (RWPACK_SYSTEM_PXELINUX false), --pxe cannot work without
    // --pxelinux, so this is refused before any file is touched.
    if (pxe != nullptr && pxelinux == nullptr && !RWPACK_SYSTEM_PXELINUX)
        return usage_error("boot: --pxe needs --pxelinux DIR here, a folder holding pxelinux.0, ldlinux.c32 and "
                           "memdisk (from syslinux 6): this system has no package for them");
    std::vector<pxe_file> pxelinux_files;
    if (pxe != nullptr) {
        // The destination and the PXELINUX files are checked before the firmware is read. Both
        // input paths are passed so that DIR cannot be one of them.
        if (check_pxe_root(pxe, {firmware_path, pxelinux}) != 0 ||
            read_pxelinux_files(pxelinux, pxelinux_files) != 0)
            return EXIT_BAD_INPUT;
    } else if (check_output(out, {firmware_path}, WRITE_ADVICE) != 0) {
        return EXIT_BAD_INPUT;
    }

    // Nothing larger than the floppy can go on it, so nothing more is read.
    byte_vec firmware;
    uint64_t firmware_size;
    // The read is capped at the floppy size, but firmware_size is the whole file's size, so the
    // next check still sees a larger file.
    if (read_input_file(firmware_path, FLOPPY_SIZE, firmware, firmware_size) != 0)
        return EXIT_BAD_INPUT;
    if (firmware_size > FLOPPY_SIZE)
        return bad_input(firmware_path, "%llu bytes: FW.BIN does not fit on a 1.44 MB floppy",
                         (unsigned long long)firmware_size);
    package_report report = inspect_package(firmware);
    // An own-file package is refused even when it is otherwise accepted, because FW.BIN must be
    // the raw firmware.
    if (report.form == FORM_OWN_FILE)
        return bad_input(firmware_path, "an own-file package; the boot disk takes the raw 262,144-byte firmware");
    // The first fault is given when there is one; otherwise the refusal can only be the checksum
    // mismatch, shown with both values.
    if (!report.accepted) {
        if (!report.faults.empty())
            return bad_input(firmware_path, "not accepted: %s", report.faults[0].c_str());
        return bad_input(firmware_path, "not accepted: checksum computed %04X, expected %04X", report.computed,
                         report.expected);
    }
    // The ID follows the four checksum characters in the trailer and is ID_SIZE bytes long, with
    // no zero terminator, hence %.*s below.
    const uint8_t *id = report.trailer + CHECKSUM_TEXT_SIZE;
    // Only checked with --port: without it the disk detects the drive and reads its revision
    // itself.
    if (port != NO_POSITION && !id_passes_position_gate(id)) {
        return bad_input(firmware_path,
                         "ID \"%.*s\" cannot pass the drive check of --port, which never reads the drive's revision "
                         "and takes only an ID for any revision (four blanks first); leave --port out so that the "
                         "disk detects the drive",
                         (int)ID_SIZE, (const char *)id);
    }

    std::string dir = rwpack_boot_dir();
    // The names are appended to dir directly, so dir includes its own separator.
    std::string sector_path = dir + "BOOTSECT.BIN", program_path = dir + "RWFLASH.SYS";
    if (!rwpack_exists(sector_path.c_str()))
        return bad_input(sector_path.c_str(), "%s", RWPACK_BOOT_MISSING);
    byte_vec boot_sector, program;
    uint64_t sector_size, program_size;
    // Missing ones are named by the reader; build the boot program first.
    if (read_input_file(sector_path.c_str(), SECTOR_BYTES, boot_sector, sector_size) != 0 ||
        read_input_file(program_path.c_str(), FLOPPY_SIZE, program, program_size) != 0)
        return EXIT_BAD_INPUT;
    // The read stops at 512 bytes but sector_size is the file's full size, so both shorter and
    // longer files are refused.
    if (sector_size != SECTOR_BYTES)
        return bad_input(sector_path.c_str(), "not 512 bytes (build the boot program again)");
    if (program.empty())
        return bad_input(program_path.c_str(), "empty or too large (build the boot program again)");

    // For example, --port 2 gives "2 FW.BIN\r\n" and no --port gives "FW.BIN\r\n", the two forms
    // README.TXT describes.
    std::string line = port >= 0 ? std::to_string(port) + " FW.BIN\r\n" : "FW.BIN\r\n";
    // This order is both the root-directory order and the order of the files' clusters on the
    // floppy.
    std::vector<floppy_file> files = {
        {"RWFLASH.SYS", program},
        {"RWFLASH.CFG", byte_vec(line.begin(), line.end())},
        {"README.TXT", byte_vec(README_TEXT, README_TEXT + sizeof README_TEXT - 1)},
        {"FW.BIN", firmware},
    };
    std::string error;
    // An empty image is the only failure signal; error then names the file that did not fit.
    byte_vec image = make_floppy_image(boot_sector, files, error);
    if (image.empty())
        return bad_input(firmware_path, "%s", error.c_str());
    // The CD carries the finished floppy image, so both outputs hold the same files.
    if (iso)
        image = make_boot_iso(image);
    char summary[200];
    snprintf(summary, sizeof summary,
             "%s, %zu bytes: RWFLASH.SYS, RWFLASH.CFG \"%s\", README.TXT, FW.BIN (checksum %04X, ID %.5s)",
             iso ? "bootable CD image (El Torito, 1.44 MB floppy emulation)" : "1.44 MB boot floppy image",
             image.size(), line.substr(0, line.size() - 2).c_str(), report.expected,
             (const char *)report.trailer + 4);
    // With --pxe the image is written into the TFTP root instead of to an -o file.
    if (pxe != nullptr)
        return write_pxe_root(pxe, image, summary, pxelinux_files, pxelinux);
    if (write_output_file(out, image) != 0)
        return EXIT_BAD_INPUT;
    printf("%s: %s\n", out, summary);
    return EXIT_DONE;
}
