// What rwpack asks of the system it runs on, beyond the C library: its entry,
// the folder it was started from, the boot folder, the files it reads and
// writes (names are UTF-8; Windows takes them in UTF-16), with the steps of
// replacing an output file whole, and the folders of a network boot root.
// rwpack_posix.cpp serves Linux, rwpack_windows.cpp Windows.
#ifndef RWFLASH_RWPACK_OS_H
#define RWFLASH_RWPACK_OS_H

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The tool itself, started by the system's entry with the command line in UTF-8.
int rwpack_main(int argc, char **argv);

// The folder of the running rwpack executable, with its separator at the end;
// "" when the system does not say.
std::string rwpack_own_folder(void);

// The folder of the boot disk's programs (BOOTSECT.BIN, RWFLASH.SYS) with its
// separator at the end, and what to tell a user when they are not there.
std::string rwpack_boot_dir(void);
extern const char RWPACK_BOOT_MISSING[];

// Whether `path` names an existing file or folder.
bool rwpack_exists(const char *path);

// stat() of `path`: 0, or -1 with errno set.
int rwpack_stat(const char *path, struct stat *st);

// Removes the file `path`.
void rwpack_remove(const char *path);

// Creates and opens a new file for reading and writing in binary, its name
// `name_template` with the trailing XXXXXX made unique. -1 with errno set on
// failure.
int rwpack_create_unique(char *name_template);

// The permission bits a new file gets by default (the umask applied).
mode_t rwpack_default_mode(void);

// Gives the open file `fd` the permission bits `mode` where the system has
// them. 0, or -1 with errno set.
int rwpack_set_mode(int fd, mode_t mode);

// Renames `from` to `to`, replacing a file already there. 0, or -1 with errno set.
int rwpack_replace(const char *from, const char *to);

// Opens `path` for reading in binary without waiting for a writer (a FIFO
// with none is then refused as no regular file, not waited for). A file
// descriptor, or -1 with errno set (EISDIR for a folder, which Windows
// refuses as access denied).
int rwpack_open_input(const char *path);

// Whether the existing files `a` and `b` are one file (the same name, a link).
bool rwpack_same_file(const char *a, const char *b);

// The entries of the folder `path` ("." and ".." not counted), or -1 with errno
// set: ENOENT where nothing is, ENOTDIR where a file is.
int rwpack_folder_entries(const char *path);

// Creates the folder `path`. 0, or -1 with errno set.
int rwpack_make_folder(const char *path);

// `path` as an absolute path; "" when the system cannot say.
std::string rwpack_absolute_path(const char *path);

// Whether the system's packages install the PXELINUX files (Debian's pxelinux
// and syslinux-common); where none does, --pxelinux names them.
extern const bool RWPACK_SYSTEM_PXELINUX;

#endif
