// The Linux build's entry: standard descriptors that are closed are opened on
// /dev/null first, so that no file the program opens takes their place; then
// the signal policy (signals.cpp) and the clock, and the program's own file.
#include "platform/linux/linux.h"
#include "build_name.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int rwflash_main(int argc, char **argv);

int main(int argc, char **argv)
{
    // Named as it was started: "rwflash" when installed.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        const char *slash = strrchr(argv[0], '/');
        printf("%s " RWFLASH_VERSION " (build " RWFLASH_BUILD_NAME ")\n", slash ? slash + 1 : argv[0]);
        return 0;
    }
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return 2;
    linux_signals_start();
    linux_clock_start();
    // The own-file form reads the program's own file: argv[0] is only the name
    // the shell found it by (a same-named file in the current folder is not
    // it), so the kernel's path to it takes its place, and without that path
    // the name opens nothing.
    static char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        argv[0] = self;
    } else {
        linux_own_file_unknown(argv[0]);
    }
    return rwflash_main(argc, argv);
}
