// Instructions per transferred word, for callgrind: runs a few commands of one
// data phase, each inside a function of its own that callgrind is told to count
// (--toggle-collect=cost_<phase>), so that the set-up of each command is left out.
//   rwflash_wordcost in|out|bare-in|bare-out
// Prints the words moved, for dividing callgrind's count by.
#include <stdio.h>
#include <string.h>
#include "bench.h"

constexpr uint16_t COMMANDS = 4;

extern "C" {
__attribute__((noinline)) void cost_in(void) { send_atapi_cmd(); }
__attribute__((noinline)) void cost_out(void) { send_atapi_cmd(); }
__attribute__((noinline)) void cost_bare_in(void) { bare_data_in(); }
__attribute__((noinline)) void cost_bare_out(void) { bare_data_out(); }
}

struct Phase {
    const char *name;
    int (*prepare)(void);
    void (*measured)(void);
};

static int prepare_in(void)
{
    data_in_prepare();
    return 1;
}

static int prepare_out(void)
{
    data_out_prepare();
    return 1;
}

static const Phase phases[] = {
    {"in", prepare_in, cost_in},
    {"out", prepare_out, cost_out},
    {"bare-in", bare_in_prepare, cost_bare_in},
    {"bare-out", bare_out_prepare, cost_bare_out},
};

int main(int argc, char **argv)
{
    for (const Phase &p : phases) {
        if (argc != 2 || strcmp(argv[1], p.name) != 0)
            continue;
        bench_machine_start();
        for (uint16_t i = 0; i < COMMANDS; ++i) {
            if (!p.prepare()) {
                fprintf(stderr, "%s: the drive did not reach its data block\n", p.name);
                return 1;
            }
            p.measured();
            if (drive_bytes_moved() != BENCH_BYTES) {
                fprintf(stderr, "%s: the drive counted %u bytes, not %u\n", p.name,
                        (unsigned)drive_bytes_moved(), (unsigned)BENCH_BYTES);
                return 1;
            }
        }
        printf("%u\n", (unsigned)(COMMANDS * BENCH_WORDS));
        return 0;
    }
    fprintf(stderr, "usage: rwflash_wordcost in|out|bare-in|bare-out\n");
    return 2;
}
