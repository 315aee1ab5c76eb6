/*
 * Runs the whole program in process on the simulated PC and checks its promises afterwards; a
 * broken promise goes through violation, which prints the run's standard output and aborts. Files
 * the program reads are written into one scratch directory for the process, created on first use
 * and removed at exit. A target calls fresh_machine, attaches its drives, calls run_whole_program,
 * then check_told, check_banks and check_flash, which read the simulator's console and drive logs.
 * tiny_package and write_scratch remember what they made, so repeated inputs rewrite little.
 */
#include "harness.h"

#include <stdarg.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"
#include "tools/rwpack.h"
#include "tests/interrupt_state.h"

// The message comes first and the captured standard output after it, so the run's output is shown
// alongside the failed check.
void violation(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("\nrwflash fuzz: promise broken: ", stderr);
    vfprintf(stderr, fmt, args);
    fputs("\n--- standard output of the run ---\n", stderr);
    fwrite(sim_console_stdout().data(), 1, sim_console_stdout().size(), stderr);
    fputs("\n---\n", stderr);
    va_end(args);
    abort();
}

// ---- scratch files ------------------------------------------------------------------------

static std::string scratch;

static void remove_scratch(void)
{
    // Removal is recursive because targets leave files in the directory; a failure is only
    // reported, since the process is already exiting.
    std::string cmd = "rm -rf '" + scratch + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "rwflash fuzz: could not remove %s\n", scratch.c_str());
}

const std::string &scratch_dir(void)
{
    // Cached after the first call, so every file of the process lands in one directory.
    if (!scratch.empty())
        return scratch;
    struct stat st;
    // /dev/shm is used only when it exists and is writable; otherwise /tmp.
    std::string tmpl = (stat("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    tmpl += "/rwflash-fuzz-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        perror("rwflash fuzz: mkdtemp");
        abort();
    }
    scratch = tmpl;
    // Registered once, because later calls return before reaching here.
    atexit(remove_scratch);
    return scratch;
}

// Only the bytes that differ from what was last written there go out, and the
// file is cut to size: most inputs change a few bytes of a big file.
std::string write_scratch(const char *name, const uint8_t *data, size_t size)
{
    // Keyed by full path and holding the bytes last written there, which the block comparisons
    // below rely on.
    static std::map<std::string, std::vector<uint8_t>> written;
    std::string path = scratch_dir() + "/" + name;
    std::vector<uint8_t> &last = written[path];
    constexpr size_t STEP = 4096;
    size_t common = last.size() < size ? last.size() : size;
    size_t first = 0;
    // Skips equal leading 4,096-byte blocks within the shorter length. Example: 10,000 bytes, the
    // same size as before, differing only at byte 5,000: first stops at 4,096.
    while (first + STEP <= common && memcmp(&last[first], data + first, STEP) == 0)
        first += STEP;
    size_t end = size;
    // Trailing blocks are skipped only when the size is unchanged, and never below first. In the
    // example, end drops from 10,000 to 5,904; 5,904 is below 4,096 + 4,096, so the scan stops and
    // bytes 4,096 to 5,903 are written.
    while (size == last.size() && end >= first + STEP && memcmp(&last[end - STEP], data + end - STEP, STEP) == 0)
        end -= STEP;
    // No O_TRUNC, because bytes outside first..end must keep what is already on disk; ftruncate
    // then sets the length whether the file grew or shrank.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    bool ok = fd >= 0 && (end == first || pwrite(fd, data + first, end - first, (off_t)first) == (ssize_t)(end - first)) &&
              ftruncate(fd, (off_t)size) == 0;
    if (fd < 0 || close(fd) != 0 || !ok) {
        perror(path.c_str());
        abort();
    }
    // Recorded only after the write and truncate succeeded, so the cache matches the file.
    last.assign(data, data + size);
    return path;
}

// ---- the machine and the run ----------------------------------------------------------------

SimMachineConfig machine_variant(uint8_t n)
{
    SimMachineConfig config = sim_default_machine();
    switch (n & 3) {
    case 1:
        config.null_ide_vectors = true;
        config.slave_mask |= 0xC0;
        break;
    case 2: config.slave_mask = 0xFF; break;
    case 3: config.master_mask = 0x00; break;
    default: break;
    }
    return config;
}

void fresh_machine(const SimMachineConfig &config, const std::string &input)
{
    sim_reset(&config);
    sim_console_set_input(input);
}

int run_whole_program(const std::vector<std::string> &args, bool locator_may_fail)
{
    // Taken before the run so that any change the program leaves behind shows up afterwards.
    const InterruptState found = interrupt_state();

    // A copy, because argv needs writable char pointers that stay valid through the whole run.
    std::vector<std::string> text = args;
    std::vector<char *> argv;
    for (std::string &a : text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int code = sim_run_program((int)text.size(), argv.data());

    const std::string changes = interrupt_state_changes(found);
    FUZZ_CHECK(changes.empty(), "interrupt state not as found: %s", changes.c_str());
    FUZZ_CHECK(sim_null_vector_calls() == 0, "%u interrupts entered a null vector", sim_null_vector_calls());
    FUZZ_CHECK(sim_open_files() == 0, "%u files left open", sim_open_files());

    const std::string &out = sim_console_stdout();
    if (getenv("RWFLASH_FUZZ_SHOW") != nullptr)
        fprintf(stderr, "--- exit code %d, %u platform calls, %.3f s ---\n%s\n", code, sim_platform_calls(),
                (double)sim_now() / SIM_S, out.c_str());
    static const char READ_ERROR[] = "Read file error\n";
    // Exit 255 is accepted only together with locator_may_fail and with output that ends in the
    // read-error line.
    bool read_error_last = out.size() >= strlen(READ_ERROR) &&
                           out.compare(out.size() - strlen(READ_ERROR), std::string::npos, READ_ERROR) == 0;
    FUZZ_CHECK(code == 0 || (code == 255 && locator_may_fail && read_error_last), "exit code %d", code);
    return code;
}

void check_flash(uint8_t pos, const uint8_t *image)
{
    const uint8_t *flash = sim_drive_flash(pos);
    FUZZ_CHECK(flash != nullptr, "no flash at position %u", pos);
    // Compares FIRMWARE_SIZE bytes, so image must hold at least that many.
    for (uint32_t i = 0; i < FIRMWARE_SIZE; ++i)
        FUZZ_CHECK(flash[i] == image[i], "the flash at position %u holds %02X at %u, the firmware %02X", pos,
                   flash[i], i, image[i]);
}

bool said(const char *text)
{
    // Some messages appear only on the coloured screen, so both outputs are searched.
    return sim_console_stdout().find(text) != std::string::npos ||
           sim_console_screen_bytes().find(text) != std::string::npos;
}

void check_told(void)
{
    static const char *const endings[] = {
        "Please restart your computer.\n",
        "No CDRW drive are detected.\n",
        "No CDRW drives can be upgraded.\n",
        "No CDRW detected on this port.\n",
        "This firmware version can not be updated.\n",
        "Read file error\n",
        "Which drive do you want to upgrade (q: quit) ?",
        "filename => firmware binary file.\n",
        " a firmware has: nothing was sent.\n",
        "chose no drive: the input is taken as ended.\n",
    };
    const std::string &out = sim_console_stdout();
    // Only the very end of standard output counts; the prompt has no newline because input ran out
    // after it.
    for (const char *end : endings) {
        size_t n = strlen(end);
        if (out.size() >= n && out.compare(out.size() - n, n, end) == 0)
            return;
    }
    // This closing line carries the file name, so only its start and its " error" ending are
    // matched.
    if (out.find("Open file: ") != std::string::npos && out.size() > 6 &&
        out.compare(out.size() - 6, 6, " error") == 0)
        return;
    violation("the run ended without telling the user how");
}

// ---- the package and the banks ------------------------------------------------------------------

const package_file &tiny_package(const char *id, bool bad)
{
    // One package per name; std::map keeps the returned references valid as more entries are
    // added.
    static std::map<std::string, package_file> made;
    std::string name = std::string(bad ? "bad-" : "good-") + id;
    package_file &f = made[name];
    if (!f.path.empty())
        return f;
    static uint8_t file[FIRMWARE_SIZE];
    memset(file, 0, sizeof file);
    memcpy(file + CHECKSUM_TEXT_SIZE, id, ID_SIZE);
    // The checksum text changes the sum it declares, so values are tried in order until the byte
    // at TRAILER_SIZE can make up the difference. need is at most 0xFE so that the bad variant's
    // need + 1 still fits in a byte.
    for (uint32_t value = 0; value <= 0xFFFF; ++value) {
        static const char digits[] = "0123456789ABCDEF";
        for (uint32_t i = 0; i < CHECKSUM_TEXT_SIZE; ++i)
            file[i] = (uint8_t)digits[value >> (12 - 4 * i) & 15];
        uint16_t need = (uint16_t)(value - sum_bytes(file, TRAILER_SIZE, 0));
        if (need <= 0xFE) {
            file[TRAILER_SIZE] = (uint8_t)(need + (bad ? 1 : 0));
            break;
        }
    }
    f.declared = checksum_from_text(file);
    // Recomputed rather than assumed; the bytes past TRAILER_SIZE are zero, so this is the whole
    // file's sum.
    f.sums = sum_bytes(file, TRAILER_SIZE + 1, 0) == f.declared;
    f.path = write_scratch(name.c_str(), file, sizeof file);
    return f;
}

static uint8_t upper(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? (uint8_t)(c - 'a' + 'A') : c;
}

bool id_fits(const uint8_t *id, const uint8_t *revision)
{
    // An ID of four spaces fits any revision.
    if (memcmp(id, "    ", 4) == 0)
        return true;
    // Case is ignored; characters 0, 1 and 3 must match, and character 2 may not exceed the
    // revision's.
    return upper(id[2]) <= upper(revision[2]) && upper(id[0]) == upper(revision[0]) &&
           upper(id[1]) == upper(revision[1]) && upper(id[3]) == upper(revision[3]);
}


uint16_t declared_checksum(const std::vector<uint8_t> &file, uint64_t offset)
{
    // Bytes past the end of the file stay zero, as the program leaves them.
    uint8_t text[CHECKSUM_TEXT_SIZE] = {};
    for (uint32_t i = 0; i < CHECKSUM_TEXT_SIZE; ++i)
        if (offset + i < file.size())
            text[i] = file[offset + i];
    return checksum_from_text(text);
}

std::vector<const uint8_t *> drive_packets(uint8_t pos)
{
    std::vector<const uint8_t *> packets;
    // Stops at the log's capacity; only command A0h records carry a packet.
    for (uint16_t i = 0; i < sim_drive_log_count(pos) && i < SIM_LOG_SIZE; ++i) {
        const SimCommandRecord *r = sim_drive_log(pos, i);
        if (r->command == 0xA0)
            packets.push_back(r->packet);
    }
    return packets;
}

std::vector<bank_command> bank_commands(const std::vector<const uint8_t *> &packets)
{
    std::vector<bank_command> banks;
    for (const uint8_t *p : packets)
        if (p[0] == 0x55 && p[2] == 0x2B)
            banks.push_back(bank_command{p[6], (uint16_t)(p[9] << 8 | p[10])});
    return banks;
}

void check_banks(const std::vector<bank_command> &banks, uint16_t declared, bool verdict_passes,
                 bool every_packet_taken)
{
    // A pass that fails ends the run, so the banks are whole passes and at most
    // one cut short; every pass sends the same checksums as the first. A drive
    // that did not take every packet sees each pass's banks in rising order.
    static const uint8_t order[BANK_COUNT] = {0, 1, 2, 3, 4, 5, LAST_BANK_NUMBER};
    // Read only once seen marks the bank, so it needs no initial values.
    uint16_t first_checksum[256];
    bool seen[256] = {};
    for (size_t i = 0; i < banks.size(); ++i) {
        const bank_command &b = banks[i];
        if (every_packet_taken)
            FUZZ_CHECK(b.bank == order[i % BANK_COUNT], "upgrade command %zu carries bank %u, bank %u was due", i,
                       b.bank, order[i % BANK_COUNT]);
        else
            FUZZ_CHECK(i == 0 || b.bank == 0 || b.bank > banks[i - 1].bank,
                       "upgrade command %zu carries bank %u after bank %u", i, b.bank, banks[i - 1].bank);
        FUZZ_CHECK(!seen[b.bank] || b.checksum == first_checksum[b.bank],
                   "a later pass sent bank %u with checksum %04X, the first pass %04X", b.bank, b.checksum,
                   first_checksum[b.bank]);
        if (!seen[b.bank]) {
            seen[b.bank] = true;
            first_checksum[b.bank] = b.checksum;
        }
        // The last bank must be backed by a passing verdict and must carry exactly the declared
        // checksum.
        if (b.bank == LAST_BANK_NUMBER) {
            FUZZ_CHECK(verdict_passes, "bank 255 sent although the package's bytes do not sum to %04X", declared);
            FUZZ_CHECK(b.checksum == declared, "bank 255 sent with checksum %04X, the package declares %04X",
                       b.checksum, declared);
        }
    }
}
