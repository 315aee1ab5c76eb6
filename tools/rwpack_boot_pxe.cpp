// rwpack boot FIRMWARE --pxe DIR: the flasher disk served over the network.
// DIR becomes a TFTP root: the floppy image, PXELINUX's loader and MEMDISK,
// which serves the image to the PC as drive A: through INT 13h, a PXELINUX
// configuration that boots it at once, and a dnsmasq configuration that
// answers PXE requests beside the network's own DHCP server.
#include "tools/rwpack_boot.h"
#include "tools/rwpack_cli.h"
#include "tools/rwpack_files.h"
#include "tools/rwpack_os.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Files above this limit come back from read_input_file with no data, so read_pxelinux_files
// reports them the same way as an empty file.
constexpr uint64_t PXELINUX_FILE_LIMIT = 1 << 20;  // each is well under 200 KB

// The files PXELINUX needs from syslinux 6 (BIOS), and where Debian puts them.
struct pxelinux_source {
    // The file's name in the TFTP root, and in a folder given by --pxelinux.
    const char *name;
    // Used only when no --pxelinux folder is given.
    const char *system_path;
};
// Files are read in this order, and write_pxe_root writes them in the same order after the image.
static constexpr pxelinux_source PXELINUX_FILES[] = {
    {"pxelinux.0", "/usr/lib/PXELINUX/pxelinux.0"},
    {"ldlinux.c32", "/usr/lib/syslinux/modules/bios/ldlinux.c32"},
    {"memdisk", "/usr/lib/syslinux/memdisk"},
};

// PXELINUX_CONFIG names this file on its INITRD line, so the two must agree.
static const char IMAGE_NAME[] = "rwflash.img";
// PXELINUX looks in this folder for its configuration; write_pxe_root spells out
// "pxelinux.cfg/default" separately, so a rename must change both.
static const char CONFIG_FOLDER[] = "pxelinux.cfg";

// PROMPT 0 and TIMEOUT 0 boot the DEFAULT label without waiting, and APPEND floppy passes "floppy"
// to MEMDISK.
static const char PXELINUX_CONFIG[] =
    "# Boots the rwflash flasher disk at once: MEMDISK serves rwflash.img to the PC\n"
    "# as its floppy drive A:, from which the flasher starts as from a real floppy.\n"
    "DEFAULT rwflash\n"
    "PROMPT 0\n"
    "TIMEOUT 0\n"
    "LABEL rwflash\n"
    "  KERNEL memdisk\n"
    "  INITRD rwflash.img\n"
    "  APPEND floppy\n";

// Follows the error for a missing PXELINUX file, so the user learns where to get it.
static const char PACKAGES_ADVICE[] =
    "pxelinux.0 comes from the package pxelinux, ldlinux.c32 and memdisk from syslinux-common "
    "(apt install pxelinux syslinux-common), or --pxelinux DIR names a folder holding all three";

// Returns 0 for a missing folder (write_pxe_root creates it) or an empty one; any other case is
// refused before anything is written.
int check_pxe_root(const char *dir, const std::vector<const char *> &inputs)
{
    for (const char *input : inputs) {
        // Null entries among the inputs are skipped.
        if (input && rwpack_same_file(input, dir))
            return bad_input(dir, "is also an input of this command; --pxe names a new folder");
    }
    int entries = rwpack_folder_entries(dir);
    // A folder that does not exist yet is accepted.
    if (entries < 0 && errno == ENOENT)
        return 0;
    if (entries < 0 && errno == ENOTDIR)
        return bad_input(dir, "exists and is not a folder; --pxe names a new or empty folder");
    if (entries < 0)
        return bad_input(dir, "cannot list: %s", strerror(errno));
    // Even one entry refuses the folder, so no existing file can be overwritten.
    if (entries > 0)
        return bad_input(dir, "is not empty; --pxe names a new or empty folder, so that nothing in it is replaced");
    return 0;
}

// Appends one pxe_file per table entry, under its bare name; on a failure it returns early and
// keeps the files already appended.
int read_pxelinux_files(const char *folder, std::vector<pxe_file> &files)
{
    for (const pxelinux_source &source : PXELINUX_FILES) {
        std::string path = folder ? std::string(folder) + "/" + source.name : source.system_path;
        // Checked first so that a missing file gets the package advice, which in_open's own
        // message lacks.
        if (access(path.c_str(), F_OK) != 0)
            return bad_input(path.c_str(), "%s; %s", strerror(errno), PACKAGES_ADVICE);
        byte_vec data;
        uint64_t size;
        // Over the limit this still returns 0 with data left empty, so the size case is caught
        // below together with an empty file.
        if (read_input_file(path.c_str(), PXELINUX_FILE_LIMIT, data, size) != 0)
            return EXIT_BAD_INPUT;
        if (data.empty())
            return bad_input(path.c_str(), "empty or larger than 1 MB: not the PXELINUX file of syslinux 6");
        files.push_back({source.name, data});
    }
    return 0;
}

// Copies the characters without a terminating NUL.
static byte_vec text_bytes(const std::string &text)
{
    return byte_vec(text.begin(), text.end());
}

// Proxy DHCP leaves the addresses to the network's own server and only tells
// PXE clients what to boot; no DNS is served (port 0).
static std::string dnsmasq_config(const std::string &root)
{
    // root is absolute, so the printed dnsmasq command and tftp-root work from any working folder.
    return "# dnsmasq for booting the rwflash flasher disk over the network: it answers the\n"
           "# PCs' PXE requests beside the network's own DHCP server, which keeps giving\n"
           "# the addresses, and serves the files of this folder over TFTP.\n"
           "#   sudo dnsmasq --no-daemon --conf-file=" + root + "/dnsmasq.conf\n"
           "port=0\n"
           "log-dhcp\n"
           "# CHANGE THIS LINE: the address of the network this PC is on (ip -4 addr shows\n"
           "# it: 192.168.1.23/24 is the network 192.168.1.0).\n"
           "dhcp-range=192.168.1.0,proxy\n"
           "pxe-service=x86PC,\"rwflash flasher disk\",pxelinux\n"
           "enable-tftp\n"
           "tftp-root=" + root + "\n";
}

// Writes the image, the PXELINUX files, their configuration and dnsmasq.conf, stopping at the
// first failure; files already written stay.
int write_pxe_root(const char *dir, const byte_vec &image, const char *image_summary,
                   const std::vector<pxe_file> &pxelinux, const char *pxelinux_folder)
{
    // A negative count is taken to mean the folder is absent; if creating it fails, the error is
    // reported.
    if (rwpack_folder_entries(dir) < 0 && rwpack_make_folder(dir) != 0)
        return bad_input(dir, "cannot create: %s", strerror(errno));
    // The absolute path is needed before dnsmasq.conf is built, because that file embeds it.
    std::string root = rwpack_absolute_path(dir);
    if (root.empty())
        return bad_input(dir, "cannot find its absolute path: %s", strerror(errno));
    std::string config_folder = root + "/" + CONFIG_FOLDER;
    // The folder must exist before pxelinux.cfg/default is written beneath it.
    if (rwpack_make_folder(config_folder.c_str()) != 0)
        return bad_input(config_folder.c_str(), "cannot create: %s", strerror(errno));

    std::vector<pxe_file> files = {{IMAGE_NAME, image}};
    files.insert(files.end(), pxelinux.begin(), pxelinux.end());
    files.push_back({"pxelinux.cfg/default", text_bytes(PXELINUX_CONFIG)});
    files.push_back({"dnsmasq.conf", text_bytes(dnsmasq_config(root))});
    for (const pxe_file &file : files) {
        // Each file is written to a temporary file and renamed into place, so a failure leaves no
        // partial copy of that file.
        if (write_output_file((root + "/" + file.name).c_str(), file.data) != 0)
            return EXIT_BAD_INPUT;
    }

    printf("%s: TFTP root for network boot (PXELINUX and MEMDISK):\n", root.c_str());
    printf("  %s  %s\n", IMAGE_NAME, image_summary);
    printf("  pxelinux.0, ldlinux.c32, memdisk  copied from %s\n",
           pxelinux_folder ? pxelinux_folder : "the packages pxelinux and syslinux-common");
    printf("  pxelinux.cfg/default  boots %s at once, with no prompt\n", IMAGE_NAME);
    printf("  dnsmasq.conf  proxy DHCP and TFTP: change its dhcp-range line to your network's address\n");
    printf("start the server: sudo dnsmasq --no-daemon --conf-file=%s/dnsmasq.conf\n", root.c_str());
    return EXIT_DONE;
}
