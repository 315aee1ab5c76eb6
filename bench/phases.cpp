/*
 * Sets up the simulated machine and the commands that the benchmarks and the callgrind driver
 * time. bench_machine_start resets the simulator and program state, points the ports at the
 * secondary channel's master, saves the interrupt masks, hooks the channel and fills the transfer
 * buffer. Before every command, data_in_prepare or data_out_prepare attaches a fresh drive and
 * loads com, cur_io_type and byte_count_save. The bare variants then send the packet and wait,
 * leaving the drive at its data block for the plain port loops. drive_bytes_moved reads the
 * drive's last log record afterwards. The package helpers write files into one temporary directory
 * that is made at first use.
 */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "platform/sim/sim.h"
#include "platform/sim/ide_sim.h"
#include "atapi/atapi.h"
#include "irq/irq.h"
#include "tools/rwpack.h"

// Placed in byte 2 of the MODE SELECT packet below.
constexpr uint8_t UPGRADE_PAGE_CODE = 0x2B;

// The oversize fault on INQUIRY, with a first data-in block of BENCH_BYTES, gives the data-in
// phase bench.h describes.
static SimDriveConfig data_in_drive(void)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.fault = SIM_FAULT_OVERSIZE;
    cfg.fault_at = CMD_INQUIRY;
    cfg.inblock = (uint16_t)BENCH_BYTES;
    return cfg;
}

// One block of BENCH_BYTES, so that the whole bank moves in a single data phase.
static SimDriveConfig data_out_drive(void)
{
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    cfg.block = (uint16_t)BENCH_BYTES;
    return cfg;
}

void bench_machine_start(void)
{
    SimMachineConfig machine = sim_default_machine();
    sim_reset(&machine);
    rwflash_reset_state();
    sim_attach_drive(BENCH_POS, data_out_drive());
    set_all_port_value(BENCH_PORT);
    // With the ports at 0x170, 0xA0 selects the master of the secondary channel, which is
    // BENCH_POS.
    drive_sel = 0xA0;
    memsize = RECEIVE_MEM_SIZE;
    // The masks are saved before trap_irq hooks the channel.
    save_org_mask();
    trap_irq();
    // Gives the data-out phase varied bytes: i=0 gives 3, i=1 gives 10, and i=37 gives 262, which
    // is stored as 6.
    for (uint32_t i = 0; i < RECEIVE_MEM_SIZE; ++i)
        receive_mem[i] = (uint8_t)(i * 7 + 3);
}

// A drive as it comes, for every command: what one command leaves behind (a
// drive in the middle of its data phase, the spinner's output) does not reach
// the next.
static void fresh_drive(const SimDriveConfig &cfg)
{
    // Attaching again replaces whatever state the previous command left in the drive at BENCH_POS.
    sim_attach_drive(BENCH_POS, cfg);
    sim_console_reset();
}

void data_in_prepare(void)
{
    fresh_drive(data_in_drive());
    const uint8_t packet[12] = {CMD_INQUIRY, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    memcpy(com, packet, sizeof com);
    cur_io_type = IO_DATA_IN;
    byte_count_save = BENCH_BYTES;
}

void data_out_prepare(void)
{
    fresh_drive(data_out_drive());
    // Bytes 7 and 8 carry the parameter length big-endian: 40,960 is A000h, so byte 7 is A0h and
    // byte 8 is 00h.
    const uint8_t packet[12] = {CMD_MODE_SELECT, 0, UPGRADE_PAGE_CODE, VENDOR_SIGNATURE[0],
                                VENDOR_SIGNATURE[1], VENDOR_SIGNATURE[2], 0,
                                (uint8_t)(BENCH_BYTES >> 8), (uint8_t)BENCH_BYTES, 0, 0, 0};
    memcpy(com, packet, sizeof com);
    cur_io_type = IO_DATA_OUT;
    byte_count_save = BENCH_BYTES;
}

// The transport's own first steps: the packet, then the wait that sees the
// first data block announced.
int bare_in_prepare(void)
{
    data_in_prepare();
    // Because of &&, wait_for_int runs only if comen succeeds.
    return comen() && wait_for_int(5.0f);
}

int bare_out_prepare(void)
{
    data_out_prepare();
    return comen() && wait_for_int(0.1f);
}

void bare_data_in(void)
{
    // Each read moves one 2-byte word, so 20,480 reads cover 40,960 bytes; the values read are
    // discarded.
    for (uint16_t i = 0; i < BENCH_WORDS; ++i)
        plat_inw(BENCH_PORT);
}

void bare_data_out(void)
{
    for (uint16_t i = 0; i < BENCH_WORDS; ++i)
        plat_outw(BENCH_PORT, i);
}

uint32_t drive_bytes_moved(void)
{
    uint16_t n = sim_drive_log_count(BENCH_POS);
    // A log with no records yields 0; otherwise the last record, at index n-1, is the one read.
    const SimCommandRecord *r = n ? sim_drive_log(BENCH_POS, (uint16_t)(n - 1)) : nullptr;
    return r ? r->bytes : 0;
}

double thread_seconds(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// ---- packages -----------------------------------------------------------------------------
std::vector<uint8_t> bench_package(uint32_t program_size)
{
    std::vector<uint8_t> program(program_size);
    // xorshift32 with shifts 13, 17 and 5. The nonzero seed keeps the state from sticking at zero,
    // and the fixed seed makes every call with the same size yield the same program bytes. Only
    // the low byte of each state is kept.
    uint32_t state = 0x9E3779B9u;    // xorshift32, a seed of its own: not the firmware's bytes
    for (uint8_t &b : program) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = (uint8_t)state;
    }
    std::vector<uint8_t> firmware = make_sample("RW10A");
    return lay_out_package(program, firmware, firmware.data());
}

static std::string temp_dir;

std::string bench_file(const char *name, const std::vector<uint8_t> &content)
{
    // An empty temp_dir means no directory has been made yet; bench_files_remove empties it again,
    // so a later call makes a fresh directory.
    if (temp_dir.empty()) {
        // mkdtemp replaces the six X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/rwflash-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");
            exit(1);
        }
        temp_dir = tmpl;
    }
    std::string path = temp_dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    // A failed open, a short write or a failed close each ends the process with status 1; an
    // existing file of that name is overwritten.
    if (f == nullptr || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
    return path;
}

void bench_files_remove(void)
{
    if (temp_dir.empty())
        return;
    // The path is single-quoted for the shell. A failure is only reported, and temp_dir is cleared
    // either way.
    std::string cmd = "rm -rf '" + temp_dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", temp_dir.c_str());
    temp_dir.clear();
}
