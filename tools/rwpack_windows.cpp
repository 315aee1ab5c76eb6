// rwpack's system services on Windows. Names are UTF-8 inside rwpack and
// UTF-16 for Windows, so that a name in any script opens what it names.
#include "tools/rwpack_os.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Windows' longest command line and path, in UTF-16 units.
constexpr int WIDE_UNITS = 32768;

// `path` in UTF-16 in one of two buffers (a call may need two names at once);
// an empty name when it is not valid UTF-8 or too long, which opens nothing.
static const wchar_t *wide(const char *path, int slot)
{
    static wchar_t names[2][WIDE_UNITS];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, names[slot], WIDE_UNITS) <= 0)
        names[slot][0] = L'\0';
    return names[slot];
}

static std::string utf8(const wchar_t *text)
{
    char out[3 * WIDE_UNITS];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr) <= 0)
        return "";
    return out;
}

static UINT console_code_page;

static void restore_code_page(void)
{
    SetConsoleOutputCP(console_code_page);
}

// The arguments in UTF-8. rwpack prints names through the C library, so a
// console shows them in UTF-8 until rwpack ends.
int wmain(int argc, wchar_t **wargv)
{
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        atexit(restore_code_page);
    static std::string kept[WIDE_UNITS / 2];
    static char *argv[WIDE_UNITS / 2 + 1];
    for (int i = 0; i < argc && i < WIDE_UNITS / 2; ++i) {
        kept[i] = utf8(wargv[i]);
        argv[i] = &kept[i][0];
    }
    argv[argc] = nullptr;
    return rwpack_main(argc, argv);
}

std::string rwpack_own_folder(void)
{
    static wchar_t self[WIDE_UNITS];
    DWORD n = GetModuleFileNameW(nullptr, self, WIDE_UNITS);
    if (n == 0 || n >= WIDE_UNITS)
        return "";
    wchar_t *slash = wcsrchr(self, L'\\');
    if (slash)
        slash[1] = L'\0';
    return utf8(self);
}

const char RWPACK_BOOT_MISSING[] = "missing: keep the boot folder beside rwpack.exe, as it came";

std::string rwpack_boot_dir(void)
{
    return rwpack_own_folder() + "boot\\";
}

bool rwpack_exists(const char *path)
{
    return GetFileAttributesW(wide(path, 0)) != INVALID_FILE_ATTRIBUTES;
}

int rwpack_stat(const char *path, struct stat *st)
{
    struct _stat64 st64;
    if (_wstat64(wide(path, 0), &st64) != 0)
        return -1;
    memset(st, 0, sizeof *st);
    st->st_mode = st64.st_mode;
    st->st_size = (off_t)st64.st_size;
    return 0;
}

void rwpack_remove(const char *path)
{
    _wunlink(wide(path, 0));
}

// The template's XXXXXX made unique; the file opened in binary, so that no CR
// is put before a 0Ah byte of the package.
int rwpack_create_unique(char *name_template)
{
    size_t length = strlen(name_template);
    if (length < 6)
        return errno = EINVAL, -1;
    char *x = name_template + length - 6;
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned value = seed + 7919u * (unsigned)attempt;
        for (int i = 0; i < 6; ++i, value /= 36)
            x[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        int fd = _wopen(wide(name_template, 0), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    if (MoveFileExW(wide(from, 0), wide(to, 1), MOVEFILE_REPLACE_EXISTING))
        return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
}

// Windows has no FIFOs among the names a file can have: nothing to wait for.
// A folder (a drive's letter alone names one) is refused as what it is: Windows
// says only "access denied".
int rwpack_open_input(const char *path)
{
    const wchar_t *name = wide(path, 0);
    DWORD attributes = GetFileAttributesW(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    return _wopen(name, _O_RDONLY | _O_BINARY);
}

// The volume and the file index name a file whatever path reaches it; st_ino
// is always 0 there.
static bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION &info)
{
    HANDLE h = CreateFileW(wide(path, 0), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    DWORD attributes = GetFileAttributesW(wide(path, 0));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide((std::string(path) + "\\*").c_str(), 0), &found);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    int count = 0;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            ++count;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return count;
}

int rwpack_make_folder(const char *path)
{
    if (CreateDirectoryW(wide(path, 0), nullptr))
        return 0;
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
}

std::string rwpack_absolute_path(const char *path)
{
    static wchar_t absolute[WIDE_UNITS];
    DWORD n = GetFullPathNameW(wide(path, 0), WIDE_UNITS, absolute, nullptr);
    return n == 0 || n >= WIDE_UNITS ? "" : utf8(absolute);
}

// Windows has no package for them.
const bool RWPACK_SYSTEM_PXELINUX = false;
