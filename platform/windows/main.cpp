// The Windows build's entry: the command line in UTF-16, handed on as UTF-8,
// the program's own file from the system, and Ctrl-C, Ctrl-Break and closing
// the console window under the rules the Linux build applies to signals.
#include "platform/windows/win.h"
#include "build_name.h"

#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int rwflash_main(int argc, char **argv);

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

// Windows' command line is at most 32,767 UTF-16 units; UTF-8 takes at most
// three bytes for each (four for a pair), and each argument ends in a zero.
constexpr int COMMAND_LINE_UNITS = 32768;
static char arguments[3 * COMMAND_LINE_UNITS + COMMAND_LINE_UNITS];
static char *argument_list[COMMAND_LINE_UNITS / 2 + 1];

int wmain(int argc, wchar_t **wargv)
{
    if (argc == 2 && wcscmp(wargv[1], L"--version") == 0) {
        puts(RWFLASH_VERSION_LINE("rwflash-win"));
        return 0;
    }
    never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    win_clock_start();
    // Names in any script reach the program whole: the code-page forms of the
    // arguments have '?' for every character the code page lacks.
    char *next = arguments;
    for (int i = 0; i < argc && i < COMMAND_LINE_UNITS / 2; ++i) {
        int room = (int)(arguments + sizeof arguments - next);
        if (!win_to_utf8(wargv[i], next, room))
            next[0] = '\0';
        argument_list[i] = next;
        next += strlen(next) + 1;
    }
    argument_list[argc] = nullptr;
    // The own-file form reads the program's own file: argv[0] is only the name
    // it was started by, without its folder or its .exe.
    static wchar_t wide_self[COMMAND_LINE_UNITS];
    static char self[3 * COMMAND_LINE_UNITS];
    DWORD n = GetModuleFileNameW(nullptr, wide_self, COMMAND_LINE_UNITS);
    if (n > 0 && n < COMMAND_LINE_UNITS && win_to_utf8(wide_self, self, sizeof self))
        argument_list[0] = self;
    return rwflash_main(argc, argument_list);
}
