// rwpack boot: the bootable flasher disk. A 1.44 MB FAT12 floppy image with our
// boot sector, the boot program and the firmware, a CD image (El Torito) that
// boots that floppy image, or a TFTP root that boots it over the network.
#ifndef RWFLASH_RWPACK_BOOT_H
#define RWFLASH_RWPACK_BOOT_H

#include <stdint.h>
#include <string>
#include <vector>
#include "tools/rwpack.h"

constexpr uint32_t FLOPPY_SIZE = 1474560;

struct floppy_file {
    const char *name;  // 8.3, upper case
    byte_vec data;
};

// The floppy image: `boot_sector` (512 bytes, its parameter block replaced by
// the image's), then the files in the root directory in the order given, each
// in consecutive clusters. Dates are fixed and the volume serial number comes
// from the files' bytes, so the same inputs give the same image. Returns an
// empty image and sets `error` when the files do not fit.
byte_vec make_floppy_image(const byte_vec &boot_sector, const std::vector<floppy_file> &files, std::string &error);

// An ISO 9660 CD image whose El Torito boot entry emulates `floppy` (a 1.44 MB
// image), which is also on it as RWFLASH.IMG.
byte_vec make_boot_iso(const byte_vec &floppy);

// A file of the network boot root: its name there and its bytes.
struct pxe_file {
    const char *name;
    byte_vec data;
};

// Refuses a --pxe folder `dir` that is one of `inputs` (null ones skipped),
// exists and is no folder, or holds anything. Returns 0, or the exit code
// after a message naming the folder.
int check_pxe_root(const char *dir, const std::vector<const char *> &inputs);

// Reads pxelinux.0, ldlinux.c32 and memdisk from `folder`, or from where the
// system's packages put them when `folder` is null. Returns 0, or the exit code
// after a message naming the file and the packages that hold it.
int read_pxelinux_files(const char *folder, std::vector<pxe_file> &files);

// Writes the TFTP root `dir` (created when absent): the floppy `image`, the
// PXELINUX files (read from `pxelinux_folder`, or the system's when null), the
// PXELINUX configuration and dnsmasq.conf; then says what it wrote (the image
// as `image_summary` says) and how to start dnsmasq. Returns 0, or the exit
// code after a message.
int write_pxe_root(const char *dir, const byte_vec &image, const char *image_summary,
                   const std::vector<pxe_file> &pxelinux, const char *pxelinux_folder);

#endif
