// rwpack's system services on Linux.
#include "tools/rwpack_os.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

std::string rwpack_own_folder(void)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    char *slash = strrchr(self, '/');
    if (slash)
        slash[1] = 0;
    return self;
}

int main(int argc, char **argv)
{
    return rwpack_main(argc, argv);
}

// Where an installation puts the boot disk's programs, from rwpack's own folder
// (bin/ beside lib/, as the install rules lay them out), so that an installed
// tree still works when it is moved.
static const char INSTALLED_BOOT_DIR[] = "../lib/rwflash/boot/";

const char RWPACK_BOOT_MISSING[] =
    "missing: build the boot program (./rwdev build) or install rwflash, whose boot folder rwpack finds";

// boot/ next to the rwpack executable in a build tree, or the installed one.
std::string rwpack_boot_dir(void)
{
    std::string self = rwpack_own_folder();
    std::string built = self + "boot/";
    if (access((built + "BOOTSECT.BIN").c_str(), F_OK) == 0)
        return built;
    return self + INSTALLED_BOOT_DIR;
}

bool rwpack_exists(const char *path)
{
    return access(path, F_OK) == 0;
}

int rwpack_stat(const char *path, struct stat *st)
{
    return stat(path, st);
}

void rwpack_remove(const char *path)
{
    unlink(path);
}

int rwpack_create_unique(char *name_template)
{
    return mkstemp(name_template);
}

mode_t rwpack_default_mode(void)
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int rwpack_set_mode(int fd, mode_t mode)
{
    return fchmod(fd, mode);
}

int rwpack_replace(const char *from, const char *to)
{
    return rename(from, to);
}

int rwpack_open_input(const char *path)
{
    return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool rwpack_same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int rwpack_folder_entries(const char *path)
{
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            ++count;
    }
    closedir(dir);
    return count;
}

int rwpack_make_folder(const char *path)
{
    return mkdir(path, 0777);
}

std::string rwpack_absolute_path(const char *path)
{
    char absolute[PATH_MAX];
    return realpath(path, absolute) ? absolute : "";
}

const bool RWPACK_SYSTEM_PXELINUX = true;
