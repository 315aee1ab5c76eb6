// The drive side: however the drive (or its cable) answers, the whole program
// keeps its promises. The drive is the chaos drive of the simulated PC, run by
// the fuzzer's bytes through discovery, the probe with a port id, MODE SENSE
// and the banks.
//
// Input: a control byte, then the chaos drive's script.
//   control bit 0     the drive's channel: primary (IRQ 14) or secondary (IRQ 15)
//           bits 1-2  the units it answers at: master, master, slave, both
//           bit 3     the port id on the command line instead of discovery
//           bit 4     a package whose bytes do not sum to its checksum
//           bits 5-6  the machine: as usual, null IDE vectors (IRQ 14/15
//                     masked), IRQ 14/15 masked, every master IRQ open
//           bit 7     a good upgradable drive on the other channel as well, which
//                     takes each bank in odd blocks (4,095 bytes, the last of 10);
//                     once it has written its flash, the flash must be the tiny
//                     package's firmware zero-filled, byte for byte
// With two drives listed the user answers "0 1 q" at the prompt.
#include "harness.h"

#include <fstream>
#include <iterator>
#include <map>

#include "ide/ide.h"
#include "platform/sim/chaos_sim.h"
#include "platform/sim/ide_sim.h"

namespace {

std::vector<const uint8_t *> chaos_packets(void)
{
    std::vector<const uint8_t *> packets;
    for (uint16_t i = 0; i < sim_chaos_packet_count() && i < SIM_CHAOS_PACKET_LOG; ++i)
        packets.push_back(sim_chaos_packet(i));
    return packets;
}

// The firmware a raw package file says: its bytes, zero-filled to the flash size
// (read once a package).
const std::vector<uint8_t> &firmware_of(const package_file &pkg)
{
    static std::map<std::string, std::vector<uint8_t>> read;
    std::vector<uint8_t> &firmware = read[pkg.path];
    if (firmware.empty()) {
        std::ifstream f(pkg.path, std::ios::binary);
        firmware.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        firmware.resize(SIM_FLASH_SIZE);
    }
    return firmware;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t control = data[0];
    uint8_t channel = control & 1;
    static const uint8_t unit_choices[4] = {1, 1, 2, 3};
    uint8_t units = unit_choices[(control >> 1) & 3];
    bool port_given = control & 8;
    const package_file &pkg = tiny_package("    A", control & 16);
    bool second_drive = control & 128;

    fresh_machine(machine_variant((control >> 5) & 3), "0 1 q");
    sim_chaos_attach(channel, units, data + 1, (uint32_t)(size - 1));
    uint8_t other = channel ? 0 : 2;
    if (second_drive) {
        SimDriveConfig cdrw = sim_drive_defaults(SIM_CDRW);
        cdrw.flash_seconds = 0;
        cdrw.block = 4095;
        sim_attach_drive(other, cdrw);
    }

    std::vector<std::string> args = {"/opt/rwflash/rwflash", pkg.path};
    if (port_given)
        args.insert(args.begin() + 1, std::to_string(channel * 2 + (units == 2 ? 1 : 0)));
    run_whole_program(args, false);
    check_told();

    check_banks(bank_commands(chaos_packets()), pkg.declared, pkg.sums, false);
    if (second_drive) {
        check_banks(bank_commands(drive_packets(other)), pkg.declared, pkg.sums, true);
        if (sim_drive_flashed(other))
            check_flash(other, firmware_of(pkg).data());
    }
    // Every word the host moves carries at least one byte of its buffer (a block
    // of one byte is a word with a pad), so one command moves at most 40,960
    // words. A drive whose byte counts lie counts two bytes for each of them.
    FUZZ_CHECK(sim_chaos_most_moved() <= 2u * RECEIVE_MEM_SIZE, "the host moved %u data bytes in one command",
               sim_chaos_most_moved());
    return 0;
}
