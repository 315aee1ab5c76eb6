// The firmware package: the bank locator for the program's own file, the
// checksum rule, and the bank upgrade command.
#include "package/package.h"
#include "atapi/atapi.h"
#include "app/console.h"

const marker_text_t marker_text = {
    {'Q', 'E', 'V', ' ', 'C', 'D', '-', 'R', 'O', 'M', ' ', 'U', 'P', 'G', 'R', 'A', 'D', 'E'},
    0xFF,
};

int16_t rfd = -1;
uint32_t data_address[BANK_COUNT];
uint32_t AGID_ptr;

#define UPGRADE_PAGE_TEMPLATE \
    {0x55, 0x00, 0x2B, VENDOR_SIGNATURE[0], VENDOR_SIGNATURE[1], VENDOR_SIGNATURE[2], \
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00}
static const uint8_t upgrade_page_template[12] = UPGRADE_PAGE_TEMPLATE;
uint8_t UPGRADE_PAGE[12] = UPGRADE_PAGE_TEMPLATE;

// DOS's caller sees 255; an OS build's sees the file error.
[[noreturn]] static void read_error(void)
{
    con_eprintf("Read file error\n");
    note_outcome(OUTCOME_FILE);
    transport_end();
    plat_close(rfd);
    plat_exit(PLAT_OS_CONVENTIONS ? run_status() : 255);
}

// The zero byte and the first character before the rest: most places fail
// there, without a call.
static int header_at(const uint8_t *p)
{
    return p[MARKER_LENGTH] == 0 && p[0] == (uint8_t)marker_text.text[0] &&
           memcmp(p, marker_text.text, MARKER_LENGTH) == 0;
}

// A header pattern is 19 bytes long, so every one covers exactly one of the
// buffer's bytes 18, 37, 56, ...: only those are looked at. Where such a byte
// is one the pattern holds, the pattern is tried at each start that puts that
// byte of it there, earliest first. No probe waits on the one before, and a
// region of any one repeated byte costs one probe and at most two tries per 19
// bytes. `later_place` and `earlier_place` hold, for each byte value, 1 + its
// last and its first index in the pattern (0: not there; the same for a byte
// the pattern holds once).
static uint8_t later_place[256];
static uint8_t earlier_place[256];

static void pattern_places_make(void)
{
    memset(later_place, 0, sizeof later_place);
    memset(earlier_place, 0, sizeof earlier_place);
    for (uint8_t i = HEADER_PATTERN_SIZE; i-- > 0;) {
        uint8_t c = i < MARKER_LENGTH ? (uint8_t)marker_text.text[i] : 0;
        if (later_place[c] == 0)
            later_place[c] = (uint8_t)(i + 1);
        earlier_place[c] = (uint8_t)(i + 1);
    }
}

// 1 when a header pattern starts at `start` and ends inside the n bytes.
static int header_in(uint16_t start, uint16_t n)
{
    return start + HEADER_PATTERN_SIZE <= n && header_at(receive_mem + start);
}

// Offset of the first header in the n bytes of the buffer, or -1.
static int32_t find_header(uint16_t n)
{
    for (uint16_t probe = HEADER_PATTERN_SIZE - 1; probe < n; probe += HEADER_PATTERN_SIZE) {
        uint8_t c = receive_mem[probe];
        if (later_place[c] == 0)
            continue;
        uint16_t first = (uint16_t)(probe + 1 - later_place[c]);
        if (header_in(first, n))
            return first;
        uint16_t second = (uint16_t)(probe + 1 - earlier_place[c]);
        if (second != first && header_in(second, n))
            return second;
    }
    return -1;
}

void FindEntryPoint(void)
{
    uint8_t total_bank_no = 0;
    uint32_t location = 0;
    memset(data_address, 0, sizeof data_address);
    pattern_places_make();
    plat_seek(rfd, 0);
    while (total_bank_no < BANK_COUNT) {
        int32_t n = plat_read(rfd, receive_mem, BANK_SIZE);
        if (n <= 0)
            read_error();
        int32_t p = find_header((uint16_t)n);
        if (p >= 0) {
            if (total_bank_no == 0)
                AGID_ptr = location + (uint32_t)p - TRAILER_SIZE;
            data_address[total_bank_no] = location + (uint32_t)p + HEADER_SIZE;
            ++total_bank_no;
        }
        location += BANK_SIZE;
    }
}

#if PLAT_OS_CONVENTIONS
// The OS builds ask before any drive is touched: the headers counted, block
// by block, to the end of the file.
int package_located(void)
{
    uint8_t found = 0;
    pattern_places_make();
    plat_seek(rfd, 0);
    for (int32_t n; found < BANK_COUNT && (n = plat_read(rfd, receive_mem, BANK_SIZE)) > 0;)
        found = (uint8_t)(found + (find_header((uint16_t)n) >= 0));
    return found == BANK_COUNT;
}
#endif

// Four bytes as one little-endian piece; the compiler makes it one load.
static uint32_t piece(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The 16-bit byte sum, added eight bytes a pass: `even` holds the sums of bytes
// 0 and 2 of each piece in two 16-bit lanes, `shifted` the pieces moved down a
// byte (byte 1, byte 2 at 256 times, byte 3 at 65,536 times). After at most 128
// passes no lane has overflowed, and `shifted` less byte 2's share holds bytes 1
// and 3 in the same two lanes. The rest, under eight bytes, goes one by one.
uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum)
{
    const uint8_t *p = mem;
    for (uint16_t passes = totalsize / 8; passes != 0;) {
        uint16_t n = passes < 128 ? passes : 128;
        passes = (uint16_t)(passes - n);
        const uint8_t *stop = p + 8u * n;
        uint32_t even = 0;
        uint32_t shifted = 0;
        do {
            uint32_t x = piece(p), y = piece(p + 4);
            even += (x & 0x00FF00FFu) + (y & 0x00FF00FFu);
            shifted += (x >> 8) + (y >> 8);
            p += 8;
        } while (p != stop);
        uint32_t odd = shifted - (even >> 16 << 8);
        checksum = (uint16_t)(checksum + even + (even >> 16) + odd + (odd >> 16));
    }
    for (const uint8_t *end = mem + totalsize; p != end; ++p)
        checksum = (uint16_t)(checksum + *p);
    return checksum;
}

uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum)
{
    UPGRADE_PAGE[6] = bank_no;
    UPGRADE_PAGE[7] = 0xA0;
    UPGRADE_PAGE[8] = 0x00;
    UPGRADE_PAGE[9] = (uint8_t)(checksum >> 8);
    UPGRADE_PAGE[10] = (uint8_t)checksum;
    memcpy(com, UPGRADE_PAGE, sizeof com);
    cur_io_type = IO_DATA_OUT;
    byte_count_save = BANK_SIZE;
    return send_atapi_cmd() == 1 ? 1 : 0;
}

void package_reset_state(void)
{
    rfd = -1;
    memset(data_address, 0, sizeof data_address);
    AGID_ptr = 0;
    memcpy(UPGRADE_PAGE, upgrade_page_template, sizeof UPGRADE_PAGE);
}
