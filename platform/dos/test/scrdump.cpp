// SCRDUMP: the text screen on standard output, two lines per row: "Tnn " and the
// characters (codes outside 20h..7Eh as '.'), "Ann " and each cell's attribute
// as two hexadecimal digits. The whole screen is read before the first line is
// written: on a console its own output scrolls the screen.
#include "dos.h"
#include "out.h"

constexpr uint16_t MAX_COLUMNS = 132;
constexpr uint16_t MAX_ROWS = 60;

static char text[MAX_ROWS][MAX_COLUMNS];
static char attributes[MAX_ROWS][2 * MAX_COLUMNS];

static void row_line(char kind, uint16_t row, const char *cells, uint16_t length)
{
    char label[4] = {kind, (char)('0' + row / 10), (char)('0' + row % 10), ' '};
    plat_stdout_write(label, sizeof label);
    plat_stdout_write(cells, length);
    plat_stdout_write("\n", 1);
}

int rwflash_main(int, char **)
{
    uint16_t columns = far_peekw(0x40, 0x4A);
    if (columns > MAX_COLUMNS)
        columns = MAX_COLUMNS;
    uint8_t last_row = far_peekb(0x40, 0x84);
    uint16_t rows = (uint16_t)((last_row ? last_row : 24) + 1);
    if (rows > MAX_ROWS)
        rows = MAX_ROWS;
    uint16_t segment = far_peekb(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
    uint16_t page = far_peekw(0x40, 0x4E);
    for (uint16_t r = 0; r < rows; ++r) {
        uint16_t cell = (uint16_t)(page + r * columns * 2);
        for (uint16_t c = 0; c < columns; ++c, cell += 2) {
            uint8_t ch = far_peekb(segment, cell);
            uint8_t attribute = far_peekb(segment, (uint16_t)(cell + 1));
            text[r][c] = ch >= 0x20 && ch < 0x7F ? (char)ch : '.';
            attributes[r][2 * c] = "0123456789ABCDEF"[attribute >> 4];
            attributes[r][2 * c + 1] = "0123456789ABCDEF"[attribute & 15];
        }
    }
    for (uint16_t r = 0; r < rows; ++r) {
        row_line('T', (uint16_t)(r + 1), text[r], columns);
        row_line('A', (uint16_t)(r + 1), attributes[r], (uint16_t)(2 * columns));
    }
    return 0;
}
