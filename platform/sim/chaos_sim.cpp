// The chaos drive: the upgradable model on the ATA channel core, with a script
// of moods that turns the core's choices, and a MODE SELECT that takes a whole
// bank's 40,960 bytes of any page and drops them.
#include "chaos_sim.h"

#include "ata_core.h"

constexpr uint16_t USUAL_TAKE = 40960;

static uint8_t script[SIM_CHAOS_SCRIPT_SIZE];
static uint8_t chaos_pos;

void sim_chaos_attach(uint8_t channel, uint8_t units, const uint8_t *bytes, uint32_t size)
{
    units &= 3;
    chaos_pos = (uint8_t)((channel & 1) * 2 + (units == 2 ? 1 : 0));
    uint32_t kept = size < SIM_CHAOS_SCRIPT_SIZE ? size : SIM_CHAOS_SCRIPT_SIZE;
    if (kept != 0)
        memcpy(script, bytes, kept);
    SimDriveConfig cfg = sim_drive_defaults(SIM_CDRW);
    snprintf(cfg.product, sizeof cfg.product, "CD-R/RW CHAOS");
    cfg.block = 0;
    cfg.modesel = USUAL_TAKE;
    ata_attach(chaos_pos, cfg, script, kept, units == 3);
}

uint16_t sim_chaos_packet_count(void)
{
    uint16_t n = 0;
    for (uint16_t i = 0; i < sim_drive_log_count(chaos_pos) && i < SIM_LOG_SIZE; ++i)
        n = (uint16_t)(n + sim_drive_log(chaos_pos, i)->packet_taken);
    return n;
}

const uint8_t *sim_chaos_packet(uint16_t index)
{
    for (uint16_t i = 0; i < sim_drive_log_count(chaos_pos) && i < SIM_LOG_SIZE; ++i) {
        const SimCommandRecord *r = sim_drive_log(chaos_pos, i);
        if (r->packet_taken && index-- == 0)
            return r->packet;
    }
    return nullptr;
}

uint32_t sim_chaos_most_moved(void)
{
    return ata_most_moved(chaos_pos);
}
