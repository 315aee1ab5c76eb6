// The simulated PC's DOS file services: handles from 5 up, each a host descriptor
// of a regular file opened for reading.
#include "platform/host/host_io.h"
#include "machine.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// DOS hands out 0-4 to the standard devices; a program's own files start at 5.
constexpr int16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t MAX_FILES = 8;

static int file_fds[MAX_FILES] = {-1, -1, -1, -1, -1, -1, -1, -1};   // host descriptor, -1 free
static_assert(MAX_FILES == 8, "file_fds starts with every slot free");
static bool reads_fail_later;
static uint32_t reads_before_failure;

static int file_fd(int16_t handle, const char *call)
{
    int16_t slot = (int16_t)(handle - FIRST_FILE_HANDLE);
    if (slot < 0 || slot >= (int16_t)MAX_FILES || file_fds[slot] < 0)
        sim_fatal("%s on handle %d, which is not open", call, handle);
    return file_fds[slot];
}

// Only a regular file is a package. O_NONBLOCK lets the check see a FIFO or a
// device without waiting for a writer; reads of a regular file never block anyway.
static const char *open_error = "";

const char *plat_open_error(void)
{
    return open_error;
}

int16_t plat_open_read(const char *path)
{
    sim_machine_step(COST_CALL);
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot) {
        if (file_fds[slot] >= 0)
            continue;
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            open_error = strerror(errno);
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            open_error = "not a regular file";
            close(fd);
            return -1;
        }
        file_fds[slot] = fd;
        return (int16_t)(FIRST_FILE_HANDLE + slot);
    }
    open_error = "too many open files";
    return -1;
}

// DOS keeps a 32-bit length: a longer file saturates, so it reads as any file too
// long to be a firmware image instead of wrapping to a short one.
uint32_t plat_file_length(int16_t handle)
{
    sim_machine_step(COST_CALL);
    struct stat st;
    if (fstat(file_fd(handle, "plat_file_length"), &st) != 0)
        sim_fatal("fstat on handle %d: %s", handle, strerror(errno));
    return (uint64_t)st.st_size > UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    sim_machine_step(COST_CALL);
    if (lseek(file_fd(handle, "plat_seek"), (off_t)offset, SEEK_SET) < 0)
        sim_fatal("lseek on handle %d: %s", handle, strerror(errno));
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    sim_machine_step(COST_CALL);
    int fd = file_fd(handle, "plat_read");
    if (reads_fail_later) {
        if (reads_before_failure == 0)
            return -1;
        --reads_before_failure;
    }
    return host_read_full(fd, buf, count);
}

void plat_close(int16_t handle)
{
    sim_machine_step(COST_CALL);
    close(file_fd(handle, "plat_close"));
    file_fds[handle - FIRST_FILE_HANDLE] = -1;
}

void files_reset(void)
{
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot) {
        if (file_fds[slot] >= 0)
            close(file_fds[slot]);
        file_fds[slot] = -1;
    }
    reads_fail_later = false;
    reads_before_failure = 0;
}

uint16_t sim_open_files(void)
{
    uint16_t n = 0;
    for (uint16_t slot = 0; slot < MAX_FILES; ++slot)
        n = (uint16_t)(n + (file_fds[slot] >= 0));
    return n;
}

void sim_fail_reads_after(uint32_t reads)
{
    reads_fail_later = true;
    reads_before_failure = reads;
}

