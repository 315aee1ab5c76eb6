// rwpack: builds, inspects and synthesises firmware packages for rwflash, and
// writes the boot disk. This file is its entry: the usage text, --help,
// --version and the choice of command.
//   rwpack build PROGRAM FIRMWARE -o OUT [--checksum XXXX] [--id IIIII] [--force]
//   rwpack inspect FILE
//   rwpack sample -o FILE [--id IIIII]
//   rwpack boot FIRMWARE (-o IMAGE [--iso] | --pxe DIR [--pxelinux DIR]) [--port N]
//   rwpack --version
#include "tools/rwpack_cli.h"
#include "tools/rwpack_commands.h"
#include "tools/rwpack_os.h"
#include "build_name.h"

#include <stdio.h>
#include <string.h>

static const char USAGE[] =
    "usage: rwpack build PROGRAM FIRMWARE -o OUT [--checksum XXXX] [--id IIIII] [--force]\n"
    "       rwpack inspect FILE\n"
    "       rwpack sample -o FILE [--id IIIII]\n"
    "       rwpack boot FIRMWARE -o IMAGE [--port N] [--iso]\n"
    "       rwpack boot FIRMWARE --pxe DIR [--port N] [--pxelinux DIR]\n"
    "       rwpack --version\n"
    "\n"
    "build    writes OUT: PROGRAM with FIRMWARE (262,144 bytes) behind it as an own-file\n"
    "         package. The trailer is the firmware's first 9 bytes; --checksum replaces\n"
    "         its 4 hex digits, --id its 5 ID characters. A declared checksum that does\n"
    "         not match the firmware's bytes is refused unless --force.\n"
    "inspect  shows FILE's form, trailer, checksums, bank offsets and locator rules;\n"
    "         exit code 0 only when rwflash would accept it.\n"
    "sample   writes a synthetic 262,144-byte raw firmware whose trailer declares its\n"
    "         own checksum (ID RW10A unless --id).\n"
    "boot     writes a 1.44 MB boot floppy image (--iso: a bootable CD image) that runs\n"
    "         rwflash without DOS on FIRMWARE (raw, checked as inspect does); --port N\n"
    "         gives the drive position (0-3) instead of detecting it, for firmware\n"
    "         made for any revision (ID beginning with four blanks) only. --pxe writes\n"
    "         DIR, new or empty, as a TFTP root that boots the floppy image over the\n"
    "         network (PXELINUX and MEMDISK, from the packages pxelinux and\n"
    "         syslinux-common or from the folder --pxelinux names) with a dnsmasq.conf.\n"
    "\n";

// The usage text, closed by the exit codes' line.
static void print_usage(FILE *to)
{
    fputs(USAGE, to);
    fputs("exit codes:", to);
    for (const exit_meaning &e : EXIT_MEANINGS)
        fprintf(to, "%s %d %s", &e == EXIT_MEANINGS ? "" : ",", e.code, e.meaning);
    fputc('\n', to);
}

struct command {
    const char *word;
    int (*run)(int argc, char **argv);
};

static constexpr command COMMANDS[] = {
    {"build", rwpack_build},
    {"inspect", rwpack_inspect},
    {"sample", rwpack_sample},
    {"boot", rwpack_boot},
};

int rwpack_main(int argc, char **argv)
{
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    const char *word = argv[1];
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return EXIT_DONE;
        }
    }
    if (strcmp(word, "--version") == 0) {
        puts(RWFLASH_VERSION_LINE("rwpack"));
        return EXIT_DONE;
    }
    for (const command &c : COMMANDS) {
        if (strcmp(word, c.word) == 0)
            return c.run(argc, argv);
    }
    return usage_error("unknown command '%s'", word);
}
