// Words per second through the transport's data phases, beside a bare loop of
// the same port accesses against the same drive. Each iteration runs one command
// through the transport and then one bare block, so that both meet the same load
// on the machine; each is timed on the thread's CPU clock, and the fresh drive it
// starts from is set up off the clock. The benchmark's own time is the
// transport's; the counters carry the bare loop's rate and the ratio.
#include <benchmark/benchmark.h>
#include "bench.h"

namespace {

struct DataPhase {
    void (*prepare)(void);          // a fresh drive and the command, for the transport
    int (*transport)(void);         // 1 when the command ended as it must
    int (*bare_prepare)(void);      // the same command up to its data block
    void (*bare)(void);
};

// The data-in command must end with 0 at the second block, which would overrun
// the buffer; the drive's count then tells whether the first went through whole.
int data_in_command(void) { return send_atapi_cmd() == 0; }
int data_out_command(void) { return send_atapi_cmd() == 1; }

const DataPhase DATA_IN = {data_in_prepare, data_in_command, bare_in_prepare, bare_data_in};
const DataPhase DATA_OUT = {data_out_prepare, data_out_command, bare_out_prepare, bare_data_out};

void run_phase(benchmark::State &state, const DataPhase &phase)
{
    bench_machine_start();
    double transport_s = 0, bare_s = 0;
    for (auto _ : state) {
        phase.prepare();
        double start = thread_seconds();
        int ok = phase.transport();
        double took = thread_seconds() - start;
        if (!ok || drive_bytes_moved() != BENCH_BYTES) {
            state.SkipWithError("the transport did not move the whole block");
            break;
        }
        state.SetIterationTime(took);
        transport_s += took;

        if (!phase.bare_prepare()) {
            state.SkipWithError("the drive did not reach its data block");
            break;
        }
        start = thread_seconds();
        phase.bare();
        bare_s += thread_seconds() - start;
        if (drive_bytes_moved() != BENCH_BYTES) {
            state.SkipWithError("the bare loop did not move the whole block");
            break;
        }
    }
    double words = (double)state.iterations() * BENCH_WORDS;
    state.SetItemsProcessed((int64_t)words);
    state.counters["bare_words_per_s"] = bare_s > 0 ? words / bare_s : 0;
    state.counters["transport_over_bare"] = bare_s > 0 ? transport_s / bare_s : 0;
}

void DataIn(benchmark::State &state) { run_phase(state, DATA_IN); }
void DataOut(benchmark::State &state) { run_phase(state, DATA_OUT); }

}  // namespace

BENCHMARK(DataIn)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DataOut)->UseManualTime()->Unit(benchmark::kMicrosecond);
