// The Linux build's clock, files and exit.
#include "platform/linux/linux.h"
#include "platform/host/host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static struct timespec clock_origin;

void linux_clock_start(void)
{
    clock_gettime(CLOCK_MONOTONIC, &clock_origin);
}

// The PC's tick rate, 1,193,182/65,536 per second, on the monotonic clock.
int32_t plat_ticks(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t)(now.tv_sec - clock_origin.tv_sec) * 1000000000 +
                 (now.tv_nsec - clock_origin.tv_nsec);
    return (int32_t)((__int128)ns * 1193182 / 65536 / 1000000000);
}

void plat_delay_ms(uint16_t ms)
{
    struct timespec wait = {ms / 1000, (long)(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) < 0 && errno == EINTR)
        ;
}

static const char *open_error = "";

const char *plat_open_error(void)
{
    return open_error;
}

// Only a regular file is a package: a FIFO or a device could block the program
// or never end. It is opened without blocking, so that a FIFO cannot hold it.
int16_t plat_open_read(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        open_error = strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || fd > INT16_MAX) {
        open_error = fd > INT16_MAX ? "too many open files" : "not a regular file";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, 0);
    return (int16_t)fd;
}

// A length of 4 GiB or more reads as the largest 32-bit length.
uint32_t plat_file_length(int16_t handle)
{
    struct stat st;
    if (fstat(handle, &st) < 0)
        return 0;
    return st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    lseek(handle, (off_t)offset, SEEK_SET);
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    return host_read_full(handle, buf, count);
}

void plat_close(int16_t handle)
{
    if (handle >= 0)
        close(handle);
}

void plat_exit(uint8_t code)
{
    linux_release_signals();
    exit(code);
}
