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
// cut off (DOS ignores Ctrl-C for the whole run). The first one held is the
// one the run ends with; a stop from the terminal is ignored meanwhile.
static volatile sig_atomic_t holding, held_signal;
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTOU};

static void end_by_signal(int sig)
{
    if (holding) {
        if (held_signal == 0)
            held_signal = sig;
        return;
    }
    linux_drive_end_interrupted();
    linux_console_end_interrupted();
    _exit(128 + sig);
}

void linux_ending_signals(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(set, sig);
}

void linux_hold_signals(void)
{
    if (holding)
        return;
    holding = 1;
    for (int sig : STOPPING_SIGNALS)
        signal(sig, SIG_IGN);
}

int linux_signals_held(void)
{
    return holding;
}

void linux_release_signals(void)
{
    if (!holding)
        return;
    for (int sig : STOPPING_SIGNALS)
        signal(sig, SIG_DFL);
    holding = 0;
    if (held_signal != 0)
        end_by_signal(held_signal);
}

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
    signal(SIGPIPE, SIG_IGN);
    // One handler at a time: signals that arrive together are taken in turn,
    // so the first taken is the one the run ends with, never one that
    // interrupted its handler.
    struct sigaction ending = {};
    ending.sa_handler = end_by_signal;
    ending.sa_flags = SA_RESTART;
    linux_ending_signals(&ending.sa_mask);
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, &ending, nullptr);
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
