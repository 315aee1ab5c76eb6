// The text screen through the BIOS video services: clearing, the cursor, the
// colour, the coloured path and the teletype.
#include "pc.h"

constexpr uint8_t VIDEO = 0x10;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;
constexpr uint16_t BIOS_ACTIVE_PAGE = 0x62;
constexpr uint16_t BIOS_ROWS_LESS_ONE = 0x84;  // EGA and later; 0 before

static uint8_t text_attribute = NORMAL_ATTRIBUTE;

struct screen {
    uint8_t columns, rows, page;
};

static screen current_screen(void)
{
    bios_regs r = bios_request(0x0F00);
    bios_call(VIDEO, r);
    screen s;
    s.columns = (uint8_t)(r.ax >> 8);
    s.page = (uint8_t)(r.bx >> 8);
    uint8_t last_row = far_peekb(BIOS_DATA, BIOS_ROWS_LESS_ONE);
    s.rows = (uint8_t)((last_row ? last_row : 24) + 1);
    return s;
}

// Row and column from 0.
static void set_cursor(const screen &s, uint8_t row, uint8_t column)
{
    bios_regs r = bios_request(0x0200);
    r.bx = (uint16_t)(s.page << 8);
    r.dx = (uint16_t)(row << 8 | column);
    bios_call(VIDEO, r);
}

static uint16_t get_cursor(const screen &s)
{
    bios_regs r = bios_request(0x0300);
    r.bx = (uint16_t)(s.page << 8);
    bios_call(VIDEO, r);
    return r.dx;
}

// Scrolls the whole screen up by `lines`, blank lines in the normal attribute
// (0 clears it).
static void scroll_up(const screen &s, uint8_t lines)
{
    bios_regs r = bios_request((uint16_t)(0x0600 | lines));
    r.bx = (uint16_t)(NORMAL_ATTRIBUTE << 8);
    r.dx = (uint16_t)((s.rows - 1) << 8 | (s.columns - 1));
    bios_call(VIDEO, r);
}

void plat_clrscr(void)
{
    screen s = current_screen();
    scroll_up(s, 0);
    set_cursor(s, 0, 0);
}

int plat_wherex(void)
{
    return (get_cursor(current_screen()) & 0xFF) + 1;
}

int plat_wherey(void)
{
    return (get_cursor(current_screen()) >> 8) + 1;
}

void plat_gotoxy(int x, int y)
{
    set_cursor(current_screen(), (uint8_t)(y - 1), (uint8_t)(x - 1));
}

void plat_textcolor(uint8_t color)
{
    text_attribute = color;
}

// ---- the coloured path: straight to the screen ---------------------------------------

// Each character in the current attribute at the cursor (INT 10h/09h draws
// every code as a glyph); only CR and LF move the cursor themselves. A line
// end on the bottom row scrolls the screen.
void plat_screen_write(const char *text, uint16_t length)
{
    screen s = current_screen();
    uint16_t at = get_cursor(s);
    uint8_t row = (uint8_t)(at >> 8), column = (uint8_t)at;
    for (uint16_t i = 0; i < length; ++i) {
        char c = text[i];
        bool next_line = false;
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            next_line = true;
        } else {
            set_cursor(s, row, column);
            bios_regs r = bios_request((uint16_t)(0x0900 | (uint8_t)c));
            r.bx = (uint16_t)(s.page << 8 | text_attribute);
            r.cx = 1;
            bios_call(VIDEO, r);
            if (++column == s.columns) {
                column = 0;
                next_line = true;
            }
        }
        if (next_line) {
            if (row + 1 == s.rows)
                scroll_up(s, 1);
            else
                ++row;
        }
    }
    set_cursor(s, row, column);
}

// ---- the teletype ------------------------------------------------------------------------

// INT 10h/0Eh on the active page; the attribute is used only in graphics modes.
void bios_teletype(char c)
{
    bios_regs r = bios_request((uint16_t)(0x0E00 | (uint8_t)c));
    r.bx = (uint16_t)(far_peekb(BIOS_DATA, BIOS_ACTIVE_PAGE) << 8 | NORMAL_ATTRIBUTE);
    bios_call(VIDEO, r);
}
