// The console side: whatever the user types at the drive prompt (words of any
// length, nothing at all), with two to four drives, the whole program keeps its
// promises, and a drive is upgraded only when it was chosen and its revision
// fits the package.
//
// Input: a control byte, then standard input.
//   control bits 0-2  the machine (below)
//           bit 3     the package's ID: "RW10A" (else "    A", any revision)
//           bit 4     a package whose bytes do not sum to its checksum
// The drives take the first 16 bytes of each bank, so that a pass costs little;
// inputs stay short (fuzz/run: 128 bytes, room for a word longer than the
// program's answer buffer), so that a run holds a few dozen upgrades at most;
// the package is ten bytes, so they take all of its firmware and can flash it.
#include "harness.h"

#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"

namespace {

#define CDRW "cdrw,take=16,flash=0"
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

size_t occurrences(const std::string &text, const char *what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

size_t words_in(const std::string &text)
{
    size_t n = 0;
    bool in_word = false;
    for (char c : text) {
        bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        n += !white && !in_word;
        in_word = !white;
    }
    return n;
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

    size_t passes = 0;
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos) {
        const SimDriveConfig *cfg = sim_drive_config(pos);
        if (cfg == nullptr || cfg->kind != SIM_CDRW)
            continue;
        check_banks(bank_commands(drive_packets(pos)), pkg.declared, pkg.sums, true);
        uint16_t mode_sense = sim_drive_packet_count(pos, 0x5A);
        passes += mode_sense;
        FUZZ_CHECK(mode_sense == 0 || id_fits((const uint8_t *)id, (const uint8_t *)cfg->revision),
                   "the drive at %u (revision %s) was upgraded with a package for %s", pos, cfg->revision, id);
    }
    // With one drive listed the program asks nothing and upgrades it once; with
    // more, every upgrade takes a word typed.
    size_t listed = occurrences(sim_console_stdout(), "\nDrive ");
    size_t allowed = listed < 2 ? listed : words_in(input);
    FUZZ_CHECK(passes <= allowed, "%zu upgrades, %zu drives listed, %zu words typed", passes, listed,
               words_in(input));
    return 0;
}
