// rwpack build and rwpack sample, the commands that write firmware: an own-file
// package made of a program and a raw firmware, and a synthetic raw firmware.
#include "tools/rwpack.h"
#include "tools/rwpack_cli.h"
#include "tools/rwpack_commands.h"
#include "tools/rwpack_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static bool valid_checksum_text(const char *text)
{
    if (strlen(text) != CHECKSUM_TEXT_SIZE)
        return false;
    for (uint32_t i = 0; i < CHECKSUM_TEXT_SIZE; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex)
            return false;
    }
    return true;
}

static bool valid_id(const char *id)
{
    if (strlen(id) != ID_SIZE)
        return false;
    for (uint32_t i = 0; i < ID_SIZE; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    }
    return true;
}

// ---- build ----------------------------------------------------------------------------------

// The firmware whole (it is small and of one size): 0, or the report of why not.
static int read_firmware(const char *path, byte_vec &firmware)
{
    in_file in;
    if (in_open(in, path) != 0)
        return EXIT_BAD_INPUT;
    if (in.size != FIRMWARE_SIZE) {
        fclose(in.f);
        return bad_input(path, "%llu bytes; a firmware is %u bytes", (unsigned long long)in.size, FIRMWARE_SIZE);
    }
    firmware.resize(FIRMWARE_SIZE);
    read_at(&in, 0, firmware.data(), FIRMWARE_SIZE);
    return in_close(in);
}

// Copies the program to `out` a chunk at a time and looks for the header pattern
// in it on the way; each chunk is searched with the pattern's length less one of
// the chunk before it in front. The padding behind the program starts with a zero
// byte, so a program that ends in the marker text would form a header there too:
// the last search has that zero behind it.
static int copy_program(in_file &program, out_file &out)
{
    constexpr size_t KEEP = HEADER_PATTERN_SIZE - 1;
    std::vector<uint8_t> window(KEEP + CHUNK + 1);
    size_t kept = 0;            // bytes of the chunk before, in front
    uint64_t window_start = 0;  // the file offset of window[0]
    for (uint64_t at = 0; at < program.size;) {
        size_t n = program.size - at < CHUNK ? (size_t)(program.size - at) : CHUNK;
        read_at(&program, at, window.data() + kept, n);
        out_write(out, window.data() + kept, n);
        at += n;
        size_t length = kept + n;
        if (at == program.size)
            window[length++] = 0;
        size_t stray = find_pattern(window.data(), length, 0);
        if (stray != NO_PATTERN) {
            return bad_input(program.path,
                             "holds the header pattern (marker text and zero byte) at offset %llu; "
                             "the locator would take it for a header",
                             (unsigned long long)(window_start + stray));
        }
        size_t next_kept = kept + n < KEEP ? kept + n : KEEP;
        memmove(window.data(), window.data() + kept + n - next_kept, next_kept);
        kept = next_kept;
        window_start = at - kept;
    }
    return 0;
}

static constexpr command_syntax BUILD_SYNTAX = {
    "build", option_bit(OPT_OUT) | option_bit(OPT_CHECKSUM) | option_bit(OPT_ID) | option_bit(OPT_FORCE), "", 0,
    nullptr};

int rwpack_build(int argc, char **argv)
{
    command_line opt;
    if (parse_command_line(argc, argv, BUILD_SYNTAX, opt) != 0)
        return EXIT_USAGE;
    const char *out_path = opt.option[OPT_OUT], *checksum = opt.option[OPT_CHECKSUM], *id = opt.option[OPT_ID];
    bool force = opt.option[OPT_FORCE] != nullptr;
    if (opt.files.size() != 2 || out_path == nullptr)
        return usage_error("build needs PROGRAM FIRMWARE -o OUT");
    if (checksum != nullptr && !valid_checksum_text(checksum))
        return usage_error("--checksum '%s' is not 4 hex digits", checksum);
    if (id != nullptr && !valid_id(id))
        return usage_error("--id '%s' is not 5 printable characters", id);
    const char *program_path = opt.files[0];
    const char *firmware_path = opt.files[1];
    if (check_output(out_path, opt.files, nullptr) != 0)
        return EXIT_BAD_INPUT;

    byte_vec firmware;
    in_file program;
    struct stat program_stat;
    if (in_open(program, program_path) != 0)
        return EXIT_BAD_INPUT;
    fstat(fileno(program.f), &program_stat);
    if (read_firmware(firmware_path, firmware) != 0) {
        fclose(program.f);
        return EXIT_BAD_INPUT;
    }
    if (program.size > UINT32_MAX - PACKAGE_SIZE - BANK_SIZE) {
        fclose(program.f);
        return bad_input(program_path, "%llu bytes, too large to carry a package", (unsigned long long)program.size);
    }

    uint8_t trailer[TRAILER_SIZE];
    memcpy(trailer, firmware.data(), TRAILER_SIZE);
    if (checksum != nullptr)
        memcpy(trailer, checksum, CHECKSUM_TEXT_SIZE);
    if (id != nullptr)
        memcpy(trailer + CHECKSUM_TEXT_SIZE, id, ID_SIZE);
    uint16_t declared = checksum_from_text(trailer);
    uint16_t computed = sum_bytes(firmware.data(), firmware.size(), 0);
    if (declared != computed && !force) {
        fclose(program.f);
        return bad_input(firmware_path, "declared checksum %04X does not match its bytes, which sum to %04X "
                         "(--force builds it anyway)", declared, computed);
    }
    if (declared != computed)
        fprintf(stderr, "rwpack: %s: warning: declared checksum %04X, bytes sum to %04X; built anyway (--force)\n",
                firmware_path, declared, computed);

    // The program, zeros up to the lead-in, then the package laid out behind an
    // empty program: the same bytes as from the lead-in on.
    out_file out;
    if (out_open(out, out_path) != 0) {
        fclose(program.f);
        return EXIT_BAD_INPUT;
    }
    int failed = copy_program(program, out);
    if (in_close(program) != 0)
        failed = EXIT_BAD_INPUT;
    if (failed != 0) {
        out_abandon(out);
        return failed;
    }
    uint32_t lead_in = lead_in_offset((uint32_t)program.size);
    static const uint8_t zeros[BANK_SIZE] = {};
    out_write(out, zeros, lead_in - program.size);
    byte_vec package = lay_out_package(byte_vec(), firmware, trailer);
    out_write(out, package.data(), package.size());

    // The file as written, checked as inspect checks it.
    in_file written = {out_path, fdopen(dup(out.fd), "rb"), out.size, 0};
    if (written.f == nullptr || out.error != 0) {
        if (written.f != nullptr)
            fclose(written.f);
        int error = out.error != 0 ? out.error : errno;
        out_abandon(out);
        return bad_input(out_path, "cannot write: %s", strerror(error));
    }
    package_reader reader = {written.size, read_at, &written};
    package_report check = inspect_package(reader);
    if (in_close(written) != 0) {
        out_abandon(out);
        return EXIT_BAD_INPUT;
    }
    if (check.form != FORM_OWN_FILE || !check.faults.empty()) {
        out_abandon(out);
        return bad_input(firmware_path, "its bytes break the package rules once laid out: %s",
                         check.faults.empty() ? "headers not found" : check.faults[0].c_str());
    }
    if (out_finish(out, program_stat.st_mode & 0777) != 0)
        return EXIT_BAD_INPUT;
    printf("%s: %llu bytes: program %llu bytes, lead-in at %u, header 1 at %u, checksum %04X, ID %.5s\n", out_path,
           (unsigned long long)out.size, (unsigned long long)program.size, check.header_offset[0] - LEAD_IN_SIZE,
           check.header_offset[0], declared, (const char *)trailer + CHECKSUM_TEXT_SIZE);
    return EXIT_DONE;
}

// ---- sample ---------------------------------------------------------------------------------

static constexpr command_syntax SAMPLE_SYNTAX = {"sample", option_bit(OPT_OUT) | option_bit(OPT_ID), "", 0, nullptr};

int rwpack_sample(int argc, char **argv)
{
    command_line opt;
    if (parse_command_line(argc, argv, SAMPLE_SYNTAX, opt) != 0)
        return EXIT_USAGE;
    const char *out_path = opt.option[OPT_OUT];
    if (!opt.files.empty() || out_path == nullptr)
        return usage_error("sample needs -o FILE");
    const char *id = opt.option[OPT_ID] != nullptr ? opt.option[OPT_ID] : "RW10A";
    if (!valid_id(id))
        return usage_error("--id '%s' is not 5 printable characters", id);
    if (check_output(out_path, {}, nullptr) != 0)
        return EXIT_BAD_INPUT;
    byte_vec firmware = make_sample(id);
    if (write_output_file(out_path, firmware) != 0)
        return EXIT_BAD_INPUT;
    printf("%s: raw firmware, %zu bytes, checksum %.4s, ID %s\n", out_path, firmware.size(),
           (const char *)firmware.data(), id);
    return EXIT_DONE;
}

