// rwpack: builds, inspects and synthesises firmware packages for rwflash.
//   rwpack build PROGRAM FIRMWARE -o OUT [--checksum XXXX] [--id IIIII] [--force]
//   rwpack inspect FILE
//   rwpack sample -o FILE [--id IIIII]
//   rwpack --version
// Exit codes: 0 done (inspect: the program would accept the file), 1 bad input or
// a file the program would refuse, 2 usage error.
#include "tools/rwpack.h"
#include "tools/rwpack_boot.h"
#include "tools/rwpack_os.h"
#include "build_name.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char USAGE[] =
    "usage: rwpack build PROGRAM FIRMWARE -o OUT [--checksum XXXX] [--id IIIII] [--force]\n"
    "       rwpack inspect FILE\n"
    "       rwpack sample -o FILE [--id IIIII]\n"
    "       rwpack boot FIRMWARE -o IMAGE [--port N] [--iso]\n"
    "       rwpack boot FIRMWARE --pxe DIR [--port N] [--pxelinux DIR]\n"
    "       rwpack --version\n"
    "\n"
    "build    writes OUT: PROGRAM with FIRMWARE (262,144 bytes) behind it as an own-file\n"
    "         package. The trailer is the firmware's first 9 bytes; --checksum replaces\n"
    "         its 4 hex digits, --id its 5 ID characters. A declared checksum that does\n"
    "         not match the firmware's bytes is refused unless --force.\n"
    "inspect  shows FILE's form, trailer, checksums, bank offsets and locator rules;\n"
    "         exit code 0 only when rwflash would accept it.\n"
    "sample   writes a synthetic 262,144-byte raw firmware whose trailer declares its\n"
    "         own checksum (ID RW10A unless --id).\n"
    "boot     writes a 1.44 MB boot floppy image (--iso: a bootable CD image) that runs\n"
    "         rwflash without DOS on FIRMWARE (raw, checked as inspect does); --port N\n"
    "         gives the drive position (0-3) instead of detecting it, for firmware\n"
    "         made for any revision (ID beginning with four blanks) only. --pxe writes\n"
    "         DIR, new or empty, as a TFTP root that boots the floppy image over the\n"
    "         network (PXELINUX and MEMDISK, from the packages pxelinux and\n"
    "         syslinux-common or from the folder --pxelinux names) with a dnsmasq.conf.\n"
    "\n"
    "exit codes: 0 done or accepted, 1 bad input or not accepted, 2 usage error\n";

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

struct options {
    std::vector<const char *> files;
    const char *out;
    const char *checksum;
    const char *id;
    bool force;
};

static int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int usage_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("rwpack: ", stderr);
    vfprintf(stderr, fmt, args);
    fputs(" (rwpack --help for usage)\n", stderr);
    va_end(args);
    return EXIT_USAGE;
}

static int bad_input(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int bad_input(const char *path, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "rwpack: %s: ", path);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return EXIT_BAD_INPUT;
}

// The options each command accepts.
struct command_syntax {
    bool checksum_and_force;
    bool id;
    bool out;
};

static int parse_options(int argc, char **argv, const command_syntax &syntax, options &opt)
{
    opt = options{};
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            opt.files.push_back(arg);
            continue;
        }
        if (syntax.checksum_and_force && strcmp(arg, "--force") == 0) {
            if (opt.force)
                return usage_error("option '%s' given twice", arg);
            opt.force = true;
            continue;
        }
        const char **slot = nullptr;
        if (syntax.out && strcmp(arg, "-o") == 0)
            slot = &opt.out;
        else if (syntax.checksum_and_force && strcmp(arg, "--checksum") == 0)
            slot = &opt.checksum;
        else if (syntax.id && strcmp(arg, "--id") == 0)
            slot = &opt.id;
        if (slot == nullptr)
            return usage_error("%s: unknown option '%s'", argv[1], arg);
        if (*slot != nullptr)
            return usage_error("option '%s' given twice", arg);
        if (i + 1 >= argc)
            return usage_error("option '%s' needs a value", arg);
        *slot = argv[++i];
    }
    return 0;
}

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

// ---- files ---------------------------------------------------------------------------------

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

static int in_open(in_file &in, const char *path)
{
    in.path = path;
    in.error = 0;
    // Opened without waiting, so that a FIFO with no writer is refused, not
    // waited for.
    int fd = rwpack_open_input(path);
    if (fd < 0)
        return bad_input(path, "cannot open: %s", errno == EISDIR ? "a folder, not a file" : strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int failed = errno;
        close(fd);
        return bad_input(path, "cannot read: %s", strerror(failed));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return bad_input(path, "cannot read: not a regular file");
    }
    in.f = fdopen(fd, "rb");
    if (in.f == nullptr) {
        int failed = errno;
        close(fd);
        return bad_input(path, "cannot read: %s", strerror(failed));
    }
    in.size = (uint64_t)st.st_size;
    return 0;
}

static size_t read_at(void *ctx, uint64_t offset, uint8_t *buf, size_t n)
{
    in_file &in = *(in_file *)ctx;
    size_t got = 0;
    if (fseeko(in.f, (off_t)offset, SEEK_SET) == 0)
        got = fread(buf, 1, n, in.f);
    if (got < n && in.error == 0)
        in.error = ferror(in.f) ? errno : EIO;
    memset(buf + got, 0, n - got);
    return n;
}

// Closes the file; 0, or the report of its first read error.
static int in_close(in_file &in)
{
    fclose(in.f);
    return in.error != 0 ? bad_input(in.path, "cannot read: %s", strerror(in.error)) : 0;
}

// The output goes to a temporary file beside `path` that is renamed over `path`
// at the end: a failure leaves no partial file and any earlier `path` untouched.
struct out_file {
    const char *path;
    std::string temp;
    int fd;
    int error;      // the first write error
    uint64_t size;
};

static int out_open(out_file &out, const char *path)
{
    out.path = path;
    out.temp = std::string(path) + ".XXXXXX";
    out.error = 0;
    out.size = 0;
    out.fd = rwpack_create_unique(&out.temp[0]);
    if (out.fd < 0)
        return bad_input(path, "cannot create: %s", strerror(errno));
    return 0;
}

static void out_write(out_file &out, const uint8_t *data, size_t size)
{
    for (size_t done = 0; done < size && out.error == 0;) {
        ssize_t n = write(out.fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            out.error = n < 0 ? errno : EIO;
        else
            done += (size_t)n;
    }
    out.size += size;
}

static void out_abandon(out_file &out)
{
    close(out.fd);
    rwpack_remove(out.temp.c_str());
}

static int out_finish(out_file &out, mode_t mode)
{
    int failed = out.error;
    if (failed == 0 && rwpack_set_mode(out.fd, mode) != 0)
        failed = errno;
    if (close(out.fd) != 0 && failed == 0)
        failed = errno;
    if (failed == 0 && rwpack_replace(out.temp.c_str(), out.path) != 0)
        failed = errno;
    if (failed != 0) {
        rwpack_remove(out.temp.c_str());
        return bad_input(out.path, "cannot write: %s", strerror(failed));
    }
    return 0;
}

int write_output_file(const char *path, const byte_vec &data)
{
    out_file out;
    if (out_open(out, path) != 0)
        return EXIT_BAD_INPUT;
    out_write(out, data.data(), data.size());
    return out_finish(out, rwpack_default_mode());
}

int check_output(const char *path, const std::vector<const char *> &inputs, const char *advice)
{
    struct stat out;
    if (rwpack_stat(path, &out) != 0)
        return 0;
    if (!S_ISREG(out.st_mode))
        return bad_input(path, "exists and is not a regular file; rwpack writes files only%s%s",
                         advice ? ": " : "", advice ? advice : "");
    for (const char *input : inputs) {
        if (rwpack_same_file(input, path))
            return bad_input(path, "is also an input of this command; -o names another file");
    }
    return 0;
}

int read_input_file(const char *path, uint64_t limit, byte_vec &data, uint64_t &size)
{
    in_file in;
    if (in_open(in, path) != 0)
        return EXIT_BAD_INPUT;
    size = in.size;
    if (in.size > limit) {
        fclose(in.f);
        return 0;
    }
    data.resize((size_t)in.size);
    read_at(&in, 0, data.data(), data.size());
    return in_close(in);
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

static int run_build(const options &opt)
{
    if (opt.files.size() != 2 || opt.out == nullptr)
        return usage_error("build needs PROGRAM FIRMWARE -o OUT");
    if (opt.checksum != nullptr && !valid_checksum_text(opt.checksum))
        return usage_error("--checksum '%s' is not 4 hex digits", opt.checksum);
    if (opt.id != nullptr && !valid_id(opt.id))
        return usage_error("--id '%s' is not 5 printable characters", opt.id);
    const char *program_path = opt.files[0];
    const char *firmware_path = opt.files[1];
    if (check_output(opt.out, opt.files, nullptr) != 0)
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
    if (opt.checksum != nullptr)
        memcpy(trailer, opt.checksum, CHECKSUM_TEXT_SIZE);
    if (opt.id != nullptr)
        memcpy(trailer + CHECKSUM_TEXT_SIZE, opt.id, ID_SIZE);
    uint16_t declared = checksum_from_text(trailer);
    uint16_t computed = sum_bytes(firmware.data(), firmware.size(), 0);
    if (declared != computed && !opt.force) {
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
    if (out_open(out, opt.out) != 0) {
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
    in_file written = {opt.out, fdopen(dup(out.fd), "rb"), out.size, 0};
    if (written.f == nullptr || out.error != 0) {
        if (written.f != nullptr)
            fclose(written.f);
        int error = out.error != 0 ? out.error : errno;
        out_abandon(out);
        return bad_input(opt.out, "cannot write: %s", strerror(error));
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
    printf("%s: %llu bytes: program %llu bytes, lead-in at %u, header 1 at %u, checksum %04X, ID %.5s\n", opt.out,
           (unsigned long long)out.size, (unsigned long long)program.size, check.header_offset[0] - LEAD_IN_SIZE,
           check.header_offset[0], declared, (const char *)trailer + CHECKSUM_TEXT_SIZE);
    return 0;
}

// ---- inspect --------------------------------------------------------------------------------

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
    printf("  verdict   %s\n", r.accepted ? "accepted" : "REFUSED");
}

static int run_inspect(const options &opt)
{
    if (opt.files.size() != 1)
        return usage_error("inspect needs one FILE");
    const char *path = opt.files[0];
    in_file file;
    if (in_open(file, path) != 0)
        return EXIT_BAD_INPUT;
    package_reader reader = {file.size, read_at, &file};
    package_report report = inspect_package(reader);
    if (in_close(file) != 0)
        return EXIT_BAD_INPUT;
    print_report(path, report);
    if (report.accepted)
        return 0;
    if (!report.faults.empty())
        return bad_input(path, "not accepted: %s", report.faults[0].c_str());
    return bad_input(path, "not accepted: checksum computed %04X, expected %04X", report.computed, report.expected);
}

// ---- sample ---------------------------------------------------------------------------------

static int run_sample(const options &opt)
{
    if (!opt.files.empty() || opt.out == nullptr)
        return usage_error("sample needs -o FILE");
    const char *id = opt.id != nullptr ? opt.id : "RW10A";
    if (!valid_id(id))
        return usage_error("--id '%s' is not 5 printable characters", id);
    if (check_output(opt.out, {}, nullptr) != 0)
        return EXIT_BAD_INPUT;
    byte_vec firmware = make_sample(id);
    if (write_output_file(opt.out, firmware) != 0)
        return EXIT_BAD_INPUT;
    printf("%s: raw firmware, %zu bytes, checksum %.4s, ID %s\n", opt.out, firmware.size(),
           (const char *)firmware.data(), id);
    return 0;
}

int rwpack_main(int argc, char **argv)
{
    if (argc < 2) {
        fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const char *command = argv[1];
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    }
    if (strcmp(command, "--version") == 0) {
        puts(RWFLASH_VERSION_LINE("rwpack"));
        return 0;
    }
    options opt;
    int rc;
    if (strcmp(command, "build") == 0) {
        rc = parse_options(argc, argv, command_syntax{true, true, true}, opt);
        return rc != 0 ? rc : run_build(opt);
    }
    if (strcmp(command, "inspect") == 0) {
        rc = parse_options(argc, argv, command_syntax{false, false, false}, opt);
        return rc != 0 ? rc : run_inspect(opt);
    }
    if (strcmp(command, "sample") == 0) {
        rc = parse_options(argc, argv, command_syntax{false, true, true}, opt);
        return rc != 0 ? rc : run_sample(opt);
    }
    if (strcmp(command, "boot") == 0)
        return rwpack_boot(argc, argv);
    return usage_error("unknown command '%s'", command);
}
