// The Linux build's entry: standard descriptors that are closed are opened on
// /dev/null first, so that no file the program opens takes their place; a
// signal that ends the run leaves the terminal as it found it.
#include "platform/linux/linux.h"
#include "build_name.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int rwflash_main(int argc, char **argv);

// From the first bank on, a signal waits until the program reaches its next
// question or its end: the user sees the verdict, and a flash write is never
// cut off (DOS ignores Ctrl-C for the whole run).
static volatile sig_atomic_t holding, held_signal;

static void end_by_signal(int sig)
{
    if (holding) {
        held_signal = sig;
        return;
    }
    linux_console_end_interrupted();
    _exit(128 + sig);
}

void linux_hold_signals(void)
{
    holding = 1;
}

void linux_release_signals(void)
{
    holding = 0;
    if (held_signal != 0)
        end_by_signal(held_signal);
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts(RWFLASH_VERSION_LINE("rwflash-linux"));
        return 0;
    }
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return 2;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, end_by_signal);
    signal(SIGTERM, end_by_signal);
    signal(SIGHUP, end_by_signal);
    linux_clock_start();
    // The own-file form reads the program's own file: argv[0] is only the name
    // the shell found it by, so the kernel's path to it takes its place.
    static char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        argv[0] = self;
    }
    return rwflash_main(argc, argv);
}
