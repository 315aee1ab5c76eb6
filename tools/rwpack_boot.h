// rwpack boot: the bootable flasher disk. A 1.44 MB FAT12 floppy image with our
// boot sector, the boot program and the firmware, or a CD image (El Torito)
// that boots that floppy image.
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

// Writes `data` to `path` through a temporary file renamed over it: a failure
// leaves no partial file and an earlier one as it was. Returns 0, or the exit
// code after a message naming the path (rwpack.cpp).
int write_output_file(const char *path, const byte_vec &data);

// Refuses an output `path` that exists and is not a regular file (a device
// node, a FIFO: writing beside it and renaming would only replace the node),
// or that is one of `inputs`; `advice` (or null) follows the first refusal.
// Returns 0, or the exit code after a message naming the path (rwpack.cpp).
int check_output(const char *path, const std::vector<const char *> &inputs, const char *advice);

// Reads the regular file `path` whole into `data` when it holds at most `limit`
// bytes; `size` is its size either way, and nothing is read past the limit.
// Returns 0, or the exit code after a message naming the path (rwpack.cpp).
int read_input_file(const char *path, uint64_t limit, byte_vec &data, uint64_t &size);

// `rwpack boot ...`; argv as main's. Returns the exit code.
int rwpack_boot(int argc, char **argv);

#endif
