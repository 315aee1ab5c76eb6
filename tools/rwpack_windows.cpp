// rwpack's system services on Windows.
#include "tools/rwpack_os.h"

#include <windows.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

std::string rwpack_own_folder(void)
{
    char self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self)
        return "";
    char *slash = strrchr(self, '\\');
    if (slash)
        slash[1] = 0;
    return self;
}

// MinGW-w64's mkstemp opens the file in binary: no CR is put before a 0Ah
// byte of the package.
int rwpack_create_unique(char *name_template)
{
    return mkstemp(name_template);
}

// Windows files have no permission bits: a package of an .exe runs as the
// .exe does.
mode_t rwpack_default_mode(void)
{
    return 0;
}

int rwpack_set_mode(int, mode_t)
{
    return 0;
}

// rename() refuses to replace a file on Windows.
int rwpack_replace(const char *from, const char *to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
        return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
}
