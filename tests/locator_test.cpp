// The bank locator over the program's own file: 40,960-byte reads from the start,
// the first header pattern that lies wholly inside a read counts, one per read.
#include <stdio.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include "fixture.h"
#include "package/package.h"

namespace {

constexpr char PATTERN[HEADER_PATTERN_SIZE] = "QEV CD-ROM UPGRADE";

class LocatorTest : public MachineTest {
protected:
    std::string path;

    void TearDown() override
    {
        if (rfd >= 0)
            plat_close(rfd);
        if (!path.empty())
            unlink(path.c_str());
    }

    // Reads of `fill` bytes (or pseudo-random bytes for fill 0) with the pattern
    // at each offset of `at`, then seven spare reads with a pattern each: a
    // header missed shows as wrong offsets, not as the end of the file.
    void locate(uint8_t fill, const std::vector<uint32_t> &at)
    {
        size_t reads = BANK_COUNT;
        for (uint32_t offset : at)
            reads = std::max(reads, (size_t)(offset + HEADER_SIZE) / BANK_SIZE + 1);
        std::vector<uint8_t> file((reads + BANK_COUNT) * BANK_SIZE, fill);
        uint32_t state = 0x1234567u;
        for (uint8_t &b : file) {
            if (fill == 0) {
                state = state * 1103515245u + 12345u;
                b = (uint8_t)(state >> 16);
            }
        }
        for (uint32_t offset : at)
            memcpy(&file[offset], PATTERN, HEADER_PATTERN_SIZE);
        for (size_t k = 0; k < BANK_COUNT; ++k)
            memcpy(&file[(reads + k) * BANK_SIZE + 1000], PATTERN, HEADER_PATTERN_SIZE);
        char name[] = "/tmp/locator_test.XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
        close(fd);
        path = name;
        rfd = plat_open_read(name);
        ASSERT_GE(rfd, 0);
        FindEntryPoint();
        plat_close(rfd);
        rfd = -1;
    }
};

// The first read takes its pattern at every offset the 19-byte probes can meet
// it (two rounds of them) and at the very end; reads 1-6 end with a pattern, over
// backgrounds of random bytes, of the marker's first byte, and of a byte the
// marker holds twice.
TEST_F(LocatorTest, FindsAPatternAtEveryOffsetOverEveryBackground)
{
    std::vector<uint32_t> offsets;
    for (uint32_t s = 0; s < 2 * HEADER_PATTERN_SIZE; ++s)
        offsets.push_back(s);
    offsets.push_back(BANK_SIZE - HEADER_PATTERN_SIZE);
    for (uint8_t fill : {(uint8_t)0, (uint8_t)'Q', (uint8_t)'E', (uint8_t)'D'}) {
        for (uint32_t first : offsets) {
            SCOPED_TRACE(testing::Message() << "fill " << (int)fill << ", first pattern at " << first);
            std::vector<uint32_t> at = {first};
            for (uint32_t k = 1; k < BANK_COUNT; ++k)
                at.push_back((k + 1) * BANK_SIZE - HEADER_PATTERN_SIZE);
            locate(fill, at);
            for (uint32_t k = 0; k < BANK_COUNT; ++k)
                ASSERT_EQ(data_address[k], at[k] + HEADER_SIZE) << "bank " << k;
            ASSERT_EQ(AGID_ptr, first - TRAILER_SIZE);
        }
    }
}

// The earlier of two patterns in a read counts, whichever probe meets it; a
// pattern that runs past the end of a read is not seen in it or in the next.
TEST_F(LocatorTest, TakesTheFirstPatternOfAReadAndNoneAcrossItsEnd)
{
    std::vector<uint32_t> at = {300, 100, 2 * BANK_SIZE - 10};
    for (uint32_t k = 1; k < BANK_COUNT; ++k)
        at.push_back((k + 1) * BANK_SIZE + 500);
    locate('Q', at);
    EXPECT_EQ(data_address[0], 100u + HEADER_SIZE);
    for (uint32_t k = 1; k < BANK_COUNT; ++k)
        EXPECT_EQ(data_address[k], (k + 1) * BANK_SIZE + 500 + HEADER_SIZE) << "bank " << k;
}

}  // namespace
