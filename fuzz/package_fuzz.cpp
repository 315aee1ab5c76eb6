// The package side: whatever the package file holds, in both forms, the whole
// program runs on a machine with an upgradable drive and keeps its promises.
//
// Input: a control byte, then either the file itself (literal) or a short
// description that lays out a file of up to 1 MiB (layout), so that big files,
// headers straddling chunks and many patterns cost the fuzzer a few bytes.
//   control bits 0-1  form: 0 own file (no argument, argv[0] is the package),
//                     1 raw file named, 2 port id and raw file, 3 raw file named
//                     by a path of any length (the next byte says how long)
//           bit 2     layout description instead of literal bytes
//           bit 3     the drive takes whole banks (else the first 64 bytes of each,
//                     which fails bank 0), in one input of 32 that set it (by a
//                     hash of the input): a whole upgrade costs a hundred times a
//                     short run
//           bits 4-5  where the drive sits: 0 with cdroms at 1 to 3 (the quickest
//                     discovery), 2, 3, or 1 with a cdrom at 0
//           bits 6-7  the machine: as usual, null IDE vectors (IRQ 14/15
//                     masked), IRQ 14/15 masked, every master IRQ open
// Layout: the size in 16-byte units (2 bytes, little-endian; 0 keeps the
// background's size), a background byte (bits 0-1: zeros, sample firmware,
// own-file package of it, FFh; bits 2-5: bytes added to the size, so that a
// file can have any length), then operations, each a byte k and its arguments, by k % 5:
//   0 header pattern at OFFSET (3 bytes)
//   1 header pattern straddling the end of chunk CHUNK (1 byte) by 1 + k/5 % 18
//   2 k/5 literal bytes at OFFSET
//   3 the marker text followed by a nonzero byte at OFFSET
//   4 seal, once all operations are done: checksum text (and an ID) that the
//     bytes the program reads sum to; k/5 bit 0 picks ID "RW10A" over "    A",
//     bit 1 declares one more than the sum (the last seal operation counts)
#include "harness.h"

#include <stdio.h>
#include <string.h>
#include <algorithm>

#include "platform/sim/ide_sim.h"
#include "tools/rwpack.h"

namespace {

constexpr size_t FILE_LIMIT = 1u << 20;
constexpr uint32_t SMALL_TAKE = 64;

enum form_kind { OWN_FILE, RAW, PORT_ID, LONG_NAME };

struct machine_choice {
    uint8_t cdrw;
    uint8_t cdroms;     // bit n: a cdrom at position n
};
constexpr machine_choice machines[4] = {{0, 0x0E}, {2, 0}, {3, 0}, {1, 0x01}};

struct reader {
    const uint8_t *at;
    size_t left;
    bool more() const { return left != 0; }
    uint8_t byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }
    uint32_t offset()
    {
        uint32_t v = byte();
        v |= (uint32_t)byte() << 8;
        return v | (uint32_t)byte() << 16;
    }
};

const byte_vec &sample(void)
{
    static const byte_vec bytes = make_sample("RW10A");
    return bytes;
}

const byte_vec &sample_package(void)
{
    static const byte_vec bytes = lay_out_package(byte_vec(5000, 0x90), sample(), sample().data());
    return bytes;
}

void put(byte_vec &file, size_t at, const void *data, size_t n)
{
    if (at >= file.size())
        return;
    memcpy(file.data() + at, data, n < file.size() - at ? n : file.size() - at);
}

uint16_t raw_sum(const byte_vec &file)
{
    return sum_bytes(file.data(), file.size() < FIRMWARE_SIZE ? file.size() : FIRMWARE_SIZE, 0);
}

// The package's own-file reading, worked out here apart from the program: the
// first header pattern that lies wholly inside each 40,960-byte chunk, one per
// chunk, until seven are found or the file ends; each bank right behind its
// header, read up to the end of the file.
struct own_file_reading {
    uint8_t headers;
    uint32_t header[BANK_COUNT];
    uint16_t sum;
    bool banks_readable;      // every bank starts before the end of the file
};

own_file_reading read_own_file(const byte_vec &file)
{
    own_file_reading r = {};
    const uint8_t *data = file.data();
    for (size_t chunk = 0; r.headers < BANK_COUNT && chunk < file.size(); chunk += BANK_SIZE) {
        const uint8_t *end = data + (file.size() - chunk < BANK_SIZE ? file.size() : chunk + BANK_SIZE);
        for (const uint8_t *p = data + chunk; end - p >= (ptrdiff_t)HEADER_PATTERN_SIZE; ++p) {
            p = (const uint8_t *)memchr(p, HEADER_MARKER[0], (size_t)(end - p) - (HEADER_PATTERN_SIZE - 1));
            if (p == nullptr)
                break;
            if (memcmp(p, HEADER_MARKER, HEADER_PATTERN_SIZE) == 0) {
                r.header[r.headers++] = (uint32_t)(p - data);
                break;
            }
        }
    }
    if (r.headers < BANK_COUNT)
        return r;
    r.banks_readable = true;
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        size_t start = (size_t)r.header[k] + HEADER_SIZE;
        r.banks_readable = r.banks_readable && start < file.size();
        if (start < file.size()) {
            size_t n = file.size() - start < bank_size(k) ? file.size() - start : bank_size(k);
            r.sum = sum_bytes(data + start, n, r.sum);
        }
    }
    return r;
}

// The firmware the program sends from `file`: the raw file's first 262,144
// bytes, or each bank from behind its header; what the file does not hold, zeros.
const byte_vec &firmware_image(const byte_vec &file, const own_file_reading *r)
{
    static byte_vec image(FIRMWARE_SIZE);
    std::fill(image.begin(), image.end(), 0);
    size_t at = 0;
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        size_t start = r ? (size_t)r->header[k] + HEADER_SIZE : at;
        if (start < file.size()) {
            size_t n = file.size() - start < bank_size(k) ? file.size() - start : bank_size(k);
            memcpy(image.data() + at, file.data() + start, n);
        }
        at += bank_size(k);
    }
    return image;
}

uint32_t trailer_of(const own_file_reading &r)
{
    return r.header[0] - TRAILER_SIZE;
}

void hex_text(uint16_t value, char *text)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[i] = digits[value & 15];
}

// Checksum text and ID at the trailer, so that the bytes the program reads sum
// to what the text declares (plus `skew`). A raw file's trailer is part of bank
// 0: the byte behind it closes the gap, as rwpack's sample does.
void seal(byte_vec &file, bool own_file, const char *id, uint16_t skew)
{
    char text[CHECKSUM_TEXT_SIZE];
    if (own_file) {
        own_file_reading r = read_own_file(file);
        if (r.headers < BANK_COUNT || r.header[0] < TRAILER_SIZE)
            return;
        put(file, trailer_of(r) + CHECKSUM_TEXT_SIZE, id, ID_SIZE);
        hex_text((uint16_t)(read_own_file(file).sum + skew), text);
        put(file, trailer_of(r), text, CHECKSUM_TEXT_SIZE);
        return;
    }
    if (file.size() <= TRAILER_SIZE)
        return;
    put(file, CHECKSUM_TEXT_SIZE, id, ID_SIZE);
    file[TRAILER_SIZE] = 0;
    uint16_t rest = (uint16_t)(raw_sum(file) - sum_bytes(file.data(), CHECKSUM_TEXT_SIZE, 0));
    for (uint32_t value = 0; value <= 0xFFFF; ++value) {
        hex_text((uint16_t)value, text);
        uint16_t need = (uint16_t)(value - skew - rest - sum_bytes((const uint8_t *)text, CHECKSUM_TEXT_SIZE, 0));
        if (need <= 0xFF) {
            put(file, 0, text, CHECKSUM_TEXT_SIZE);
            file[TRAILER_SIZE] = (uint8_t)need;
            return;
        }
    }
}

void lay_out(reader in, bool own_file, byte_vec &file)
{
    uint32_t size = in.byte();
    size = (size | (uint32_t)in.byte() << 8) * 16;
    const byte_vec *background = nullptr;
    uint8_t fill = 0;
    uint8_t kind = in.byte();
    switch (kind % 4) {
    case 1: background = &sample(); break;
    case 2: background = &sample_package(); break;
    case 3: fill = 0xFF; break;
    default: break;
    }
    if (size == 0 && background != nullptr)
        size = (uint32_t)background->size();
    size += kind >> 2 & 15;
    if (size > FILE_LIMIT)
        size = FILE_LIMIT;
    file.assign(size, fill);
    for (size_t i = 0; background != nullptr && i < size; i += background->size())
        put(file, i, background->data(), background->size());

    bool sealed = false;
    uint8_t seal_arg = 0;
    while (in.more()) {
        uint8_t k = in.byte();
        uint8_t arg = (uint8_t)(k / 5);
        switch (k % 5) {
        case 0:
            put(file, in.offset() % (size ? size : 1), HEADER_MARKER, HEADER_PATTERN_SIZE);
            break;
        case 1: {
            size_t end = (size_t)(in.byte() + 1) * BANK_SIZE;
            put(file, end - 1 - arg % (HEADER_PATTERN_SIZE - 1), HEADER_MARKER, HEADER_PATTERN_SIZE);
            break;
        }
        case 2: {
            size_t at = in.offset() % (size ? size : 1);
            for (uint8_t i = 0; i < arg; ++i) {
                uint8_t b = in.byte();
                put(file, at + i, &b, 1);
            }
            break;
        }
        case 3: {
            size_t at = in.offset() % (size ? size : 1);
            put(file, at, HEADER_MARKER, MARKER_LENGTH);
            uint8_t after = (uint8_t)(arg | 1);
            put(file, at + MARKER_LENGTH, &after, 1);
            break;
        }
        default:
            sealed = true;
            seal_arg = arg;
            break;
        }
    }
    if (sealed)
        seal(file, own_file, seal_arg & 1 ? "RW10A" : "    A", seal_arg & 2 ? 1 : 0);
}

uint32_t fnv1a(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// The package's ID as the program reads it (past the end of the file: zeros).
bool package_id_fits(const byte_vec &file, uint64_t trailer, const uint8_t *rev)
{
    uint8_t id[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
        if (trailer + CHECKSUM_TEXT_SIZE + i < file.size())
            id[i] = file[trailer + CHECKSUM_TEXT_SIZE + i];
    return id_fits(id, rev);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in{data, size};
    uint8_t control = in.byte();
    form_kind form = (form_kind)(control & 3);
    bool layout = control & 4;
    bool whole_banks = (control & 8) && fnv1a(data, size) % 32 == 0;
    const machine_choice &machine = machines[(control >> 4) & 3];
    uint8_t name_length = form == LONG_NAME ? in.byte() : 0;

    // One buffer for every input: a fresh one would cost more page faults than
    // the program's whole run.
    static byte_vec file;
    if (layout)
        lay_out(in, form == OWN_FILE, file);
    else
        file.assign(in.at, in.at + (in.left < FILE_LIMIT ? in.left : FILE_LIMIT));

    fresh_machine(machine_variant(control >> 6), "");
    SimDriveConfig cdrw = sim_drive_defaults(SIM_CDRW);
    cdrw.flash_seconds = 0;
    cdrw.take = whole_banks ? BANK_SIZE : SMALL_TAKE;
    sim_attach_drive(machine.cdrw, cdrw);
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
        if (machine.cdroms & 1u << pos)
            sim_attach_drive(pos, sim_drive_defaults(SIM_CDROM));

    std::string path = write_scratch("package", file.data(), file.size());
    std::vector<std::string> args;
    switch (form) {
    case OWN_FILE: args = {path}; break;
    case RAW: args = {"/opt/rwflash/rwflash", path}; break;
    case PORT_ID: args = {"/opt/rwflash/rwflash", std::to_string(machine.cdrw), path}; break;
    case LONG_NAME: {
        std::string longer = scratch_dir() + "/";
        for (uint32_t i = 0; i < name_length * 20u; ++i)
            longer += "./";
        args = {"/opt/rwflash/rwflash", longer + "package"};
        break;
    }
    }
    int code = run_whole_program(args, form == OWN_FILE);
    check_told();
    bool opened = args.back().size() < PLAT_PATH_MAX;   // the host's limit too, with the terminator

    // A raw file shorter than the firmware is refused before any drive hears a
    // command.
    if (form != OWN_FILE && opened && file.size() < FIRMWARE_SIZE) {
        FUZZ_CHECK(code == 0 && said("The firmware file holds"), "a %zu-byte raw file not refused",
                   file.size());
        for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
            FUZZ_CHECK(sim_drive_log_count(pos) == 0, "a %zu-byte raw file reached drive %u", file.size(), pos);
        return 0;
    }

    // What the program should have found: the trailer, the declared checksum and
    // the sum of the bytes it reads.
    uint64_t trailer = 0;
    uint16_t sum = raw_sum(file);
    bool banks_readable = true;
    own_file_reading r = {};
    if (form == OWN_FILE) {
        r = read_own_file(file);
        bool located = r.headers == BANK_COUNT;
        FUZZ_CHECK(located == (code == 0), "%u headers, exit code %d", r.headers, code);
        if (!located)
            return 0;
        trailer = trailer_of(r);
        sum = r.sum;
        banks_readable = r.banks_readable;
    }
    uint16_t declared = declared_checksum(file, trailer);
    bool verdict_passes = sum == declared;
    std::vector<bank_command> banks = bank_commands(drive_packets(machine.cdrw));
    check_banks(banks, declared, verdict_passes, true);

    // With a drive that takes whole banks, a package that fits is flashed, and
    // the screen says how the upgrade went.
    static const uint8_t zero_revision[4] = {};
    const uint8_t *rev = form == PORT_ID ? zero_revision : (const uint8_t *)"RW10";
    bool expect_flash = whole_banks && opened && banks_readable && verdict_passes &&
                        package_id_fits(file, trailer, rev);
    bool flashed = sim_drive_flashed(machine.cdrw);
    if (whole_banks)
        FUZZ_CHECK(flashed == expect_flash, "flashed: %d, expected: %d", flashed, expect_flash);
    FUZZ_CHECK(flashed == said("New firmware upgrade successfully."), "flashed: %d, but the screen says otherwise",
               flashed);
    // A drive that takes only part of a bank has not received it: never flashed.
    if (flashed)
        FUZZ_CHECK(whole_banks, "a drive that took %u bytes of each bank was flashed", SMALL_TAKE);
    if (flashed)
        check_flash(machine.cdrw, firmware_image(file, form == OWN_FILE ? &r : nullptr).data());
    if (!banks.empty() && !flashed)
        FUZZ_CHECK(said("New firmware upgrade fail.") || said("Read file error"), "a failed upgrade not reported");
    return 0;
}
