// The bank locator, on a realistic package and on its worst input, beside a
// plain memmem scan of the same file read the same way: the same chunks through the same file services
// into the same buffer, stopping at the seventh header. Each iteration runs both,
// each timed on the thread's CPU clock; the benchmark's own time is the
// locator's, the counters carry memmem's rate and the ratio.
#include <benchmark/benchmark.h>
#include <string.h>
#include "bench.h"
#include "package/package.h"
#include "platform/sim/sim.h"
#include "tools/rwpack.h"

namespace {

constexpr uint32_t PROGRAM_SIZE = 16384;

// The offset of the seventh header's bank, found with memmem; 0 when the file
// ends first.
uint32_t memmem_scan(void)
{
    uint8_t found = 0;
    uint32_t location = 0;
    uint32_t bank = 0;
    plat_seek(rfd, 0);
    while (found < BANK_COUNT) {
        int32_t n = plat_read(rfd, receive_mem, BANK_SIZE);
        if (n <= 0)
            return 0;
        const uint8_t *p = (const uint8_t *)memmem(receive_mem, (size_t)n, HEADER_MARKER, HEADER_PATTERN_SIZE);
        if (p != nullptr) {
            bank = location + (uint32_t)(p - receive_mem) + HEADER_SIZE;
            ++found;
        }
        location += BANK_SIZE;
    }
    return bank;
}

// Runs FindEntryPoint and memmem_scan over `package` in turn; both must find
// the seventh header's bank at `last_bank`. `scanned`: the bytes read up to it.
void compare(benchmark::State &state, const std::vector<uint8_t> &package, uint32_t last_bank,
             uint32_t scanned)
{
    SimMachineConfig machine = sim_default_machine();
    sim_reset(&machine);
    rwflash_reset_state();
    rfd = plat_open_read(bench_file("package", package).c_str());
    double locator_s = 0, memmem_s = 0;
    for (auto _ : state) {
        double start = thread_seconds();
        FindEntryPoint();
        double took = thread_seconds() - start;
        if (data_address[BANK_COUNT - 1] != last_bank) {
            state.SkipWithError("the locator did not find bank 6");
            break;
        }
        state.SetIterationTime(took);
        locator_s += took;

        start = thread_seconds();
        uint32_t found = memmem_scan();
        memmem_s += thread_seconds() - start;
        if (found != last_bank) {
            state.SkipWithError("memmem did not find bank 6");
            break;
        }
    }
    double bytes = (double)state.iterations() * scanned;
    state.SetBytesProcessed((int64_t)bytes);
    state.counters["memmem_bytes_per_s"] = memmem_s > 0 ? bytes / memmem_s : 0;
    state.counters["locator_over_memmem"] = memmem_s > 0 ? locator_s / memmem_s : 0;
    plat_close(rfd);
    bench_files_remove();
}

// An own-file package behind a stand-in program of pseudo-random bytes.
void Locator(benchmark::State &state)
{
    std::vector<uint8_t> package = bench_package(PROGRAM_SIZE);
    package_report report = inspect_package(package);
    // Bytes read up to the chunk of the seventh header.
    uint32_t chunks = report.header_offset[BANK_COUNT - 1] / BANK_SIZE + 1;
    uint32_t scanned = chunks * BANK_SIZE < package.size() ? chunks * BANK_SIZE : (uint32_t)package.size();
    compare(state, package, report.bank_offset[BANK_COUNT - 1], scanned);
}

// The locator's worst input: a 16 MB program of 'Q' bytes (the marker's first
// byte), then seven reads of 'Q' bytes, each with a header pattern that ends at
// the read's last byte. Every byte of every read is in reach of a match.
constexpr uint32_t ADVERSARIAL_PROGRAM_READS = 410;  // 16,793,600 bytes

void LocatorAdversarial(benchmark::State &state)
{
    uint32_t reads = ADVERSARIAL_PROGRAM_READS + BANK_COUNT;
    std::vector<uint8_t> file((size_t)reads * BANK_SIZE + HEADER_SIZE, 'Q');
    uint32_t last_bank = 0;
    for (uint32_t k = 0; k < BANK_COUNT; ++k) {
        uint32_t header = (ADVERSARIAL_PROGRAM_READS + k + 1) * BANK_SIZE - HEADER_PATTERN_SIZE;
        memcpy(&file[header], HEADER_MARKER, HEADER_PATTERN_SIZE);
        last_bank = header + HEADER_SIZE;
    }
    compare(state, file, last_bank, reads * BANK_SIZE);
}

}  // namespace

BENCHMARK(Locator)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LocatorAdversarial)->UseManualTime()->Unit(benchmark::kMillisecond);
