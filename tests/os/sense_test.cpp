// Sense data in words: the key, ASC and ASCQ read from either format, and the
// line the user sees for a known code, an unknown one and none at all.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "atapi/atapi.h"
#include "platform/sim/console_sim.h"
#include "platform/sim/sim.h"

namespace {

// One row of the table: raw sense bytes, the key, ASC and ASCQ that sense_fields must take from
// them, and the exact line tell_sense must write to standard error.
struct Case {
    const char *name;
    std::vector<uint8_t> sense;
    SenseFields fields;
    const char *line;
};

// Where the bytes stop before a field, or the response code is not one the reader knows, the
// expected fields are zero; a code without a name prints only the key's words and the two codes.
const Case cases[] = {
    {"fixed, invalid field in parameter list",
     {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26, 0x00, 0, 0, 0, 0},
     {5, 0x26, 0x00},
     "The drive refused the command: Illegal Request, invalid field in parameter list (26h/00h).\n"},
    {"fixed, deferred error, becoming ready",
     {0xF1, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0},
     {2, 0x04, 0x01},
     "The drive refused the command: Not Ready, becoming ready (04h/01h).\n"},
    {"descriptor format",
     {0x72, 0x03, 0x0C, 0x00, 0, 0, 0, 0},
     {3, 0x0C, 0x00},
     "The drive refused the command: Medium Error, write error (0Ch/00h).\n"},
    {"a code without a name",
     {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x03, 0, 0, 0, 0},
     {11, 0x47, 0x03},
     "The drive refused the command: Aborted Command (47h/03h).\n"},
    {"fixed, cut before the ASC",
     {0x70, 0, 0x06, 0, 0, 0, 0, 0},
     {6, 0, 0},
     "The drive refused the command: Unit Attention, no additional sense information (00h/00h).\n"},
    {"an unknown response code",
     {0x7F, 0x05, 0x05, 0x24},
     {0, 0, 0},
     "The drive refused the command: No Sense, no additional sense information (00h/00h).\n"},
    {"no sense data", {}, {0, 0, 0}, "The drive refused the command without saying why.\n"},
};

TEST(Sense, FieldsAndWords)
{
    for (const Case &c : cases) {
        // The length is cast to uint8_t, so every row must stay under 256 bytes; the empty row
        // passes length 0.
        SenseFields f = sense_fields(c.sense.data(), (uint8_t)c.sense.size());
        EXPECT_EQ(f.key, c.fields.key) << c.name;
        EXPECT_EQ(f.asc, c.fields.asc) << c.name;
        EXPECT_EQ(f.ascq, c.fields.ascq) << c.name;
        // The captured console is cleared before each row, so the comparison sees only this row's
        // line.
        sim_console_reset();
        tell_sense(c.sense.data(), (uint8_t)c.sense.size());
        EXPECT_EQ(sim_console_stderr(), c.line) << c.name;
    }
}

}  // namespace
