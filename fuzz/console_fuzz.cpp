// The console side: whatever the user types at the drive prompt (words of any
// length, nothing at all), with two to four drives, the whole program keeps its
// promises, and a drive is upgraded exactly when the answers chose it, its
// revision fits the package and this run has not upgraded it yet, its flash
// then holding the package's firmware byte for byte; 100 answers in a row that
// start no upgrade end the input.
//
// Input: a control byte, then standard input.
//   control bits 0-2  the machine (below)
//           bit 3     the package's ID: "RW10A" (else "    A", any revision)
//           bit 4     a package whose bytes do not sum to its checksum
// The drives take each bank whole, in 8,192-byte blocks; inputs stay short
// (fuzz/run: 128 bytes, room for a word longer than the program's answer
// buffer), so that a run holds a few dozen upgrades at most.
#include "harness.h"

#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"
#include "package/package.h"

namespace {

#define CDRW "cdrw,flash=0"
constexpr const char *machines[8] = {
    "0=" CDRW ";2=" CDRW,
    "0=" CDRW ";1=" CDRW ",rev=RW05;3=" CDRW ",rev=RW20",
    "0=cdrom;1=" CDRW ";2=" CDRW ";3=" CDRW,
    "1=" CDRW ";2=disk;3=" CDRW ",fail=3:2",
    "0=" CDRW ";1=" CDRW ",rev=rw10",
    "2=" CDRW ";3=" CDRW ",fault=flash",
    "0=" CDRW ",rev=RW10;3=" CDRW ",rev=RW11,inq=36",
    "0=" CDRW ";1=" CDRW ";2=" CDRW ";3=" CDRW,
};

struct machine_drives {
    SimDriveConfig cfg[SIM_IDE_POSITIONS];
};

// The drives of machine `n`, read from its text once: attaching them from the
// table spares every run a reset of all four positions.
const machine_drives &machine(uint8_t n)
{
    static machine_drives table[8];
    static bool read[8];
    if (!read[n]) {
        SimMachineConfig config = sim_default_machine();
        sim_reset(&config);
        char err[200];
        if (!sim_ide_configure(machines[n], err, sizeof err)) {
            fprintf(stderr, "rwflash fuzz: machine %u: %s\n", n, err);
            abort();
        }
        for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos) {
            const SimDriveConfig *cfg = sim_drive_config(pos);
            table[n].cfg[pos] = cfg ? *cfg : SimDriveConfig{};
        }
        read[n] = true;
    }
    return table[n];
}

bool white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words of redirected input as the program reads them: Ctrl-Z ends input.
std::vector<std::string> words_of(const std::string &input)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : input.substr(0, input.find('\x1a'))) {
        if (!white(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Which drive an answer names, as the user is told the prompt works: q or Q
// quits (-2); decimal digits alone that fit the answer buffer name that drive;
// anything else, a word holding a NUL byte too, is no drive (-1).
constexpr size_t ANSWER_MAX = 79;
constexpr int IDLE_ANSWERS_MAX = 100;
int answer_names(const std::string &word)
{
    if (word[0] == 'q' || word[0] == 'Q')
        return -2;
    if (word.size() > ANSWER_MAX || word.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    size_t first = word.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    return word.size() - first == 1 && word[first] < '4' ? word[first] - '0' : -1;
}

// The passes each position should see for `input`, and which of them succeed.
struct expected_passes {
    uint8_t passes[SIM_IDE_POSITIONS];
    bool flashed[SIM_IDE_POSITIONS];
};

expected_passes expect(const machine_drives &drives, const std::string &input, const char *id, bool sums)
{
    expected_passes e = {};
    // Discovery numbers the ATAPI drives in position order; the cdrw drives are listed.
    int8_t position_of[SIM_IDE_POSITIONS];
    bool listed[SIM_IDE_POSITIONS] = {};
    int count = 0, listed_count = 0, only = -1;
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos) {
        SimDriveKind kind = drives.cfg[pos].kind;
        if (kind != SIM_CDRW && kind != SIM_CDROM)
            continue;
        listed[count] = kind == SIM_CDRW;
        listed_count += listed[count];
        if (listed[count])
            only = count;
        position_of[count++] = (int8_t)pos;
    }
    auto fits = [&](int n) {
        return id_fits((const uint8_t *)id, (const uint8_t *)drives.cfg[position_of[n]].revision);
    };
    // One pass at drive n; false when it fails, which ends the run.
    auto pass = [&](int n) {
        uint8_t pos = (uint8_t)position_of[n];
        ++e.passes[pos];
        const SimDriveConfig &cfg = drives.cfg[pos];
        if (!sums || cfg.fail_bank != SIM_NO_BANK || cfg.fault == SIM_FAULT_FLASH)
            return false;
        e.flashed[pos] = true;
        return true;
    };
    if (listed_count == 1) {
        if (fits(only))
            pass(only);
    } else if (listed_count >= 2) {
        int idle = 0;
        for (const std::string &w : words_of(input)) {
            int n = answer_names(w);
            if (n == -2)
                break;
            bool starts = n >= 0 && n < count && listed[n] && !e.flashed[position_of[n]] && fits(n);
            if (!starts) {
                if (++idle == IDLE_ANSWERS_MAX)
                    break;
                continue;
            }
            idle = 0;
            if (!pass(n))
                break;
        }
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t control = data[0];
    const char *id = control & 8 ? "RW10A" : "    A";
    const package_file &pkg = tiny_package(id, control & 16);
    std::string input((const char *)data + 1, size - 1);

    const machine_drives &drives = machine(control & 7);
    fresh_machine(sim_default_machine(), input);
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
        if (drives.cfg[pos].kind != SIM_NO_DRIVE)
            sim_attach_drive(pos, drives.cfg[pos]);
    run_whole_program({"/opt/rwflash/rwflash", pkg.path}, false);
    check_told();

    // Each drive is upgraded exactly as often as the answers chose it, and the
    // flashed ones hold the package's firmware: its ten bytes, then zeros.
    expected_passes e = expect(drives, input, id, pkg.sums);
    static uint8_t image[FIRMWARE_SIZE];
    memset(image, 0, sizeof image);
    FILE *f = fopen(pkg.path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr && fread(image, 1, FIRMWARE_SIZE, f) > 0, "cannot read %s", pkg.path.c_str());
    fclose(f);
    size_t all_passes = 0;
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos) {
        const SimDriveConfig *cfg = sim_drive_config(pos);
        if (cfg == nullptr || cfg->kind != SIM_CDRW)
            continue;
        check_banks(bank_commands(drive_packets(pos)), pkg.declared, pkg.sums, true);
        // The drive's log keeps its first commands only; past them, the count of
        // passes on the screen below stands in.
        uint16_t mode_sense = sim_drive_packet_count(pos, 0x5A);
        bool whole_log = sim_drive_log_count(pos) <= SIM_LOG_SIZE;
        FUZZ_CHECK(whole_log ? mode_sense == e.passes[pos] : mode_sense <= e.passes[pos],
                   "the drive at %u was upgraded %u times, chosen %u times", pos, mode_sense, e.passes[pos]);
        all_passes += e.passes[pos];
        FUZZ_CHECK(sim_drive_flashed(pos) == e.flashed[pos], "the drive at %u flashed: %d, expected: %d", pos,
                   sim_drive_flashed(pos), e.flashed[pos]);
        if (e.flashed[pos])
            check_flash(pos, image);
    }
    size_t shown = 0;
    const std::string &out = sim_console_stdout();
    for (size_t at = out.find("downloading firmware"); at != std::string::npos;
         at = out.find("downloading firmware", at + 1))
        ++shown;
    FUZZ_CHECK(shown == all_passes, "%zu upgrades shown, %zu chosen", shown, all_passes);
    return 0;
}
