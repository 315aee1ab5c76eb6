// rwpack: the host tool that builds and checks firmware packages. This is its
// logic over bytes in memory; the commands (rwpack_commands.h) add the command
// line (rwpack_cli.h) and the files (rwpack_files.h).
#ifndef RWFLASH_RWPACK_H
#define RWFLASH_RWPACK_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "package/package.h"

typedef std::vector<uint8_t> byte_vec;

constexpr char HEADER_MARKER[MARKER_LENGTH + 1] = "QEV CD-ROM UPGRADE";
static_assert(sizeof(HEADER_MARKER) == HEADER_PATTERN_SIZE, "the pattern is the marker text and its zero");

constexpr uint32_t LEAD_IN_SIZE = BANK_SIZE;
constexpr uint32_t CHECKSUM_TEXT_SIZE = 4;
constexpr uint32_t ID_SIZE = TRAILER_SIZE - CHECKSUM_TEXT_SIZE;
constexpr size_t NO_PATTERN = (size_t)-1;

// Where the package sits relative to the first byte of the lead-in: the trailer
// closes the lead-in, header 1 follows it, bank 0 is followed by ten spare bytes,
// every later header sits right behind the previous bank.
constexpr uint32_t TRAILER_POSITION = LEAD_IN_SIZE - TRAILER_SIZE;
constexpr uint32_t HEADER_POSITION[BANK_COUNT] = {40960, 81960, 122950, 163940, 204930, 245920, 286910};
constexpr uint32_t PACKAGE_SIZE = HEADER_POSITION[BANK_COUNT - 1] + HEADER_SIZE + LAST_BANK_SIZE;

uint32_t bank_size(uint8_t bank);

// 16-bit wrap-around byte sum, continuing from `from`, as the program sums banks.
uint16_t sum_bytes(const uint8_t *data, size_t count, uint16_t from);
// The expected checksum from the four checksum characters, as the program derives
// it: digits and letters of either case give their hex value, any other character
// adds its whole converted byte code.
uint16_t checksum_from_text(const uint8_t *text);

// First start of the 19-byte header pattern at or after `from` whose bytes all lie
// inside data[0..size), or NO_PATTERN.
size_t find_pattern(const uint8_t *data, size_t size, size_t from);

// ---- inspection ----------------------------------------------------------------------
enum package_form { FORM_OWN_FILE, FORM_RAW, FORM_NEITHER };

struct package_report {
    package_form form;
    uint64_t file_size;
    uint8_t header_count;                  // headers the locator found, 0 to 7
    uint32_t header_offset[BANK_COUNT];
    uint32_t bank_offset[BANK_COUNT];      // own file: header + 30; raw: 40,960 x bank
    bool has_trailer;
    uint32_t trailer_offset;
    uint8_t trailer[TRAILER_SIZE];
    uint16_t computed;                     // the bank bytes the program reads, summed
    uint16_t expected;                     // from the trailer's checksum text
    std::vector<std::string> faults;       // package rules broken, one line each
    bool accepted;                         // the program would flash it
};

// The file to inspect, read a piece at a time so that a file of any size costs
// one chunk of memory: `read` fills `buf` with the n bytes at `offset` (always
// inside the file) and returns how many it gave.
struct package_reader {
    uint64_t size;
    size_t (*read)(void *ctx, uint64_t offset, uint8_t *buf, size_t n);
    void *ctx;
};

package_report inspect_package(const package_reader &file);
package_report inspect_package(const byte_vec &file);   // the same over bytes in memory

// ---- building ---------------------------------------------------------------------------
// Where the lead-in goes behind a program of `program_size` bytes: right after it
// when all seven header patterns then fit in their chunks, else at the next chunk.
uint32_t lead_in_offset(uint32_t program_size);
// PROGRAM, zero padding, the lead-in closed by `trailer`, and the seven headers,
// each followed by its bank of `firmware` (FIRMWARE_SIZE bytes).
byte_vec lay_out_package(const byte_vec &program, const byte_vec &firmware, const uint8_t *trailer);

// A FIRMWARE_SIZE-byte raw firmware of pseudo-random bytes whose leading trailer
// (upper-case checksum digits, then `id`, ID_SIZE characters) declares its own sum.
byte_vec make_sample(const char *id);

#endif
