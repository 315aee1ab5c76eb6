// rwpack inspect: what the program would make of a file, and its verdict.
#include "tools/rwpack.h"
#include "tools/rwpack_cli.h"
#include "tools/rwpack_commands.h"
#include "tools/rwpack_files.h"

#include <stdio.h>
#include <string>

// Escapes non-printable bytes, '"' and '\\' as \xNN, so text printed between quotes stays
// unambiguous: a zero byte prints as \x00. The buffer of 8 holds the widest piece, "\xFF" and its
// NUL.
static std::string printable(const uint8_t *bytes, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        char piece[8];
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7E && bytes[i] != '"' && bytes[i] != '\\')
            snprintf(piece, sizeof piece, "%c", bytes[i]);
        else
            snprintf(piece, sizeof piece, "\\x%02X", bytes[i]);
        text += piece;
    }
    return text;
}

static const char *form_name(package_form form)
{
    if (form == FORM_OWN_FILE)
        return "own-file package";
    if (form == FORM_RAW)
        return "raw firmware";
    return "neither form (broken own-file package)";
}

// Prints the trailer only when one was found. A raw firmware lists all BANK_COUNT banks; any other
// form lists only the header_count headers found.
static void print_report(const char *path, const package_report &r)
{
    printf("%s: %s, %llu bytes\n", path, form_name(r.form), (unsigned long long)r.file_size);
    if (r.has_trailer) {
        printf("  trailer   at offset %u: checksum text \"%s\", ID \"%s\"\n", r.trailer_offset,
               printable(r.trailer, CHECKSUM_TEXT_SIZE).c_str(),
               printable(r.trailer + CHECKSUM_TEXT_SIZE, ID_SIZE).c_str());
        printf("  checksum  computed %04X, expected %04X: %s\n", r.computed, r.expected,
               r.computed == r.expected ? "agree" : "DISAGREE");
    }
    if (r.form == FORM_RAW) {
        for (uint8_t k = 0; k < BANK_COUNT; ++k)
            printf("  bank %u    at offset %u, %u bytes\n", k, r.bank_offset[k], bank_size(k));
        // Only the first FIRMWARE_SIZE bytes of a raw firmware are examined, so any excess is
        // mentioned.
        if (r.file_size > FIRMWARE_SIZE)
            printf("  note      the %llu bytes past %u are not read\n",
                   (unsigned long long)(r.file_size - FIRMWARE_SIZE), FIRMWARE_SIZE);
    } else {
        for (uint8_t k = 0; k < r.header_count; ++k)
            printf("  header %u  at offset %u (chunk %u), bank %u at %u, %u bytes\n", k + 1, r.header_offset[k],
                   r.header_offset[k] / BANK_SIZE, k, r.bank_offset[k], bank_size(k));
    }
    if (r.faults.empty())
        printf("  rules     hold\n");
    for (const std::string &fault : r.faults)
        printf("  rules     BROKEN: %s\n", fault.c_str());
    // The verdict is printed last, below the faults that explain it.
    printf("  verdict   %s\n", r.accepted ? "accepted" : "REFUSED");
}

static constexpr command_syntax INSPECT_SYNTAX = {"inspect", 0, "", 0, nullptr};

int rwpack_inspect(int argc, char **argv)
{
    command_line opt;
    // INSPECT_SYNTAX accepts no options, so any word that starts with '-' is a usage error.
    if (parse_command_line(argc, argv, INSPECT_SYNTAX, opt) != 0)
        return EXIT_USAGE;
    if (opt.files.size() != 1)
        return usage_error("inspect needs one FILE");
    const char *path = opt.files[0];
    in_file file;
    if (in_open(file, path) != 0)
        return EXIT_BAD_INPUT;
    package_reader reader = {file.size, read_at, &file};
    package_report report = inspect_package(reader);
    // A read error means the report was built from zero-filled bytes, so it is discarded and not
    // printed.
    if (in_close(file) != 0)
        return EXIT_BAD_INPUT;
    print_report(path, report);
    // Exit code 0 means accepted and 1 means refused, as the exit code table in rwpack_cli.h
    // describes.
    if (report.accepted)
        return EXIT_DONE;
    // The first fault gives the reason; with no fault, the message gives the checksum values
    // instead.
    if (!report.faults.empty())
        return bad_input(path, "not accepted: %s", report.faults[0].c_str());
    return bad_input(path, "not accepted: checksum computed %04X, expected %04X", report.computed, report.expected);
}

