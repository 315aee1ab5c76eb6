// rwpack's file layer: inputs read a chunk at a time and outputs replaced whole.
#include "tools/rwpack_files.h"
#include "tools/rwpack_cli.h"
#include "tools/rwpack_os.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// path and error are set first so that in_close can report on this file.
int in_open(in_file &in, const char *path)
{
    in.path = path;
    in.error = 0;
    // Opened without waiting, so that a FIFO with no writer is refused, not
    // waited for.
    int fd = rwpack_open_input(path);
    if (fd < 0)
        return bad_input(path, "cannot open: %s", errno == EISDIR ? "a folder, not a file" : strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int failed = errno;
        close(fd);
        return bad_input(path, "cannot read: %s", strerror(failed));
    }
    // Only a regular file has a size from fstat that read_at and package checks can rely on.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return bad_input(path, "cannot read: not a regular file");
    }
    // On success the stream owns fd, and the fclose in in_close releases it.
    in.f = fdopen(fd, "rb");
    if (in.f == nullptr) {
        int failed = errno;
        close(fd);
        return bad_input(path, "cannot read: %s", strerror(failed));
    }
    in.size = (uint64_t)st.st_size;
    return 0;
}

// Always returns n, so callers learn of a failure only through in.error when in_close runs.
size_t read_at(void *ctx, uint64_t offset, uint8_t *buf, size_t n)
{
    in_file &in = *(in_file *)ctx;
    size_t got = 0;
    if (fseeko(in.f, (off_t)offset, SEEK_SET) == 0)
        got = fread(buf, 1, n, in.f);
    if (got < n && in.error == 0)
        in.error = ferror(in.f) ? errno : EIO;
    // The unread tail is zeroed, so callers never see stale buffer contents.
    memset(buf + got, 0, n - got);
    return n;
}

int in_close(in_file &in)
{
    fclose(in.f);
    return in.error != 0 ? bad_input(in.path, "cannot read: %s", strerror(in.error)) : 0;
}

// The temporary name is path plus ".XXXXXX", passed as a writable buffer for rwpack_create_unique
// to complete.
int out_open(out_file &out, const char *path)
{
    out.path = path;
    out.temp = std::string(path) + ".XXXXXX";
    out.error = 0;
    out.size = 0;
    out.fd = rwpack_create_unique(&out.temp[0]);
    if (out.fd < 0)
        return bad_input(path, "cannot create: %s", strerror(errno));
    return 0;
}

void out_write(out_file &out, const uint8_t *data, size_t size)
{
    // Retries after EINTR, continues after partial writes, and stops at the first error; a
    // zero-byte write counts as EIO.
    for (size_t done = 0; done < size && out.error == 0;) {
        ssize_t n = write(out.fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            out.error = n < 0 ? errno : EIO;
        else
            done += (size_t)n;
    }
    // Adds the requested size even after a failure, so size is the size the file was meant to
    // have.
    out.size += size;
}

void out_abandon(out_file &out)
{
    close(out.fd);
    rwpack_remove(out.temp.c_str());
}

// Sets the mode, closes, then renames, each step only if the earlier ones succeeded; on any
// failure the temporary file is removed and path is unchanged.
int out_finish(out_file &out, mode_t mode)
{
    int failed = out.error;
    if (failed == 0 && rwpack_set_mode(out.fd, mode) != 0)
        failed = errno;
    if (close(out.fd) != 0 && failed == 0)
        failed = errno;
    if (failed == 0 && rwpack_replace(out.temp.c_str(), out.path) != 0)
        failed = errno;
    if (failed != 0) {
        rwpack_remove(out.temp.c_str());
        return bad_input(out.path, "cannot write: %s", strerror(failed));
    }
    return 0;
}

int write_output_file(const char *path, const byte_vec &data)
{
    out_file out;
    if (out_open(out, path) != 0)
        return EXIT_BAD_INPUT;
    out_write(out, data.data(), data.size());
    return out_finish(out, rwpack_default_mode());
}

int check_output(const char *path, const std::vector<const char *> &inputs, const char *advice)
{
    struct stat out;
    // A path that cannot be stat'ed is accepted here; out_open reports any real problem later.
    if (rwpack_stat(path, &out) != 0)
        return 0;
    if (!S_ISREG(out.st_mode))
        return bad_input(path, "exists and is not a regular file; rwpack writes files only%s%s",
                         advice ? ": " : "", advice ? advice : "");
    for (const char *input : inputs) {
        if (rwpack_same_file(input, path))
            return bad_input(path, "is also an input of this command; -o names another file");
    }
    return 0;
}

// Example: a 2 MB file with a 1 MB limit sets size to 2097152, leaves data as it was, and returns
// 0.
int read_input_file(const char *path, uint64_t limit, byte_vec &data, uint64_t &size)
{
    in_file in;
    if (in_open(in, path) != 0)
        return EXIT_BAD_INPUT;
    size = in.size;
    // The file is closed without reading, so no read error can arise.
    if (in.size > limit) {
        fclose(in.f);
        return 0;
    }
    data.resize((size_t)in.size);
    read_at(&in, 0, data.data(), data.size());
    return in_close(in);
}
