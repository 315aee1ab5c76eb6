// The Windows build's entry: the command line in UTF-16, handed on as UTF-8,
// and the program's own file from the system, once the console-event policy
// (interrupts.cpp) and the clock are in force.
#include "platform/windows/win.h"
#include "build_name.h"

#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int rwflash_main(int argc, char **argv);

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
    win_interrupts_start();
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
