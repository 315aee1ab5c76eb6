// The benchmarks' machines and the commands they time, shared by the Google
// Benchmark binary and the callgrind driver.
//
// The data phases run against the simulated cdrw at secondary master with blocks
// as large as the transfer buffer, so that one command moves 20,480 words and its
// own set-up is small beside them. Each phase comes twice: through the transport
// (send_atapi_cmd) and as a bare loop of plat_inw/plat_outw on the data register
// of the same drive in the same state, the floor any transport can reach.
#ifndef RWFLASH_BENCH_H
#define RWFLASH_BENCH_H

#include <stdint.h>
#include <string>
#include <vector>
#include "ide/ide.h"

constexpr uint8_t BENCH_POS = 2;
constexpr uint16_t BENCH_PORT = 0x170;
constexpr uint32_t BENCH_BYTES = RECEIVE_MEM_SIZE;
constexpr uint16_t BENCH_WORDS = (uint16_t)(BENCH_BYTES / 2);

// A fresh machine with the channel hooked, as the upgrade procedure leaves it
// before its first command.
void bench_machine_start(void);

// Data in: an INQUIRY to a drive that answers with 49,152 bytes, the first block
// 40,960 of them. send_atapi_cmd takes that block whole and then ends the command
// at the next one, which would overrun the buffer.
void data_in_prepare(void);
// Runs the command up to its data block; 1 when the block is announced.
int bare_in_prepare(void);
void bare_data_in(void);

// Data out: the upgrade command for bank 0 to a drive that asks for all 40,960
// bytes in one block; send_atapi_cmd returns 1.
void data_out_prepare(void);
int bare_out_prepare(void);
void bare_data_out(void);

// Data bytes the drive counted for its last command: BENCH_BYTES when a phase
// moved the whole block.
uint32_t drive_bytes_moved(void);

// The calling thread's CPU time in seconds: time the thread was not running
// (other work on a busy machine) does not count.
double thread_seconds(void);

// ---- packages -------------------------------------------------------------------------
// An own-file package: a stand-in program of `program_size` pseudo-random bytes
// carrying the sample firmware.
std::vector<uint8_t> bench_package(uint32_t program_size);
// Writes `content` to a file in the benchmarks' temporary directory (made at
// first use); returns its path. bench_files_remove removes the directory.
std::string bench_file(const char *name, const std::vector<uint8_t> &content);
void bench_files_remove(void);

#endif
