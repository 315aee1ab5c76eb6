// Runs the real program, from its entry, on a simulated machine, as a user would:
// the command line, standard input, and afterwards the screen, standard output,
// the exit code and the drives. Every run also checks that the machine's
// interrupt state is back as it was found and that the package was closed.
#ifndef RWFLASH_TEST_PROGRAM_H
#define RWFLASH_TEST_PROGRAM_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "platform/sim/sim.h"

typedef std::vector<uint8_t> bytes;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `args` (without argv[0], which is `self`) on the machine `drives`
    // (RWFLASH_SIM form) with `input` on standard input; returns the exit code.
    int run(const std::string &drives, const std::vector<std::string> &args,
            const std::string &input = "", const std::string &self = "/opt/rwflash/rwflash");

    std::string out() const;              // standard output, spinner runs folded (see below)
    std::string raw_out() const;          // standard output byte for byte
    std::string err() const;              // standard error and the coloured path, spinner runs folded
    std::string raw_err() const;          // the same byte for byte
    std::string row(int r) const;         // a screen row, trailing blanks trimmed
    uint8_t attr(int column, int r) const;
    std::vector<std::string> screen() const;  // the non-blank rows, top to bottom

    std::string file(const std::string &name, const bytes &content);

    SimMachineConfig machine = sim_default_machine();
    uint32_t reads_before_failure = UINT32_MAX;   // file reads that succeed in a run
    sim_time stop_at = 0;                         // a signal ends the run then (0: none)
    sim_event_fn watcher = nullptr;               // runs 1 ms into the run (it may go on)
    int input_fd = -1;                            // standard input read from this descriptor
                                                  // (a terminal) instead of `input`
    std::string dir;
};

// Spinner runs (" \" " |" " /" " -" ...) that start with a backslash and turn in
// order are folded to "<N>", and the elapsed time to "<t>"; all else stays as written.
std::string fold_output(const std::string &raw);
// `expected` with "<*>" standing for any spinner run.
bool output_matches(const std::string &expected, const std::string &folded);

// Firmware and packages.
bytes sample_firmware(const char *id);
// A raw file of `size` bytes (sample content, zeros past 262,144) with the
// checksum text `text`, whose bytes the program will sum to `sum`.
bytes raw_with_checksum(const char *id, uint32_t size, const char *text = "0000", uint16_t sum = 0);
bytes own_file_package(const bytes &firmware);
uint16_t byte_sum(const bytes &data, size_t count);

#endif
