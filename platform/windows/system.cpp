// The Windows build's clock, files and exit.
#include "platform/windows/win.h"
#include "platform/host/host_io.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <wchar.h>

static LARGE_INTEGER clock_origin, clock_rate;

void win_clock_start(void)
{
    QueryPerformanceFrequency(&clock_rate);
    QueryPerformanceCounter(&clock_origin);
}

// The PC's tick rate, 1,193,182/65,536 per second, on the performance counter.
int32_t plat_ticks(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    __int128 counts = now.QuadPart - clock_origin.QuadPart;
    return (int32_t)(counts * 1193182 / 65536 / clock_rate.QuadPart);
}

void plat_delay_ms(uint16_t ms)
{
    Sleep(ms);
}

bool win_to_wide(const char *utf8, wchar_t *wide, int size)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, size) > 0;
}

bool win_to_utf8(const wchar_t *wide, char *utf8, int size)
{
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, nullptr, nullptr) > 0;
}

// Only a regular file is a package: a pipe or a device could block the
// program or never end. Files are read in binary.
static const char *open_error = "";

const char *plat_open_error(void)
{
    return open_error;
}

// A name as long as Windows allows one, in UTF-16.
constexpr int WIDE_PATH_UNITS = 32768;

// A drive's letter alone ("D:", "D:\\", "\\\\.\\D:") names the drive, never a file:
// the arguments were swapped, or the file forgotten.
static bool names_a_drive(const wchar_t *path)
{
    if (wcsncmp(path, L"\\\\.\\", 4) == 0)
        path += 4;
    bool letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return letter && path[1] == L':' && (path[2] == L'\0' || (path[2] == L'\\' && path[3] == L'\0'));
}

// Windows refuses to open a folder or a drive as a file with "access denied":
// what is wrong is said instead.
static const char *what_it_is(const wchar_t *path)
{
    if (names_a_drive(path))
        return "a drive, not a file (the drive comes first, then the file)";
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "a folder, not a file";
    return nullptr;
}

int16_t plat_open_read(const char *path)
{
    static wchar_t wide[WIDE_PATH_UNITS];
    if (!win_to_wide(path, wide, WIDE_PATH_UNITS)) {
        open_error = "the name is not valid";
        return -1;
    }
    const char *kind = what_it_is(wide);
    if (kind != nullptr) {
        open_error = kind;
        return -1;
    }
    int fd = _wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        open_error = strerror(errno);
        return -1;
    }
    struct _stat64 st;
    if (_fstat64(fd, &st) < 0 || (st.st_mode & _S_IFMT) != _S_IFREG || fd > INT16_MAX) {
        open_error = fd > INT16_MAX ? "too many open files" : "not a regular file";
        _close(fd);
        return -1;
    }
    return (int16_t)fd;
}

// A length of 4 GiB or more reads as the largest 32-bit length.
uint32_t plat_file_length(int16_t handle)
{
    struct _stat64 st;
    if (_fstat64(handle, &st) < 0)
        return 0;
    return st.st_size > (__int64)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    _lseeki64(handle, offset, SEEK_SET);
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    return host_read_full(handle, buf, count);
}

void plat_close(int16_t handle)
{
    if (handle >= 0)
        _close(handle);
}

void plat_exit(uint8_t code)
{
    win_release_interrupts();
    win_console_end();
    exit(code);
}
