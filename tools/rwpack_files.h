// rwpack's file layer: inputs read a chunk at a time and outputs replaced whole,
// over the system services of rwpack_os.h. Each failure is reported here, once,
// with the file's name.
#ifndef RWFLASH_RWPACK_FILES_H
#define RWFLASH_RWPACK_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/types.h>
#include <vector>
#include "tools/rwpack.h"

// Files go through one chunk of memory each way: a package of any size costs
// no more than this.
constexpr size_t CHUNK = 65536;

// An open input file and its size.
struct in_file {
    const char *path;
    FILE *f;
    uint64_t size;
    int error;      // the first read error
};

// Opens the regular file `path`. 0, or the exit code after the message.
int in_open(in_file &in, const char *path);

// Fills `buf` with the n bytes at `offset` of the in_file `ctx`, zeros where the
// read fails (the first failure is kept for in_close); returns n. The form of
// package_reader's read.
size_t read_at(void *ctx, uint64_t offset, uint8_t *buf, size_t n);

// Closes the file; 0, or the exit code after the report of its first read error.
int in_close(in_file &in);

// The output goes to a temporary file beside `path` that is renamed over `path`
// at the end: a failure leaves no partial file and any earlier `path` untouched.
struct out_file {
    const char *path;
    std::string temp;
    int fd;
    int error;      // the first write error
    uint64_t size;
};

// Creates the temporary file. 0, or the exit code after the message.
int out_open(out_file &out, const char *path);

// Appends; the first failure is kept for out_finish.
void out_write(out_file &out, const uint8_t *data, size_t size);

// Closes and removes the temporary file, leaving `path` as it was.
void out_abandon(out_file &out);

// Gives the file the permission bits `mode` and renames it over its path. 0, or
// the exit code after the message.
int out_finish(out_file &out, mode_t mode);

// Writes `data` to `path` whole, as out_file does. 0, or the exit code after the message.
int write_output_file(const char *path, const byte_vec &data);

// Refuses an output `path` that exists and is not a regular file (a device
// node, a FIFO: writing beside it and renaming would only replace the node),
// or that is one of `inputs`; `advice` (or null) follows the first refusal.
// Returns 0, or the exit code after the message.
int check_output(const char *path, const std::vector<const char *> &inputs, const char *advice);

// Reads the regular file `path` whole into `data` when it holds at most `limit`
// bytes; `size` is its size either way, and nothing is read past the limit.
// Returns 0, or the exit code after the message.
int read_input_file(const char *path, uint64_t limit, byte_vec &data, uint64_t &size);

#endif
