// rwpack: the package logic on images in memory, and the tool itself on files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tools/rwpack.h"

namespace {

// A linear congruential generator: each step multiplies and adds in wrapping 32-bit arithmetic,
// and the byte is bits 16 to 23 of the new state. With seed 0, the first state is 12345, whose
// bits from 16 up are all zero, so the first byte is 0. The same size and seed always give the
// same bytes, so a test can rebuild a file for comparison or give each case different content by
// seed.
byte_vec pseudo_random_bytes(size_t size, uint32_t seed)
{
    byte_vec bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (uint8_t)(seed >> 16);
    }
    return bytes;
}

// Copies HEADER_PATTERN_SIZE bytes of HEADER_MARKER with no bounds check, so the caller must leave
// that much room after `offset`.
void put_pattern(byte_vec &file, size_t offset)
{
    memcpy(file.data() + offset, HEADER_MARKER, HEADER_PATTERN_SIZE);
}

// An own-file image laid out by hand: the seven headers where the case wants them,
// each followed by its bank of the sample firmware, its trailer in front of header 1.
byte_vec own_file_at(const std::vector<uint32_t> &headers)
{
    byte_vec firmware = make_sample("RW10A");
    // The file ends right after the last bank, so the last header must be the largest offset
    // given.
    byte_vec file(headers[BANK_COUNT - 1] + HEADER_SIZE + LAST_BANK_SIZE, 0);
    // The trailer is the firmware's first TRAILER_SIZE bytes, placed just in front of header 1
    // only when it fits; with header 1 at offset 3 it is left out, which the "leaves no room" case
    // needs.
    if (headers[0] >= TRAILER_SIZE)
        memcpy(file.data() + headers[0] - TRAILER_SIZE, firmware.data(), TRAILER_SIZE);
    uint32_t from = 0;
    // Each header is written before its bank, so when headers lie closer than a header plus a
    // bank, the next header's pattern overwrites the end of the previous bank. The case with
    // headers 40,960 apart builds exactly this.
    for (uint8_t k = 0; k < BANK_COUNT; ++k) {
        put_pattern(file, headers[k]);
        // `from` walks through the firmware, so bank k is the slice that follows the sizes of
        // banks 0 to k-1.
        memcpy(file.data() + headers[k] + HEADER_SIZE, firmware.data() + from, bank_size(k));
        from += bank_size(k);
    }
    return file;
}

// The layout rwpack builds, with the lead-in at `lead_in` whatever that does to the headers.
std::vector<uint32_t> headers_behind_lead_in(uint32_t lead_in)
{
    // No padding is applied, so a lead-in that lead_in_offset would move stays where it is given.
    std::vector<uint32_t> headers;
    for (uint8_t k = 0; k < BANK_COUNT; ++k)
        headers.push_back(lead_in + HEADER_POSITION[k]);
    return headers;
}

// A program of the size the reference executable has in front of its lead-in.
constexpr uint32_t REFERENCE_LEAD_IN = 38368;

// Seed 7 fixes the program bytes, so every call returns the same package and the hard-coded
// offsets below hold.
byte_vec reference_package(void)
{
    byte_vec firmware = make_sample("RW10A");
    return lay_out_package(pseudo_random_bytes(REFERENCE_LEAD_IN, 7), firmware, firmware.data());
}

} // namespace

// ---- checksum rule ------------------------------------------------------------------------

TEST(RwpackChecksum, SumWrapsAndContinues)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // 'a' + 'b' + 'c' is 97 + 98 + 99 = 294, that is 0126h.
    EXPECT_EQ(sum_bytes(abc, 3, 0), 0x0126);
    const uint8_t wrap[] = {0x01, 0x02, 0xFF};
    // The third argument is the starting value, and the result keeps 16 bits: FFFEh + 01h + 02h +
    // FFh = 10100h, kept as 0100h.
    EXPECT_EQ(sum_bytes(wrap, 3, 0xFFFE), 0x0100);
    // A count of zero reads nothing and returns the start value unchanged.
    EXPECT_EQ(sum_bytes(abc, 0, 0x1234), 0x1234);
}

TEST(RwpackChecksum, TextConvertsAsTheProgramDoes)
{
    struct Case {
        const char *text;
        uint16_t value;
    };
    const Case cases[] = {
        {"1A2B", 0x1A2B}, {"1a2b", 0x1A2B}, {"ffff", 0xFFFF}, {"0000", 0x0000},
        {"000G", 16},     // a letter past F adds its whole converted code
        {"00G0", 256},
        {"000 ", 240},    // a space converts to F0h
        {"G000", 0},      // 16 shifted out of 16 bits
    };
    // The expected values show each converted character added after the running value is shifted
    // four bits within 16 bits: G last adds 16, G third adds 16 << 4 = 256, and G first adds 16 <<
    // 12 = 10000h, which falls outside 16 bits.
    for (const Case &c : cases)
        EXPECT_EQ(checksum_from_text((const uint8_t *)c.text), c.value) << c.text;
}

// ---- sample firmware ---------------------------------------------------------------------

TEST(RwpackSample, DeclaresItsOwnChecksumForEveryId)
{
    // The IDs include spaces and non-letter bytes, so make_sample must fit its checksum for any
    // five-byte ID.
    const char *ids[] = {"RW10A", "    X", "ZZ99z", "\x7E\x7E\x7E\x7E\x7E", "     "};
    for (const char *id : ids) {
        byte_vec firmware = make_sample(id);
        ASSERT_EQ(firmware.size(), FIRMWARE_SIZE) << id;
        EXPECT_EQ(memcmp(firmware.data() + CHECKSUM_TEXT_SIZE, id, ID_SIZE), 0) << id;
        // The declared checksum must be upper-case hex digits, and the sum over the whole image
        // must equal their value; inspect_package then takes the image as raw firmware and accepts
        // it.
        for (uint32_t i = 0; i < CHECKSUM_TEXT_SIZE; ++i)
            EXPECT_TRUE(isxdigit(firmware[i]) && !islower(firmware[i])) << id;
        EXPECT_EQ(sum_bytes(firmware.data(), firmware.size(), 0), checksum_from_text(firmware.data())) << id;
        package_report report = inspect_package(firmware);
        EXPECT_EQ(report.form, FORM_RAW) << id;
        EXPECT_TRUE(report.accepted) << id;
    }
}

TEST(RwpackSample, IsTheSameOnEveryRun)
{
    // The tool tests below compare rwpack's files with a fresh make_sample, so the sample must not
    // vary between calls.
    EXPECT_EQ(make_sample("RW10A"), make_sample("RW10A"));
}

// ---- own-file layout --------------------------------------------------------------------

TEST(RwpackLayout, ReferenceProgramSizeGivesTheReferenceOffsets)
{
    // The offsets are hard-coded, so any change to the layout rules that moves a bank fails here.
    package_report report = inspect_package(reference_package());
    ASSERT_EQ(report.form, FORM_OWN_FILE);
    const uint32_t banks[BANK_COUNT] = {79358, 120358, 161348, 202338, 243328, 284318, 325308};
    for (uint8_t k = 0; k < BANK_COUNT; ++k)
        EXPECT_EQ(report.bank_offset[k], banks[k]) << "bank " << (int)k;
    // The trailer ends where header 1 begins: the crafted cases place header 1 at 79328, and 79328
    // - 9 = 79319.
    EXPECT_EQ(report.trailer_offset, 79319u);
    EXPECT_TRUE(report.accepted);
}

TEST(RwpackLayout, EveryProgramSizeGetsSevenHeadersInSevenChunks)
{
    // Around the last chunk position at which header 7's pattern still fits.
    const uint32_t sizes[] = {0, 1, 9, 40750, 40751, 40752, 40959, 40960, 81920 + 40751, 81920 + 40752, 200001};
    byte_vec firmware = make_sample("RW10A");
    for (uint32_t size : sizes) {
        // Seeding with the size gives each program different bytes.
        byte_vec program = pseudo_random_bytes(size, size);
        byte_vec out = lay_out_package(program, firmware, firmware.data());
        uint32_t lead_in = lead_in_offset(size);
        package_report report = inspect_package(out);
        ASSERT_EQ(report.form, FORM_OWN_FILE) << size;
        EXPECT_TRUE(report.accepted) << size;
        EXPECT_TRUE(std::equal(program.begin(), program.end(), out.begin())) << size;
        // The trailer must end exactly where the lead-in ends.
        EXPECT_EQ(report.trailer_offset, lead_in + LEAD_IN_SIZE - TRAILER_SIZE) << size;
        uint32_t from = 0;
        for (uint8_t k = 0; k < BANK_COUNT; ++k) {
            // Header k must lie k + 1 chunks after the chunk holding the lead-in start. For the
            // reference lead-in at 38368 (chunk 0), header 1 lies in chunk 1 and header 7 in chunk
            // 7.
            EXPECT_EQ(report.header_offset[k] / BANK_SIZE, lead_in / BANK_SIZE + k + 1) << size;
            EXPECT_TRUE(std::equal(firmware.begin() + from, firmware.begin() + from + bank_size(k),
                                   out.begin() + report.bank_offset[k]))
                << size << " bank " << (int)k;
            from += bank_size(k);
        }
    }
}

TEST(RwpackLayout, PadsOnlyWhenHeaderSevenWouldStraddle)
{
    // lead_in_offset keeps the program size unless header 7 would cross a chunk end, and then
    // rounds up to the next multiple of BANK_SIZE. So 40752 goes to 40960, and 81920 + 40752 =
    // 122672 goes to 122880.
    EXPECT_EQ(lead_in_offset(40751), 40751u);
    EXPECT_EQ(lead_in_offset(40752), 40960u);
    EXPECT_EQ(lead_in_offset(81920 + 40752), 122880u);
    // A lead-in at 40752 without the padding loses header 7 across a chunk end.
    package_report report = inspect_package(own_file_at(headers_behind_lead_in(40752)));
    EXPECT_EQ(report.form, FORM_NEITHER);
    EXPECT_EQ(report.header_count, 6);
}

TEST(RwpackLayout, ChecksumOverrideIsTheTrailerNotTheBanks)
{
    byte_vec firmware = make_sample("RW10A");
    uint8_t trailer[TRAILER_SIZE];
    // The trailer declares checksum 0000 and ID "    X", while the banks carry the RW10A firmware.
    memcpy(trailer, "0000    X", TRAILER_SIZE);
    package_report report = inspect_package(lay_out_package(byte_vec(), firmware, trailer));
    // computed still covers the firmware in the banks, while expected comes only from the
    // trailer's text, so the package is rejected.
    EXPECT_EQ(report.computed, sum_bytes(firmware.data(), firmware.size(), 0));
    EXPECT_EQ(report.expected, 0);
    EXPECT_EQ(memcmp(report.trailer, trailer, TRAILER_SIZE), 0);
    EXPECT_FALSE(report.accepted);
}

// ---- inspection of crafted files ----------------------------------------------------------

TEST(RwpackInspect, CraftedFiles)
{
    // Each case builds one file; `fault` must be a substring of the first fault reported, and an
    // empty one means no fault may be reported.
    struct Case {
        const char *name;
        std::function<byte_vec(void)> make;
        package_form form;
        uint8_t headers_found;
        // accepted is checked apart from faults: the raw file with one byte changed is rejected
        // with no fault recorded, its mismatch showing only in computed against expected.
        bool accepted;
        const char *fault;  // part of the first rule broken, "" when all hold
    };
    // Positions follow the reference layout, with header 1 at 79328 in chunk 1 and header 2 at
    // 120328. A stray at 40950 crosses the end of chunk 0, and one at 120458 shares header 2's
    // chunk. One at 41000 comes first in chunk 1, so it is taken as header 1 and the real one at
    // 79328 is called the stray. Raw firmware with 1000 extra bytes of 5Ah is still accepted, so
    // bytes past FIRMWARE_SIZE are not summed.
    const Case cases[] = {
        {"reference layout", reference_package, FORM_OWN_FILE, 7, true, ""},
        {"pattern straddling a chunk end ahead of the headers",
         [] { byte_vec f = reference_package(); put_pattern(f, BANK_SIZE - 10); return f; },
         FORM_OWN_FILE, 7, false, "stray header pattern at offset 40950 (chunk 0)"},
        {"second pattern in the chunk of header 2",
         [] { byte_vec f = reference_package(); put_pattern(f, 120358 + 100); return f; },
         FORM_OWN_FILE, 7, false, "stray header pattern at offset 120458 (chunk 2)"},
        {"stray pattern ahead of header 1 in its chunk hides it",
         [] { byte_vec f = reference_package(); put_pattern(f, 41000); return f; },
         FORM_OWN_FILE, 7, false, "stray header pattern at offset 79328 (chunk 1)"},
        {"marker text followed by a non-zero byte is no header",
         [] { byte_vec f = reference_package(); put_pattern(f, 41000); f[41000 + MARKER_LENGTH] = 1; return f; },
         FORM_OWN_FILE, 7, true, ""},
        {"pattern behind header 7 is never reached",
         [] { byte_vec f = reference_package(); f.resize(f.size() + 64, 0); put_pattern(f, f.size() - 40); return f; },
         FORM_OWN_FILE, 7, true, ""},
        {"header 1 at offset 3 leaves no room for the trailer",
         [] { return own_file_at({3, 41000, 82000, 123000, 164000, 205000, 246000}); },
         FORM_OWN_FILE, 7, false, "header 1 at offset 3 leaves no room"},
        {"header 1 at offset 9 puts the trailer at 0",
         [] { return own_file_at({9, 41000, 82000, 123000, 164000, 205000, 246000}); },
         FORM_OWN_FILE, 7, true, ""},
        {"headers 40,960 apart: each bank runs into the next header",
         [] { return own_file_at({40960, 81920, 122880, 163840, 204800, 245760, 286720}); },
         FORM_OWN_FILE, 7, false, "bank 0 (offsets 40990 to 81949) runs into header 2 at offset 81920"},
        {"own file cut short inside bank 6",
         [] { byte_vec f = reference_package(); f.resize(f.size() - 100); return f; },
         FORM_OWN_FILE, 7, false, "bank 6 ends at offset 341692, past the end of the file"},
        {"own file cut short inside bank 2",
         [] { byte_vec f = reference_package(); f.resize(200000); return f; },
         FORM_NEITHER, 3, false, "only 3 of the 7 headers"},
        {"raw firmware", [] { return make_sample("RW10A"); }, FORM_RAW, 0, true, ""},
        {"raw firmware with bytes past the firmware",
         [] { byte_vec f = make_sample("RW10A"); f.resize(FIRMWARE_SIZE + 1000, 0x5A); return f; },
         FORM_RAW, 0, true, ""},
        {"raw firmware with one byte changed",
         [] { byte_vec f = make_sample("RW10A"); f[100000]++; return f; },
         FORM_RAW, 0, false, ""},
        {"short raw file", [] { byte_vec f = make_sample("RW10A"); f.resize(1000); return f; },
         FORM_RAW, 0, false, "1000 bytes, short of the 262144-byte firmware"},
        {"file too short for the trailer", [] { return byte_vec(5, '0'); },
         FORM_RAW, 0, false, "too short to hold the 9-byte trailer"},
        {"empty file", [] { return byte_vec(); }, FORM_RAW, 0, false, "0 bytes"},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside the loop.
        SCOPED_TRACE(c.name);
        package_report report = inspect_package(c.make());
        EXPECT_EQ(report.form, c.form);
        EXPECT_EQ(report.header_count, c.headers_found);
        EXPECT_EQ(report.accepted, c.accepted);
        if (c.fault[0] == '\0') {
            // The streamed faults[0] is evaluated only when the expectation fails, that is when
            // faults is not empty, so it never indexes an empty vector.
            EXPECT_TRUE(report.faults.empty()) << report.faults[0];
        } else {
            ASSERT_FALSE(report.faults.empty());
            // Only the first fault is checked, so each case must break the rule it names ahead of
            // any other.
            EXPECT_NE(report.faults[0].find(c.fault), std::string::npos) << report.faults[0];
        }
    }
}

TEST(RwpackInspect, ShortRawFileCountsOnlyItsOwnBytes)
{
    byte_vec file = make_sample("RW10A");
    file.resize(50000);
    // computed must be the sum of just the 50,000 bytes present, with nothing counted for the
    // missing part of the firmware.
    EXPECT_EQ(inspect_package(file).computed, sum_bytes(file.data(), file.size(), 0));
}

TEST(RwpackInspect, StrayPatternInChunkZeroShiftsEveryBank)
{
    // The locator takes the stray for header 1; only the checksum then gives it away.
    byte_vec file = reference_package();
    // Offset 1000 lies in chunk 0, ahead of the real header 1 at 79328 in chunk 1.
    put_pattern(file, 1000);
    package_report report = inspect_package(file);
    ASSERT_EQ(report.form, FORM_OWN_FILE);
    EXPECT_EQ(report.header_offset[0], 1000u);
    // Each real header moves one place down, so header_offset[6] is the real sixth header: 79328 +
    // 5 × 40990 + 10 = 284288.
    EXPECT_EQ(report.header_offset[6], 79328u + 5 * 40990 + 10);
    // The form and header count look right; only the checksum over the shifted banks differs from
    // the declared one.
    EXPECT_NE(report.computed, report.expected);
    EXPECT_FALSE(report.accepted);
}

// A file larger than any package (the program's offsets are 32-bit) is raw
// firmware: only the bytes the program sends are read, however large it is,
// and its size is told whole. Header patterns past the firmware would make the
// locator call it neither form, and it would read the whole file on the way.
TEST(RwpackInspect, FileBeyondAnyPackageIsReadOnlyWhereTheProgramReads)
{
    struct Far {
        byte_vec firmware;
        uint64_t farthest;
    };
    // Serves the sample firmware below FIRMWARE_SIZE and the header pattern, repeated, everywhere
    // past it, so any read beyond the firmware would find headers. It always returns all n bytes
    // and records the farthest offset ever requested.
    auto read = [](void *ctx, uint64_t offset, uint8_t *buf, size_t n) -> size_t {
        Far &far = *(Far *)ctx;
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = offset + i;
            buf[i] = at < FIRMWARE_SIZE ? far.firmware[at] : (uint8_t)HEADER_MARKER[at % HEADER_PATTERN_SIZE];
        }
        far.farthest = std::max(far.farthest, offset + n);
        return n;
    };
    // 2^32 bytes, 2^32 + FIRMWARE_SIZE and 5 GiB: each size needs more than 32 bits.
    for (uint64_t size : {(uint64_t)1 << 32, ((uint64_t)1 << 32) + FIRMWARE_SIZE, (uint64_t)5 << 30}) {
        Far far = {make_sample("RW10A"), 0};
        package_report report = inspect_package(package_reader{size, read, &far});
        EXPECT_EQ(report.form, FORM_RAW) << size;
        // file_size must hold the full 64-bit size, not a truncated one.
        EXPECT_EQ(report.file_size, size);
        EXPECT_TRUE(report.accepted) << size;
        // The inspector must not ask for any byte past the firmware, however large the file.
        EXPECT_LE(far.farthest, FIRMWARE_SIZE) << size;
    }
}

// ---- the tool on files ----------------------------------------------------------------------

class RwpackTool : public ::testing::Test {
protected:
    // The test's temporary folder: every file the tool reads or writes lies in it, and TearDown
    // removes it with everything in it.
    std::filesystem::path dir;

    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the name must be a writable array.
        char name[] = "/tmp/rwpack_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const char *name) { return (dir / name).string(); }

    // chmod after writing sets the exact mode, whatever the umask did when the stream created the
    // file.
    void write(const char *name, const byte_vec &bytes, mode_t mode = 0644)
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
        out.close();
        chmod(path(name).c_str(), mode);
    }
    // Reads the whole file; a file that cannot be opened gives an empty vector.
    byte_vec read(const char *name)
    {
        std::ifstream in(path(name), std::ios::binary);
        return byte_vec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const char *name) { return std::filesystem::exists(path(name)); }
    // Counts entries directly in the folder, not below it; the tests use it to show that no
    // temporary or stray output was left.
    size_t entries(void)
    {
        return (size_t)std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    }

    // Runs rwpack with `args` (file names relative to the test directory); keeps stderr.
    int run(const std::string &args)
    {
        // A time-out, so that an input rwpack waits on fails the test, not the suite.
        std::string command = std::string("cd '") + dir.string() + "' && timeout 60 '" RWFLASH_BINARY_DIR
                              "/rwpack' " + args + " >stdout.txt 2>stderr.txt";
        // The shell changes into the folder, so relative names in args resolve there. stdout and
        // stderr go to two files that are read and then deleted, so entries() never counts them.
        int status = system(command.c_str());
        std::ifstream err(path("stderr.txt")), out(path("stdout.txt"));
        stderr_text.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        stdout_text.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        std::filesystem::remove(path("stdout.txt"));
        std::filesystem::remove(path("stderr.txt"));
        // A run ended by a signal gives -1, which no exit code compared below can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string stderr_text, stdout_text;
};

TEST_F(RwpackTool, BuildThenInspectAccepts)
{
    // Mode 0750 on the program lets the check below show that the built file carries the same
    // mode.
    write("prog", pseudo_random_bytes(123457, 3), 0750);
    ASSERT_EQ(run("sample -o fw.bin"), 0) << stderr_text;
    ASSERT_EQ(run("build prog fw.bin -o out"), 0) << stderr_text;
    EXPECT_EQ(run("inspect out"), 0) << stderr_text;
    EXPECT_EQ(run("inspect fw.bin"), 0) << stderr_text;
    struct stat st;
    ASSERT_EQ(stat(path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    // The built file must equal what the library lays out in memory from the same program and
    // firmware, with the firmware's own first bytes as trailer.
    EXPECT_EQ(read("out"), lay_out_package(read("prog"), read("fw.bin"), read("fw.bin").data()));
}

// A firmware at the front of a file of 4 GiB and more (sparse: no disk is
// used): its whole size, and how much of it the program leaves unread.
TEST_F(RwpackTool, InspectTellsTheTrueSizeOfAFileOf4GiBAndMore)
{
    ASSERT_EQ(run("sample -o big.bin"), 0) << stderr_text;
    for (uint64_t size : {(uint64_t)1 << 32, ((uint64_t)1 << 32) + 1000}) {
        // resize_file extends the file without writing data, so the first FIRMWARE_SIZE bytes stay
        // the sample and the rest reads as zeros.
        std::filesystem::resize_file(path("big.bin"), size);
        ASSERT_EQ(run("inspect big.bin"), 0) << stderr_text;
        std::string size_line = "big.bin: raw firmware, " + std::to_string(size) + " bytes\n";
        // For 2^32 bytes, the note counts 4294967296 - 262144 = 4294705152 unread bytes.
        std::string note = "the " + std::to_string(size - FIRMWARE_SIZE) + " bytes past 262144 are not read";
        // rfind with position 0 returns 0 only when stdout starts with the size line.
        EXPECT_EQ(stdout_text.rfind(size_line, 0), 0u) << stdout_text;
        EXPECT_NE(stdout_text.find(note), std::string::npos) << stdout_text;
    }
}

TEST_F(RwpackTool, SampleIdReachesTheTrailer)
{
    ASSERT_EQ(run("sample -o fw.bin --id '    X'"), 0) << stderr_text;
    // Byte-for-byte equality with make_sample shows the ID on the command line, leading spaces
    // included, reached the image unchanged.
    EXPECT_EQ(read("fw.bin"), make_sample("    X"));
}

TEST_F(RwpackTool, TrailerOptionsReplaceTheFirmwaresOwn)
{
    // A firmware image without a trailer of its own: its first bytes are just code.
    byte_vec firmware = make_sample("RW10A");
    // The first TRAILER_SIZE bytes become letters and small bytes; build without options then
    // refuses the image with exit 1.
    memcpy(firmware.data(), "ZZZZ\x01\x02\x03\x04\x05", TRAILER_SIZE);
    char sum[8];
    // The image's real sum in four lower-case hex digits; the trailer keeps it as typed, as the
    // memcmp below checks.
    snprintf(sum, sizeof sum, "%04x", sum_bytes(firmware.data(), firmware.size(), 0));
    write("prog", pseudo_random_bytes(5000, 4), 0755);
    write("fw.bin", firmware);
    EXPECT_EQ(run("build prog fw.bin -o out"), 1);
    // --checksum and --id supply both parts of the trailer, and with the real sum the package
    // passes inspection.
    ASSERT_EQ(run(std::string("build prog fw.bin -o out --checksum ") + sum + " --id RW20B"), 0) << stderr_text;
    package_report report = inspect_package(read("out"));
    EXPECT_TRUE(report.accepted);
    EXPECT_EQ(memcmp(report.trailer, sum, CHECKSUM_TEXT_SIZE), 0);
    EXPECT_EQ(memcmp(report.trailer + CHECKSUM_TEXT_SIZE, "RW20B", ID_SIZE), 0);
}

TEST_F(RwpackTool, RefusalsWriteNothing)
{
    byte_vec good = make_sample("RW10A");
    byte_vec bad_sum = good;
    // One flipped bit in the body makes the declared checksum wrong.
    bad_sum[200000] ^= 0x10;
    byte_vec program_with_pattern = pseudo_random_bytes(60000, 5);
    put_pattern(program_with_pattern, 50000);
    // rwpack reads the program 65,536 bytes at a time: a pattern across that seam.
    byte_vec program_with_pattern_across_reads = pseudo_random_bytes(140000, 7);
    // The pattern starts 7 bytes before the 65,536-byte mark, so a search that looked at each read
    // alone would miss it.
    put_pattern(program_with_pattern_across_reads, 65536 - 7);
    byte_vec program_ending_in_marker = pseudo_random_bytes(60000, 6);
    // Only the marker text, without the byte after it, ends the program; the message gives its
    // offset, 60000 - MARKER_LENGTH.
    memcpy(program_ending_in_marker.data() + 60000 - MARKER_LENGTH, HEADER_MARKER, MARKER_LENGTH);

    struct Case {
        const char *name;
        byte_vec program;
        byte_vec firmware;
        const char *options;
        int exit_code;
        const char *message;
    };
    // Two rows pass --force to show it lifts neither a size nor a pattern refusal; exit 1 is for
    // refused inputs, 2 for bad options.
    const Case cases[] = {
        {"firmware one byte short", pseudo_random_bytes(1000, 1), byte_vec(good.begin(), good.end() - 1), "", 1,
         "fw.bin: 262143 bytes"},
        {"firmware one byte long", pseudo_random_bytes(1000, 1),
         [&] { byte_vec f = good; f.push_back(0); return f; }(), "--force", 1, "fw.bin: 262145 bytes"},
        {"checksum does not match", pseudo_random_bytes(1000, 1), bad_sum, "", 1,
         "fw.bin: declared checksum"},
        {"program holds the pattern", program_with_pattern, good, "--force", 1,
         "prog: holds the header pattern (marker text and zero byte) at offset 50000"},
        {"program holds the pattern across two reads", program_with_pattern_across_reads, good, "", 1,
         "prog: holds the header pattern (marker text and zero byte) at offset 65529"},
        {"program ends in the marker text", program_ending_in_marker, good, "", 1,
         "prog: holds the header pattern (marker text and zero byte) at offset 59982"},
        {"checksum option not hex", pseudo_random_bytes(1000, 1), good, "--checksum 12G4", 2, "--checksum '12G4'"},
        {"id option too long", pseudo_random_bytes(1000, 1), good, "--id RW10AB", 2, "--id 'RW10AB'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write("prog", c.program, 0755);
        write("fw.bin", c.firmware);
        // "kept" holds three bytes before each build, so the second build shows that a refused
        // build leaves an existing output as it was.
        write("kept", byte_vec{'o', 'l', 'd'});
        EXPECT_EQ(run(std::string("build prog fw.bin -o out ") + c.options), c.exit_code);
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << stderr_text;
        // Each refusal is exactly one line on standard error.
        EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
        EXPECT_FALSE(exists("out"));
        EXPECT_EQ(run(std::string("build prog fw.bin -o kept ") + c.options), c.exit_code);
        EXPECT_EQ(read("kept"), (byte_vec{'o', 'l', 'd'}));
        EXPECT_EQ(entries(), 3u);  // prog, fw.bin, kept: no temporary left behind
    }
}

TEST_F(RwpackTool, ForceBuildsAMismatchThatInspectThenRefuses)
{
    byte_vec firmware = make_sample("RW10A");
    firmware[200000] ^= 0x10;
    write("prog", pseudo_random_bytes(1000, 1), 0755);
    write("fw.bin", firmware);
    // --force lets the checksum mismatch through with a warning, and the exit code is still 0.
    ASSERT_EQ(run("build prog fw.bin -o out --force"), 0) << stderr_text;
    EXPECT_NE(stderr_text.find("warning"), std::string::npos);
    // inspect has no such override: the package the forced build wrote is refused with exit 1.
    EXPECT_EQ(run("inspect out"), 1);
    EXPECT_NE(stderr_text.find("out: not accepted: checksum computed"), std::string::npos) << stderr_text;
}

TEST_F(RwpackTool, InspectRefusalsAndUsage)
{
    write("short.bin", byte_vec(1000, '0'));
    // A file that is present but refused exits 1 and names the file in its message.
    EXPECT_EQ(run("inspect short.bin"), 1);
    EXPECT_NE(stderr_text.find("short.bin: not accepted: 1000 bytes"), std::string::npos) << stderr_text;
    EXPECT_EQ(run("inspect missing.bin"), 1);
    EXPECT_NE(stderr_text.find("missing.bin: cannot open"), std::string::npos) << stderr_text;
    // No arguments at all is a usage error (2), while --help alone exits 0.
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(run("inspect"), 2);
    EXPECT_EQ(run("inspect a b"), 2);
    EXPECT_EQ(run("pack x"), 2);
    // --force is an option of build, so inspect refuses it as a usage error.
    EXPECT_EQ(run("inspect short.bin --force"), 2);
    EXPECT_EQ(run("sample -o x.bin --id RW1"), 2);
    EXPECT_EQ(run("sample"), 2);
    EXPECT_EQ(run("build prog fw.bin -o"), 2);
    // The sample with a three-character ID was refused before any file was created.
    EXPECT_FALSE(exists("x.bin"));
}

// Outputs that are not files, inputs that are not files or are the output, and
// options given twice: each refused before anything is read or written, with
// the node, the FIFO and every input left as they were. "node" is a character
// device (the numbers of /dev/null; where mknod is not allowed, a link to it):
// renaming a file over it, as an image was once "written" to /dev/sdb, would
// turn it into a regular file.
TEST_F(RwpackTool, NonFilesOwnInputsAndRepeatedOptionsAreRefused)
{
    // If mknod fails, node becomes a symlink to /dev/null; the stat check in the loop follows the
    // link, so it sees a character device either way.
    if (mknod(path("node").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        ASSERT_EQ(symlink("/dev/null", path("node").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    write("prog", pseudo_random_bytes(5000, 4), 0755);
    write("any.bin", make_sample("    X"));
    write("fw.bin", make_sample("RW10A"));
    // The inputs are read once here, so every case can check they were left as they were.
    const byte_vec program = read("prog"), any = read("any.bin"), firmware = read("fw.bin");

    struct Case {
        const char *args;
        int exit_code;
        const char *message;
    };
    const Case cases[] = {
        {"boot any.bin -o node", 1, "node: exists and is not a regular file; rwpack writes files only: write the "
                                    "image to a stick with dd"},
        {"build prog fw.bin -o node", 1, "node: exists and is not a regular file"},
        {"sample -o fifo", 1, "fifo: exists and is not a regular file"},
        {"boot any.bin -o any.bin", 1, "any.bin: is also an input of this command"},
        {"build prog fw.bin -o prog", 1, "prog: is also an input of this command"},
        {"build prog fw.bin -o fw.bin", 1, "fw.bin: is also an input of this command"},
        {"boot /dev/zero -o out.img", 1, "/dev/zero: cannot read: not a regular file"},
        {"boot fifo -o out.img", 1, "fifo: cannot read: not a regular file"},
        {"inspect fifo", 1, "fifo: cannot read: not a regular file"},
        {"build fifo fw.bin -o out", 1, "fifo: cannot read: not a regular file"},
        {"build prog /dev/zero -o out", 1, "/dev/zero: cannot read: not a regular file"},
        {"boot any.bin --port 1 --port 2 -o out.img", 2, "option '--port' given twice"},
        {"boot any.bin -o out.img -o other.img", 2, "option '-o' given twice"},
        {"boot any.bin --iso --iso -o out.img", 2, "option '--iso' given twice"},
        {"sample -o out --id AAAAA --id BBBBB", 2, "option '--id' given twice"},
        {"build prog fw.bin -o out --force --force", 2, "option '--force' given twice"},
        {"build prog fw.bin -o out --checksum 0C60 --checksum 0C60", 2, "option '--checksum' given twice"},
    };
    // Rows with exit 1 are refused files or outputs, and rows with exit 2 are repeated options; in
    // every row nothing may change.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), c.exit_code);
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << stderr_text;
        EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
        struct stat st;
        ASSERT_EQ(stat(path("node").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // lstat rather than stat, so the check is on the FIFO entry itself.
        ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(read("prog"), program);
        EXPECT_EQ(read("any.bin"), any);
        EXPECT_EQ(read("fw.bin"), firmware);
        // The five entries are node, fifo, prog, any.bin and fw.bin.
        EXPECT_EQ(entries(), 5u);  // nothing written, no temporary left behind
    }
}

// Every command reads its options through one parser: each refusal is the whole
// line the user sees, exit code 2, before any file is looked at. An option of
// another command is unknown; boot names itself in all its usage errors and
// refuses a second FIRMWARE where it stands, while build counts its files last.
TEST_F(RwpackTool, UsageErrorsOfEveryCommand)
{
    struct Case {
        const char *args;
        const char *line;   // after "rwpack: ", before " (rwpack --help for usage)"
    };
    const Case cases[] = {
        {"build prog fw.bin -o out --port 1", "build: unknown option '--port'"},
        {"inspect fw.bin --id RW10A", "inspect: unknown option '--id'"},
        {"sample -o out --checksum 0C60", "sample: unknown option '--checksum'"},
        {"boot fw.bin -o out.img --force", "boot: unknown option '--force'"},
        {"build prog fw.bin -o", "option '-o' needs a value"},
        {"boot fw.bin -o", "boot: option '-o' needs a value"},
        {"boot fw.bin --port", "boot: option '--port' needs a value"},
        {"sample -o out --id AAAAA --id BBBBB", "option '--id' given twice"},
        {"boot fw.bin --iso --iso -o out.img", "boot: option '--iso' given twice"},
        {"boot fw.bin any.bin --bogus", "boot: boot needs one FIRMWARE"},
        {"build a b c -o out --bogus", "build: unknown option '--bogus'"},
        {"build prog -o out", "build needs PROGRAM FIRMWARE -o OUT"},
        {"sample -o out -", "sample needs -o FILE"},
        {"inspect", "inspect needs one FILE"},
        {"boot fw.bin", "boot: boot needs FIRMWARE -o IMAGE, or FIRMWARE --pxe DIR"},
        {"frob fw.bin", "unknown command 'frob'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), 2);
        // The whole of standard error is compared, not a substring, so each usage error must be
        // exactly one line with the fixed prefix and suffix.
        EXPECT_EQ(stderr_text, std::string("rwpack: ") + c.line + " (rwpack --help for usage)\n");
        EXPECT_EQ(stdout_text, "");
        // run deletes its own capture files, so any entry here would have come from rwpack.
        EXPECT_EQ(entries(), 0u);
    }
}

// The position form compares the firmware's ID with a revision it never reads
// (four zero bytes): an image made with --port from firmware for one revision
// could only say "This firmware version can not be updated.".
TEST_F(RwpackTool, BootPortRefusesAnIdThePositionFormRefuses)
{
    write("fw.bin", make_sample("RW10A"));
    for (const char *port : {"0", "3"}) {
        // Port 0 and port 3 both refuse this ID with exit 1 and write no image.
        EXPECT_EQ(run(std::string("boot fw.bin -o out.img --port ") + port), 1);
        EXPECT_NE(stderr_text.find("fw.bin: ID \"RW10A\" cannot pass the drive check of --port"), std::string::npos)
            << stderr_text;
        EXPECT_FALSE(exists("out.img"));
    }
    // Only a single digit from 0 to 3 passes; a leading zero, trailing letters, an empty word or a
    // number past the range give usage exit 2.
    for (const char *word : {"4", "02", "1x", "x", "", "257"}) {
        EXPECT_EQ(run(std::string("boot fw.bin -o out.img --port '") + word + "'"), 2) << word;
        EXPECT_NE(stderr_text.find("is not 0, 1, 2 or 3"), std::string::npos) << stderr_text;
    }
}

// --pxe writes a TFTP root: the image `boot -o` writes, the PXELINUX files as
// given, and a dnsmasq.conf whose TFTP root is that folder wherever rwpack ran.
// An empty folder is taken as an absent one.
TEST_F(RwpackTool, BootPxeWritesTheTftpRoot)
{
    // The disk it writes holds the boot program, built only with the DOS build.
    if (!std::filesystem::exists(RWFLASH_BINARY_DIR "/boot/BOOTSECT.BIN"))
        GTEST_SKIP() << "no boot program in this build (the DOS build is off)";
    write("any.bin", make_sample("    X"));
    std::filesystem::create_directory(path("pxl"));
    const char *pxelinux[] = {"pxelinux.0", "ldlinux.c32", "memdisk"};
    for (uint32_t i = 0; i < 3; ++i)
        write((std::string("pxl/") + pxelinux[i]).c_str(), pseudo_random_bytes(20000 + i, 10 + i));
    std::filesystem::create_directory(path("empty"));
    // The plain image from the same firmware and --port is the expected rwflash.img.
    ASSERT_EQ(run("boot any.bin -o flash.img --port 2"), 0) << stderr_text;
    // "root" does not exist yet, while "empty" exists with nothing in it; both must end with the
    // same contents.
    for (const char *root : {"root", "empty"}) {
        SCOPED_TRACE(root);
        ASSERT_EQ(run(std::string("boot any.bin --pxe ") + root + " --port 2 --pxelinux pxl"), 0) << stderr_text;
        std::string at = std::string(root) + "/";
        EXPECT_EQ(read((at + "rwflash.img").c_str()), read("flash.img"));
        for (const char *name : pxelinux)
            EXPECT_EQ(read((at + name).c_str()), read((std::string("pxl/") + name).c_str())) << name;
        std::vector<std::string> names;
        // Names are relative to the root and then sorted, so the comparison does not depend on
        // directory order and includes pxelinux.cfg with its default file.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path(root)))
            names.push_back(std::filesystem::relative(entry.path(), path(root)).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dnsmasq.conf", "ldlinux.c32", "memdisk", "pxelinux.0",
                                                   "pxelinux.cfg", "pxelinux.cfg/default", "rwflash.img"}));
        byte_vec conf = read((at + "dnsmasq.conf").c_str());
        // canonical gives the absolute path with links resolved, so the config names the folder
        // wherever the test ran from.
        std::string tftp_root = "\ntftp-root=" + std::filesystem::canonical(path(root)).string() + "\n";
        EXPECT_NE(std::string(conf.begin(), conf.end()).find(tftp_root), std::string::npos);
    }
}

// Every refusal leaves the folder unwritten (not even created) and the inputs
// as they were.
TEST_F(RwpackTool, BootPxeRefusals)
{
    write("any.bin", make_sample("    X"));
    write("fw.bin", make_sample("RW10A"));
    write("notes.txt", byte_vec{'x'});
    std::filesystem::create_directory(path("pxl"));
    std::filesystem::create_directory(path("partial"));
    std::filesystem::create_directory(path("used"));
    // "partial" lacks ldlinux.c32, so that is the file reported missing; "used" already holds one
    // file.
    for (const char *name : {"pxl/pxelinux.0", "pxl/ldlinux.c32", "pxl/memdisk", "partial/pxelinux.0", "used/x"})
        write(name, pseudo_random_bytes(1000, 5));
    write("partial/memdisk", pseudo_random_bytes(1000, 6));

    struct Case {
        const char *args;
        int exit_code;
        const char *message;
    };
    const Case cases[] = {
        {"boot any.bin --pxe root --pxelinux nothere", 1,
         "nothere/pxelinux.0: No such file or directory; pxelinux.0 comes from the package pxelinux, ldlinux.c32 "
         "and memdisk from syslinux-common (apt install pxelinux syslinux-common), or --pxelinux DIR names a folder "
         "holding all three"},
        {"boot any.bin --pxe root --pxelinux partial", 1, "partial/ldlinux.c32: No such file or directory; "},
        {"boot any.bin --pxe used --pxelinux pxl", 1, "used: is not empty; --pxe names a new or empty folder"},
        {"boot any.bin --pxe notes.txt --pxelinux pxl", 1, "notes.txt: exists and is not a folder"},
        {"boot any.bin --pxe any.bin --pxelinux pxl", 1, "any.bin: is also an input of this command"},
        {"boot any.bin --pxe pxl --pxelinux pxl", 1, "pxl: is also an input of this command"},
        {"boot fw.bin --pxe root --pxelinux pxl --port 2", 1, "fw.bin: ID \"RW10A\" cannot pass the drive check"},
        {"boot any.bin --pxe root --pxelinux pxl --port 4", 2, "--port '4' is not 0, 1, 2 or 3"},
        {"boot any.bin --pxe root -o out.img", 2, "--pxe writes a folder of its own; -o and --iso write an image"},
        {"boot any.bin --pxe root --iso", 2, "--pxe writes a folder of its own"},
        {"boot any.bin -o out.img --pxelinux pxl", 2, "--pxelinux goes with --pxe DIR"},
        {"boot any.bin --pxe root --pxe other", 2, "option '--pxe' given twice"},
        {"boot any.bin --pxe", 2, "option '--pxe' needs a value"},
    };
    // The inputs are read after all setup, so each case can check they were not changed.
    const byte_vec any = read("any.bin"), firmware = read("fw.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), c.exit_code);
        EXPECT_NE(stderr_text.find(c.message), std::string::npos) << stderr_text;
        // No case may create "root" or out.img, and "used" must still hold only its single file
        // afterwards.
        EXPECT_FALSE(exists("root"));
        EXPECT_FALSE(exists("out.img"));
        EXPECT_EQ(read("any.bin"), any);
        EXPECT_EQ(read("fw.bin"), firmware);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("used")), std::filesystem::directory_iterator()),
                  1);
    }
}
