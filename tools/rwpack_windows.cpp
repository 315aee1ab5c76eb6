// rwpack's system services on Windows.
#include "tools/rwpack_os.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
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

// Windows has no FIFOs among the names a file can have: nothing to wait for.
int rwpack_open_input(const char *path)
{
    return open(path, O_RDONLY | O_BINARY);
}

// The volume and the file index name a file whatever path reaches it; st_ino
// is always 0 there.
static bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION &info)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

bool rwpack_same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, ia) && file_identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int rwpack_folder_entries(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    int count = 0;
    do {
        if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
            ++count;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return count;
}

int rwpack_make_folder(const char *path)
{
    if (CreateDirectoryA(path, nullptr))
        return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
}

std::string rwpack_absolute_path(const char *path)
{
    char absolute[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path, sizeof absolute, absolute, nullptr);
    return n == 0 || n >= sizeof absolute ? "" : absolute;
}

// Windows has no package for them.
const bool RWPACK_SYSTEM_PXELINUX = false;
