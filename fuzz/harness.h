// What every fuzz target shares: the whole program run in process on the
// simulated PC, and the promises checked after every run. A broken promise
// prints what broke and aborts, so that libFuzzer keeps the input.
//
// The promises: the program ends through its shut-down path with the IDE
// vectors (76h, 77h) and both 8259 masks as it found them and the package
// closed; its exit code is 0, or 255 only for the locator's read error; it
// never passes control to a null vector; it tells the user how the run ended;
// and it sends bank 255, which makes the drive write its flash, only with the
// checksum the package declares, right behind banks 0 to 5.
#ifndef RWFLASH_FUZZ_HARNESS_H
#define RWFLASH_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

[[noreturn]] void violation(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(cond, ...)          \
    do {                               \
        if (!(cond))                   \
            violation(__VA_ARGS__);    \
    } while (0)

// A private directory for this fuzzing process (in /dev/shm when there is one),
// removed at exit.
const std::string &scratch_dir(void);
// Writes `size` bytes to the file `name` in the scratch directory; returns its path.
std::string write_scratch(const char *name, const uint8_t *data, size_t size);

// The machines the targets choose from: 0 as a PC usually comes up, 1 with null
// IDE vectors (and IRQ 14/15 masked, as a BIOS without handlers keeps them, so
// that an interrupt reaching a null vector is the program's doing), 2 with IRQ
// 14/15 masked and BIOS handlers, 3 with every master IRQ open.
SimMachineConfig machine_variant(uint8_t n);

// Puts the machine back to power-on with `config`, without drives, and sets
// standard input to `input`. The caller attaches the drives.
void fresh_machine(const SimMachineConfig &config, const std::string &input);

// Runs the program with `args` (argv[0] first) on the machine as it stands and
// checks that the interrupt state is back as it was, no null vector was entered
// and no file is left open. Returns the exit code, already checked: 0, or 255
// when `locator_may_fail` (the own-file form) and the run ended with the
// locator's read error. With RWFLASH_FUZZ_SHOW set, the run's standard output
// goes to standard error.
int run_whole_program(const std::vector<std::string> &args, bool locator_may_fail);

// The run told the user how it ended: standard output ends with one of the
// program's closing lines (the prompt, when the user quit or input ran out).
void check_told(void);

// The expected checksum the program derives from the trailer at `offset` of
// `file` (bytes past the end read as the zeros they leave in place).
uint16_t declared_checksum(const std::vector<uint8_t> &file, uint64_t offset);

// A raw package in the scratch directory whose firmware is ten bytes and then
// zeros: the trailer with `id` and the byte that makes the bytes sum to the
// checksum they declare; with `bad`, one off. A drive that takes the first
// bytes of each bank takes all of it.
struct package_file {
    std::string path;
    uint16_t declared;
    bool sums;
};
const package_file &tiny_package(const char *id, bool bad);

// The firmware-ID gate as the user is told it works: the package's ID (its
// first four characters) against a drive's revision.
bool id_fits(const uint8_t *id, const uint8_t *revision);

// One upgrade packet command as a drive received it.
struct bank_command {
    uint8_t bank;
    uint16_t checksum;
};
// The upgrade commands (MODE SELECT of page 2Bh) among `packets`.
std::vector<bank_command> bank_commands(const std::vector<const uint8_t *> &packets);
// The packets the simulated drive at `pos` received, as far as its log keeps them.
std::vector<const uint8_t *> drive_packets(uint8_t pos);
// Bank 255 only with `declared`, and with `verdict_passes` false never; the
// banks of each pass in order, right behind each other when the drive took
// every packet the program sent (a drive behind a noisy cable may not have).
void check_banks(const std::vector<bank_command> &banks, uint16_t declared, bool verdict_passes,
                 bool every_packet_taken);

// The drive at `pos` holds `image` (FIRMWARE_SIZE bytes) in its flash, byte for
// byte: a checksum cannot see a shifted or swapped flash.
void check_flash(uint8_t pos, const uint8_t *image);

// Whether standard output or the coloured screen holds `text`.
bool said(const char *text);

#endif
