// The Windows build's console-event policy: Ctrl-C, Ctrl-Break and closing the
// console window under the rules the Linux build applies to signals.
#include "platform/windows/win.h"

#include <windows.h>

// From the first bank on, an interrupt waits until the program reaches its
// next question or its end: the user sees the verdict, and a flash write is
// never cut off (DOS ignores Ctrl-C for the whole run). The handler runs on a
// thread of its own, so the state is read and written atomically.
static volatile LONG holding, held;
static HANDLE never;  // what a held close waits on: the release ends the process first

[[noreturn]] static void end_by_interrupt(void)
{
    win_console_end_interrupted();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

static BOOL WINAPI on_console_event(DWORD event)
{
    // Marked first, then the hold read, while the release clears the hold
    // first, then reads the mark: whichever comes second ends the run.
    InterlockedExchange(&held, 1);
    if (!InterlockedCompareExchange(&holding, 0, 0))
        end_by_interrupt();
    // Ctrl-C and Ctrl-Break are taken; for a closed window, a log-off or a
    // shut-down the system ends the process once the handler returns, so the
    // handler does not return: the release ends the process, or the system
    // does after its own grace time (about 5 s for a closed window).
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    WaitForSingleObject(never, INFINITE);
    return TRUE;
}

void win_hold_interrupts(void)
{
    InterlockedExchange(&holding, 1);
}

void win_release_interrupts(void)
{
    InterlockedExchange(&holding, 0);
    if (InterlockedCompareExchange(&held, 0, 0))
        end_by_interrupt();
}

void win_interrupts_start(void)
{
    never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
