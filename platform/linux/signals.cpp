// The Linux build's signal policy: a signal that ends the run leaves the
// terminal and the drive as it found them; from the first bank on it waits for
// the program's next question or its end.
#include "platform/linux/linux.h"

#include <signal.h>
#include <unistd.h>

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

void linux_signals_start(void)
{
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
}
