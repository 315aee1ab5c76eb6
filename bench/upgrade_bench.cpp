// A whole upgrade on the simulated machine, from the program's entry: discovery
// of the four positions, the bank locator over the program's own file, seven
// banks and the drive's 30-second flash. Timed in real time per run, with the
// virtual time the run took on the simulated machine beside it.
#include <benchmark/benchmark.h>
#include <vector>
#include "bench.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"

namespace {

// A hard disk and a CD-ROM on the primary channel, the drive to upgrade as
// secondary master, nothing as secondary slave.
const char *const MACHINE = "0=disk;1=cdrom;2=cdrw";
constexpr uint8_t UPGRADED = 2;
constexpr uint32_t PROGRAM_SIZE = 16384;

void WholeUpgrade(benchmark::State &state)
{
    std::string self = bench_file("rwflash", bench_package(PROGRAM_SIZE));
    std::vector<char> arg0(self.begin(), self.end());
    arg0.push_back('\0');
    char *argv[] = {arg0.data(), nullptr};
    SimMachineConfig machine = sim_default_machine();
    double virtual_seconds = 0;
    for (auto _ : state) {
        sim_reset(&machine);
        char err[200];
        if (!sim_ide_configure(MACHINE, err, sizeof err)) {
            state.SkipWithError(err);
            break;
        }
        sim_console_set_input("");
        int code = sim_run_program(1, argv);
        virtual_seconds += (double)sim_now() / SIM_S;
        if (code != 0 || !sim_drive_flashed(UPGRADED)) {
            state.SkipWithError("the upgrade did not flash the drive");
            break;
        }
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kAvgIterations);
    state.counters["virtual_per_real"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
    bench_files_remove();
}

}  // namespace

BENCHMARK(WholeUpgrade)->UseRealTime()->Unit(benchmark::kMillisecond);
