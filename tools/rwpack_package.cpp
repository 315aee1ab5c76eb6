// rwpack's package logic: the locator as the program runs it, the package rules,
// the own-file layout and the synthetic sample firmware.
#include "tools/rwpack.h"

#include <algorithm>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The largest chunk position the lead-in may start at so that every header's
// 19-byte pattern still ends inside its own chunk.
static constexpr uint32_t last_lead_in_position(void)
{
    uint32_t last = BANK_SIZE;
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        uint32_t room = BANK_SIZE - HEADER_PATTERN_SIZE - HEADER_POSITION[k] % BANK_SIZE;
        if (room < last)
            last = room;
    }
    return last;
}
static constexpr uint32_t LAST_LEAD_IN_POSITION = last_lead_in_position();

static std::string text_of(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string text_of(const char *fmt, ...)
{
    char line[200];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

uint32_t bank_size(uint8_t bank)
{
    return bank == BANK_COUNT - 1 ? LAST_BANK_SIZE : BANK_SIZE;
}

uint16_t sum_bytes(const uint8_t *data, size_t count, uint16_t from)
{
    uint16_t sum = from;
    for (size_t i = 0; i < count; ++i)
        sum = (uint16_t)(sum + data[i]);
    return sum;
}

uint16_t checksum_from_text(const uint8_t *text)
{
    uint16_t value = 0;
    for (uint32_t i = 0; i < CHECKSUM_TEXT_SIZE; ++i) {
        uint8_t c = text[i];
        if (c >= 'a' && c <= 'z')
            c = (uint8_t)(c - 'a' + 'A');
        uint8_t digit = c < 0x40 ? (uint8_t)(c - 0x30) : (uint8_t)(c - 0x37);
        value = (uint16_t)(value * 16 + digit);
    }
    return value;
}

size_t find_pattern(const uint8_t *data, size_t size, size_t from)
{
    for (size_t p = from; p + HEADER_PATTERN_SIZE <= size; ++p) {
        if (data[p] == (uint8_t)HEADER_MARKER[0] && memcmp(data + p, HEADER_MARKER, HEADER_PATTERN_SIZE) == 0)
            return p;
    }
    return NO_PATTERN;
}

// ---- inspection ----------------------------------------------------------------------

// A pattern that starts in one chunk may end in the next: a window reads this
// much more than its chunk.
constexpr size_t WINDOW_SIZE = BANK_SIZE + HEADER_PATTERN_SIZE - 1;

// Up to n bytes from `offset`, fewer at the end of the file.
static size_t read_piece(const package_reader &file, uint64_t offset, uint8_t *buf, size_t n)
{
    if (offset >= file.size)
        return 0;
    if (n > file.size - offset)
        n = (size_t)(file.size - offset);
    return file.read(file.ctx, offset, buf, n);
}

// The program's locator: 40,960-byte chunks from offset 0, the first pattern that
// lies wholly inside a chunk counts, at most one per chunk, until seven are found
// or the file ends.
static void run_locator(const package_reader &file, uint8_t *buf, package_report &report)
{
    for (uint64_t location = 0; report.header_count < BANK_COUNT && location < file.size; location += BANK_SIZE) {
        size_t n = read_piece(file, location, buf, BANK_SIZE);
        size_t p = find_pattern(buf, n, 0);
        if (p == NO_PATTERN)
            continue;
        report.header_offset[report.header_count] = (uint32_t)(location + p);
        report.bank_offset[report.header_count] = (uint32_t)(location + p + HEADER_SIZE);
        report.header_count++;
    }
}

static bool is_header(const package_report &report, uint64_t offset)
{
    for (uint8_t k = 0; k < report.header_count; ++k) {
        if (report.header_offset[k] == offset)
            return true;
    }
    return false;
}

static void take_trailer(const package_reader &file, uint32_t offset, package_report &report)
{
    report.has_trailer = true;
    report.trailer_offset = offset;
    read_piece(file, offset, report.trailer, TRAILER_SIZE);
    report.expected = checksum_from_text(report.trailer);
}

// The bytes from `start` up to `end`, added to `sum` a chunk at a time.
static uint16_t sum_range(const package_reader &file, uint8_t *buf, uint64_t start, uint64_t end, uint16_t sum)
{
    for (uint64_t at = start; at < end; at += BANK_SIZE) {
        size_t n = read_piece(file, at, buf, end - at < BANK_SIZE ? (size_t)(end - at) : BANK_SIZE);
        sum = sum_bytes(buf, n, sum);
    }
    return sum;
}

static void inspect_own_file(const package_reader &file, uint8_t *buf, package_report &report)
{
    report.form = FORM_OWN_FILE;
    uint32_t first = report.header_offset[0];
    if (first >= TRAILER_SIZE)
        take_trailer(file, first - TRAILER_SIZE, report);
    else
        report.faults.push_back(text_of("header 1 at offset %u leaves no room for the 9-byte trailer in front of it",
                                        first));

    // Any other pattern ahead of the seventh header is a header the locator may take
    // in place of a real one, or one that hides a real one in its chunk. Each window
    // answers for the patterns that start in its own chunk.
    uint32_t last = report.header_offset[BANK_COUNT - 1];
    for (uint64_t start = 0; start < last; start += BANK_SIZE) {
        size_t n = read_piece(file, start, buf, WINDOW_SIZE);
        for (size_t p = find_pattern(buf, n, 0); p != NO_PATTERN && p < BANK_SIZE && start + p < last;
             p = find_pattern(buf, n, p + 1)) {
            if (!is_header(report, start + p))
                report.faults.push_back(text_of("stray header pattern at offset %llu (chunk %llu), ahead of header 7",
                                                (unsigned long long)(start + p),
                                                (unsigned long long)((start + p) / BANK_SIZE)));
        }
    }

    uint16_t sum = 0;
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        uint64_t start = report.bank_offset[k];
        uint64_t end = start + bank_size(k);
        if (end > file.size) {
            report.faults.push_back(text_of("bank %u ends at offset %llu, past the end of the file (%llu bytes)", k,
                                            (unsigned long long)end, (unsigned long long)file.size));
            end = start < file.size ? file.size : start;
        } else if (k + 1 < BANK_COUNT && end > report.header_offset[k + 1]) {
            report.faults.push_back(text_of("bank %u (offsets %llu to %llu) runs into header %u at offset %u", k,
                                            (unsigned long long)start, (unsigned long long)(end - 1), k + 2,
                                            report.header_offset[k + 1]));
        }
        sum = sum_range(file, buf, start, end, sum);
    }
    report.computed = sum;
}

static void inspect_raw(const package_reader &file, uint8_t *buf, package_report &report)
{
    report.form = FORM_RAW;
    for (uint8_t k = 0; k < BANK_COUNT; ++k)
        report.bank_offset[k] = (uint32_t)BANK_SIZE * k;
    unsigned long long size = file.size;
    if (file.size >= TRAILER_SIZE)
        take_trailer(file, 0, report);
    else
        report.faults.push_back(text_of("%llu bytes, too short to hold the 9-byte trailer", size));
    if (file.size < FIRMWARE_SIZE)
        report.faults.push_back(text_of("%llu bytes, short of the %u-byte firmware: the missing %llu would go out as zeros",
                                        size, FIRMWARE_SIZE, FIRMWARE_SIZE - size));
    report.computed = sum_range(file, buf, 0, file.size < FIRMWARE_SIZE ? file.size : FIRMWARE_SIZE, 0);
}

// The largest own-file package: the program reads a package with 32-bit
// offsets, and rwpack builds none larger.
constexpr uint64_t LARGEST_PACKAGE = UINT32_MAX;

package_report inspect_package(const package_reader &file)
{
    package_report report{};
    report.file_size = file.size;
    std::vector<uint8_t> window(WINDOW_SIZE);
    // A file larger than any package can only be raw firmware, of which the
    // program reads the first bytes: nothing past them is read here either.
    if (file.size <= LARGEST_PACKAGE)
        run_locator(file, window.data(), report);
    if (report.header_count == BANK_COUNT) {
        inspect_own_file(file, window.data(), report);
    } else if (report.header_count == 0) {
        inspect_raw(file, window.data(), report);
    } else {
        report.form = FORM_NEITHER;
        report.faults.push_back(text_of("only %u of the 7 headers found; the locator would end in a read error",
                                        report.header_count));
    }
    report.accepted = report.form != FORM_NEITHER && report.faults.empty() && report.has_trailer &&
                      report.computed == report.expected;
    return report;
}

static size_t read_memory(void *ctx, uint64_t offset, uint8_t *buf, size_t n)
{
    memcpy(buf, ((const byte_vec *)ctx)->data() + offset, n);
    return n;
}

package_report inspect_package(const byte_vec &file)
{
    package_reader reader = {file.size(), read_memory, (void *)&file};
    return inspect_package(reader);
}

// ---- building ---------------------------------------------------------------------------

uint32_t lead_in_offset(uint32_t program_size)
{
    uint32_t position = program_size % BANK_SIZE;
    if (position <= LAST_LEAD_IN_POSITION)
        return program_size;
    return program_size - position + BANK_SIZE;
}

byte_vec lay_out_package(const byte_vec &program, const byte_vec &firmware, const uint8_t *trailer)
{
    uint32_t lead_in = lead_in_offset((uint32_t)program.size());
    byte_vec out(lead_in + PACKAGE_SIZE, 0);
    std::copy(program.begin(), program.end(), out.begin());
    memcpy(out.data() + lead_in + TRAILER_POSITION, trailer, TRAILER_SIZE);
    uint32_t firmware_offset = 0;
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        uint32_t header = lead_in + HEADER_POSITION[k];
        memcpy(out.data() + header, HEADER_MARKER, HEADER_PATTERN_SIZE);
        memcpy(out.data() + header + HEADER_SIZE, firmware.data() + firmware_offset, bank_size(k));
        firmware_offset += bank_size(k);
    }
    return out;
}

byte_vec make_sample(const char *id)
{
    byte_vec firmware(FIRMWARE_SIZE);
    uint32_t state = 0x2545F491u; // xorshift32: the same bytes on every host
    for (uint32_t i = 0; i < FIRMWARE_SIZE; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        firmware[i] = (uint8_t)state;
    }
    memcpy(firmware.data() + CHECKSUM_TEXT_SIZE, id, ID_SIZE);

    // The four digits count in the sum they declare, so the byte right behind the
    // trailer is free to close the gap. value - digit sum advances by at most 89 per
    // step and goes once round the 16-bit circle over all values, so it meets every
    // 256-wide window of the free byte: the search always ends.
    const uint32_t free_byte = TRAILER_SIZE;
    uint16_t rest = sum_bytes(firmware.data() + CHECKSUM_TEXT_SIZE, FIRMWARE_SIZE - CHECKSUM_TEXT_SIZE, 0);
    rest = (uint16_t)(rest - firmware[free_byte]);
    for (uint32_t value = 0;; ++value) {
        char digits[CHECKSUM_TEXT_SIZE + 1];
        snprintf(digits, sizeof digits, "%04X", value);
        uint16_t need = (uint16_t)(value - rest - sum_bytes((const uint8_t *)digits, CHECKSUM_TEXT_SIZE, 0));
        if (need <= 0xFF) {
            memcpy(firmware.data(), digits, CHECKSUM_TEXT_SIZE);
            firmware[free_byte] = (uint8_t)need;
            return firmware;
        }
    }
}
