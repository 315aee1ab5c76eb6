// PLATTEST: the DOS platform checked on a PC (dosbox in the tests), built like
// RWFLASH.EXE. Without arguments it runs every check, one line each ("ok NAME"
// or "FAIL NAME ..."), draws the console picture that SCRDUMP reads back, and
// ends with the number of failures. It reads DATA.BIN (byte i is i mod 251,
// 70,000 bytes) from the current directory. Other modes:
//   args ...            prints the arguments, one per line, in brackets
//   words               prints each word read from standard input and its
//                       result, then "end" and the last result
//   closed              closes standard input and prints what a word read gives
//   keys                "busy", a pause, then "ready" before each word read from
//                       the keyboard and "<word> result" after it, until no word
//   exit N | return N   ends with code N through plat_exit, or from the entry
#include "dos.h"
#include "irq/irq.h"
#include "out.h"

static int failures;

static void report(const char *name, bool ok)
{
    out_text(ok ? "ok " : "FAIL ");
    out_text(name);
    if (ok)
        out_text("\n");
    failures += !ok;
}

static void check(const char *name, bool ok)
{
    report(name, ok);
    if (!ok)
        out_text("\n");
}

static void check_value(const char *name, uint32_t got, uint32_t want)
{
    report(name, got == want);
    if (got != want) {
        out_text(" got ");
        out_hex(got, 8);
        out_text(" want ");
        out_hex(want, 8);
        out_text("\n");
    }
}

// ---- start-up ---------------------------------------------------------------------------

static uint8_t untouched[2048];  // must be zero at start; filled before the end

// A constructor that must run before the entry.
static uint16_t ds_at_construction = data_segment();

static uint16_t x87_control_word(void)
{
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

// Single-precision bits of ticks / 18.2, as the program takes its seconds.
static uint32_t seconds_bits(int32_t ticks)
{
    float seconds = (float)((double)ticks / 18.2);
    uint32_t bits;
    memcpy(&bits, &seconds, sizeof bits);
    return bits;
}

static void check_start_up(void)
{
    bool clear = true;
    for (uint16_t i = 0; i < sizeof untouched; ++i)
        clear = clear && untouched[i] == 0;
    check("bss cleared at start", clear);
    check_value("constructor ran with DS set", ds_at_construction, data_segment());
    check_value("x87 control word", x87_control_word(), 0x027F);
    // 1 + 2^-53 is 1 in double arithmetic, not in the x87's 64-bit default.
    volatile double one = 1.0, tiny = 1.0 / 9007199254740992.0;
    double difference = (one + tiny) - one;
    check("double arithmetic", difference == 0.0);
    out_text("seconds");
    const int32_t ticks[] = {1, 37, 91, 1573039, 1573040, 3000017};
    for (int32_t t : ticks) {
        out_text(" ");
        out_dec(t);
        out_text("=");
        out_hex(seconds_bits(t), 8);
    }
    out_text("\n");
}

// ---- Ctrl-C and critical errors ---------------------------------------------------------

static void check_dos_handlers(void)
{
    check_value("INT 23h is the program's", plat_getvect(0x23), code_far(dos_break_isr));
    check_value("INT 24h is the program's", plat_getvect(0x24), code_far(dos_critical_isr));
    uint16_t ax = 0x1234;
    asm volatile("int $0x23" : "+a"(ax) : : "memory", "cc");
    check_value("INT 23h returns, AX kept", ax, 0x1234);
    ax = 0x1A00;
    asm volatile("int $0x24" : "+a"(ax) : : "memory", "cc");
    check_value("INT 24h answers fail", ax, 0x1A03);
}

// ---- the BIOS wrapper ---------------------------------------------------------------------

// bios_call's registers, ES and flags, in and out, against what the BIOS keeps in
// its data area: a register carried to the wrong place or lost shows here.
static void check_bios_call(void)
{
    bios_regs r = bios_request(0x0F00);  // video mode
    bios_call(0x10, r);
    check_value("INT 10h/0Fh: columns in AH", r.ax >> 8, far_peekw(0x40, 0x4A));
    check_value("INT 10h/0Fh: mode in AL", r.ax & 0x7F, far_peekb(0x40, 0x49) & 0x7F);
    uint8_t page = far_peekb(0x40, 0x62);
    check_value("INT 10h/0Fh: page in BH", r.bx >> 8, page);

    r = bios_request(0x0300);  // cursor of `page`
    r.bx = (uint16_t)(page << 8);
    bios_call(0x10, r);
    check_value("INT 10h/03h: cursor in DX", r.dx, far_peekw(0x40, (uint16_t)(0x50 + 2 * page)));
    check_value("INT 10h/03h: its shape in CX", r.cx, far_peekw(0x40, 0x60));

    r = bios_request(0);
    bios_call(0x12, r);
    check_value("INT 12h: memory size in AX", r.ax, far_peekw(0x40, 0x13));

    r = bios_request(0xC000);  // the configuration table, in ES:BX
    bios_call(0x15, r);
    check("INT 15h/C0h: carry clear", (r.flags & FLAG_CF) == 0);
    check("INT 15h/C0h: ES:BX the table, its length first",
          r.es != data_segment() && far_peekw(r.es, r.bx) >= 8);

    r = bios_request(0x0800);  // parameters of a hard disk the machine lacks
    r.dx = 0x80;
    bios_call(0x13, r);
    check("INT 13h/08h, no hard disk: carry set", (r.flags & FLAG_CF) != 0);
}

// ---- the C routines ---------------------------------------------------------------------

struct strtol_case {
    const char *text;
    int base;
    long value;
    uint8_t consumed;
};

static const strtol_case strtol_cases[] = {
    {"258", 10, 258, 3},
    {"  \t-17x", 10, -17, 6},
    {"+3", 10, 3, 2},
    {"abc", 10, 0, 0},
    {"-", 10, 0, 0},
    {"", 10, 0, 0},
    {"2147483647", 10, 2147483647L, 10},
    {"2147483648", 10, 2147483647L, 10},
    {"-2147483648", 10, -2147483647L - 1, 11},
    {"99999999999", 10, 2147483647L, 11},
    {"0x1fZ", 16, 31, 4},
    {"0x1f", 0, 31, 4},
    {"017", 0, 15, 3},
    {"0x", 16, 0, 1},
    {"zz", 36, 1295, 2},
};

static void check_strings(void)
{
    bool ok = true;
    for (const strtol_case &c : strtol_cases) {
        char *end = nullptr;
        long v = strtol(c.text, &end, c.base);
        if (v != c.value || end != c.text + c.consumed) {
            ok = false;
            out_text("  strtol \"");
            out_text(c.text);
            out_text("\" gave ");
            out_dec(v);
            out_text("\n");
        }
    }
    check("strtol", ok);

    char buf[16];
    memset(buf, 'x', sizeof buf);
    check("strcpy, strlen", strcpy(buf, "abc") == buf && strlen(buf) == 3 && buf[4] == 'x');
    check("strcmp", strcmp("abc", "abc") == 0 && strcmp("abc", "abd") < 0 && strcmp("ab", "abc") < 0 &&
                        strcmp("\xff", "a") > 0);
    check("strncmp", strncmp("abcX", "abcY", 3) == 0 && strncmp("abc", "abd", 3) < 0 &&
                         strncmp("x", "y", 0) == 0);
    memset(buf, 'x', sizeof buf);
    strncpy(buf, "ab", 5);
    check("strncpy pads", memcmp(buf, "ab\0\0\0x", 6) == 0);
    strncpy(buf, "abcdef", 3);
    check("strncpy cuts", memcmp(buf, "abc\0\0x", 6) == 0);
    const char *path = "C:\\DIR\\PROG.EXE";
    check("strrchr", strrchr(path, '\\') == path + 6 && strrchr(path, '/') == nullptr &&
                         strrchr(path, 0) == path + 15);
    check("memcmp", memcmp("ab\x80", "ab\x01", 3) > 0 && memcmp("abc", "abd", 2) == 0 &&
                        memcmp("\x01" "b", "\x80" "a", 2) < 0 && memcmp("a", "b", 0) == 0 &&
                        memcmp("abcd", "abce", 4) < 0);
    check("memchr", memchr(path, 'P', 15) == path + 7 && memchr(path, 'E', 7) == nullptr &&
                        memchr(path, 0, 16) == path + 15 && memchr(path, '\\', 15) == path + 2 &&
                        memchr(path, 'C', 0) == nullptr && memchr(path, 'E', 15) == path + 12);
    char overlap[8] = "abcdefg";
    memmove(overlap + 2, overlap, 4);
    bool forward = memcmp(overlap, "ababcdg", 7) == 0;
    memmove(overlap, overlap + 3, 4);
    check("memmove both ways", forward && memcmp(overlap, "bcdgcdg", 7) == 0);
    memset(buf, 'x', sizeof buf);
    bool returned = memset(buf, 0x5A, 10) == buf && memcpy(buf + 1, "12", 2) == buf + 1;
    check("memset, memcpy", returned && buf[0] == 0x5A && buf[1] == '1' && buf[2] == '2' && buf[3] == 0x5A &&
                                buf[9] == 0x5A && buf[10] == 'x');
}

// ---- vectors and handlers --------------------------------------------------------------

extern "C" {
void probe_fire_76(void);
void probe_fire_77(void);
void probe_previous_a(void);
void probe_previous_b(void);
extern uint32_t probe_esp_before;
extern uint32_t probe_regs[8];
extern uint16_t probe_flags;
extern uint16_t probe_segs[4];
extern uint16_t probe_previous_flags;
extern uint16_t probe_count_a, probe_count_b;
void probe_irq_isr(void);
extern far_addr probe_target, probe_irq_previous;
extern volatile uint8_t probe_armed;
extern uint8_t probe_slave_in_service, probe_master_in_service;
}

static const uint32_t fired_with[7] = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4,
                                       0x51525354, 0x61626364, 0x71727374};
static const uint16_t fired_segs[4] = {0x0000, 0x1234, 0x2345, 0x3456};

constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_TRAP_INTERRUPT = 0x0300;

struct handler_case {
    const char *name;
    uint8_t channel;
    uint8_t owned;        // cdrom_int
    bool null_1st, null_2nd;
    uint8_t flag;         // cdrom_int_flag afterwards
    uint16_t count_a, count_b;
};

// A = the primary channel's previous handler, B = the secondary's.
static const handler_case handler_cases[] = {
    {"76h owned", 0, 1, false, false, 1, 0, 0},
    {"76h not owned chains to its own", 0, 0, false, false, 0, 1, 0},
    {"76h cdrom_int 2 chains", 0, 2, false, false, 0, 1, 0},
    {"76h owned with null previous", 0, 1, true, true, 1, 0, 0},
    {"76h not owned, null previous", 0, 0, true, false, 0, 0, 0},
    {"77h owned", 1, 1, false, false, 1, 0, 0},
    {"77h not owned chains to its own", 1, 0, false, false, 0, 0, 1},
    {"77h not owned, null previous", 1, 0, false, true, 0, 0, 0},
};

static void check_handler(const handler_case &c)
{
    save_1st_irq = c.null_1st ? 0 : code_far(probe_previous_a);
    save_2nd_irq = c.null_2nd ? 0 : code_far(probe_previous_b);
    cdrom_int = c.owned;
    cdrom_int_flag = 0;
    probe_count_a = probe_count_b = 0;
    probe_previous_flags = 0xFFFF;
    if (c.channel == 0)
        probe_fire_76();
    else
        probe_fire_77();

    bool ok = cdrom_int_flag == c.flag && probe_count_a == c.count_a && probe_count_b == c.count_b;
    for (int r = 0; r < 7; ++r)
        ok = ok && probe_regs[r] == fired_with[r];
    for (int s = 0; s < 4; ++s)
        ok = ok && probe_segs[s] == fired_segs[s];
    ok = ok && probe_regs[7] == probe_esp_before && (probe_flags & FLAG_CARRY);
    // Entered as the processor enters a handler: interrupts and trap off.
    if (c.count_a + c.count_b)
        ok = ok && (probe_previous_flags & FLAG_TRAP_INTERRUPT) == 0;
    report(c.name, ok);
    if (!ok) {
        out_text(" flag ");
        out_dec(cdrom_int_flag);
        out_text(" counts ");
        out_dec(probe_count_a);
        out_text("/");
        out_dec(probe_count_b);
        out_text(" regs");
        for (uint32_t r : probe_regs) {
            out_text(" ");
            out_hex(r, 8);
        }
        out_text(" segs");
        for (uint16_t s : probe_segs) {
            out_text(" ");
            out_hex(s, 4);
        }
        out_text(" flags ");
        out_hex(probe_flags, 4);
        out_text("\n");
    }
}

struct acknowledge_case {
    const char *name;
    uint8_t channel;
    uint8_t owned;
    bool null_previous;
    bool acknowledged;   // both controllers told: end of interrupt
};

static const acknowledge_case acknowledge_cases[] = {
    {"76h owned acknowledges both", 0, 1, false, true},
    {"76h chained leaves it to the previous", 0, 0, false, false},
    {"76h null previous acknowledges both", 0, 0, true, true},
    {"77h owned acknowledges both", 1, 1, false, true},
    {"77h chained leaves it to the previous", 1, 0, false, false},
    {"77h null previous acknowledges both", 1, 0, true, true},
};

constexpr uint16_t RTC_INDEX = 0x70, RTC_DATA = 0x71;
constexpr uint8_t RTC_STATUS_B = 0x0B, RTC_STATUS_C = 0x0C, RTC_PERIODIC = 0x40;

static uint8_t rtc_read(uint8_t reg)
{
    plat_outb(RTC_INDEX, reg);
    return plat_inb(RTC_DATA);
}

static void rtc_write(uint8_t reg, uint8_t value)
{
    plat_outb(RTC_INDEX, reg);
    plat_outb(RTC_DATA, value);
}

// Waits for the armed probe to run on `vector`'s next interrupt; returns the
// in-service bit of that interrupt as the probe found it after the target:
// 0 when the target acknowledged the controller.
static uint8_t in_service_after_target(uint8_t vector)
{
    far_addr saved = plat_getvect(vector);
    probe_irq_previous = saved;
    probe_slave_in_service = probe_master_in_service = 0xFF;
    plat_setvect(vector, code_far(probe_irq_isr));
    uint8_t slave = plat_inb(0xA1);
    uint8_t status_b = rtc_read(RTC_STATUS_B);
    probe_armed = 1;
    if (vector == 0x70) {
        rtc_read(RTC_STATUS_C);
        rtc_write(RTC_STATUS_B, status_b | RTC_PERIODIC);
        plat_outb(0xA1, slave & 0xFE);
    }
    int32_t start = plat_ticks();
    while (probe_armed && plat_ticks() - start < 10)
        ;
    if (vector == 0x70) {
        rtc_write(RTC_STATUS_B, status_b);
        plat_outb(0xA1, slave);
    }
    probe_armed = 0;
    plat_setvect(vector, saved);
    return vector == 0x70 ? probe_slave_in_service & 0x01 : probe_master_in_service & 0x01;
}

// The handler runs inside a real interrupt of each controller in turn (the
// timer at the master, the real-time clock at the slave).
static void check_acknowledge(const acknowledge_case &c)
{
    probe_target = plat_isr_entry(c.channel, nullptr);
    far_addr previous = c.null_previous ? 0 : code_far(c.channel == 0 ? probe_previous_a : probe_previous_b);
    save_1st_irq = save_2nd_irq = previous;
    cdrom_int = c.owned;
    uint8_t master = in_service_after_target(0x08);
    uint8_t slave = in_service_after_target(0x70);
    bool ok = (master == 0) == c.acknowledged && (slave == 0) == c.acknowledged;
    report(c.name, ok);
    if (!ok) {
        out_text(" still in service: master ");
        out_dec(master);
        out_text(" slave ");
        out_dec(slave);
        out_text("\n");
    }
}

static void check_vectors(void)
{
    const uint8_t spare = 0x66;  // a user vector nothing in the test uses
    far_addr before = plat_getvect(spare);
    plat_setvect(spare, code_far(probe_previous_a));
    check_value("setvect then getvect", plat_getvect(spare), code_far(probe_previous_a));
    probe_count_a = 0;
    plat_chain(plat_getvect(spare));
    plat_chain(plat_getvect(spare));
    check_value("plat_chain enters the handler", probe_count_a, 2);
    plat_setvect(spare, before);

    far_addr saved76 = plat_getvect(0x76), saved77 = plat_getvect(0x77);
    plat_setvect(0x76, plat_isr_entry(0, cdrom_1st_irq));
    plat_setvect(0x77, plat_isr_entry(1, cdrom_2nd_irq));
    for (const handler_case &c : handler_cases)
        check_handler(c);
    plat_setvect(0x76, saved76);
    plat_setvect(0x77, saved77);
    for (const acknowledge_case &c : acknowledge_cases)
        check_acknowledge(c);
    cdrom_int = cdrom_int_flag = 0;
}

// ---- clock, delay, low memory ---------------------------------------------------------------

constexpr uint16_t BIOS_TICKS = 0x6C;
constexpr uint16_t BIOS_DISK_FLAG = 0x8E;

static void set_bios_ticks(uint32_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovl %1, %%fs:0x6C" : : "r"(BIOS_DATA), "r"(value) : "memory");
}

// The BIOS count starts again at 0 after 1800AFh. dosbox's BIOS never wraps, so
// the count is set by hand, with interrupts off so that no tick comes between.
static void check_midnight(void)
{
    asm volatile("cli" : : : "memory");
    uint32_t bios_before = far_peekl(BIOS_DATA, BIOS_TICKS);
    set_bios_ticks(0x1800AF);
    int32_t before = plat_ticks();
    set_bios_ticks(1);
    int32_t after = plat_ticks();
    set_bios_ticks(bios_before);
    asm volatile("sti" : : : "memory");
    check_value("clock across midnight", (uint32_t)(after - before), 2);
}

static void check_clock(void)
{
    int32_t at_start = plat_ticks();
    check("clock counts from program start", at_start >= 0 && at_start < 10);
    // 5 s are 91.03 ticks: at least 91 tick boundaries must pass.
    int32_t start = plat_ticks();
    for (uint8_t i = 0; i < 50; ++i)
        plat_delay_ms(100);
    int32_t spent = plat_ticks() - start;
    report("50 delays of 100 ms", spent >= 91 && spent <= 95);
    if (spent < 91 || spent > 95) {
        out_text(" took ");
        out_dec(spent);
        out_text(" ticks\n");
    }
    start = plat_ticks();
    plat_delay_ms(0);
    check("delay 0 ms", plat_ticks() - start <= 1);
    check_midnight();

    uint8_t flag_before = far_peekb(BIOS_DATA, BIOS_DISK_FLAG);
    plat_disk_int_flag_write(0x5A);
    check_value("disk flag written at 0040:008E", far_peekb(BIOS_DATA, BIOS_DISK_FLAG), 0x5A);
    far_pokeb(BIOS_DATA, BIOS_DISK_FLAG, 0xC3);
    check_value("disk flag read", plat_disk_int_flag_read(), 0xC3);
    far_pokeb(BIOS_DATA, BIOS_DISK_FLAG, flag_before);
}

// ---- files ---------------------------------------------------------------------------------

constexpr uint32_t DATA_SIZE = 70000;

static uint8_t file_buffer[40960];

static bool pattern_at(uint32_t offset, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i)
        if (file_buffer[i] != (uint8_t)((offset + i) % 251))
            return false;
    return true;
}

static void check_files(void)
{
    check_value("open a missing file", (uint32_t)plat_open_read("NOFILE.BIN"), 0xFFFFFFFF);
    int16_t h = plat_open_read("DATA.BIN");
    check("open DATA.BIN", h >= 5);
    plat_seek(h, 100);
    check_value("file length", plat_file_length(h), DATA_SIZE);
    check("length keeps the position", plat_read(h, file_buffer, 4) == 4 && pattern_at(100, 4));
    plat_seek(h, 0);
    check("read 40,960 bytes", plat_read(h, file_buffer, 40960) == 40960 && pattern_at(0, 40960));
    plat_seek(h, 65540);
    check("seek past 64 KB", plat_read(h, file_buffer, 8) == 8 && pattern_at(65540, 8));
    plat_seek(h, DATA_SIZE - 4);
    check_value("read across the end", (uint32_t)plat_read(h, file_buffer, 8), 4);
    check_value("read at the end", (uint32_t)plat_read(h, file_buffer, 8), 0);
    plat_close(h);
    check_value("read a closed handle", (uint32_t)plat_read(h, file_buffer, 8), 0xFFFFFFFF);
}

// ---- console ------------------------------------------------------------------------------

static void check_cursor(const char *name, int x, int y)
{
    report(name, plat_wherex() == x && plat_wherey() == y);
    if (plat_wherex() != x || plat_wherey() != y) {
        out_text(" at ");
        out_dec(plat_wherex());
        out_text(",");
        out_dec(plat_wherey());
        out_text("\n");
    }
}

static void write_coloured(uint8_t color, const char *text)
{
    plat_textcolor(color);
    plat_screen_write(text, (uint16_t)strlen(text));
}

// The picture the tests read back with SCRDUMP (an 80 x 25 screen).
static void draw_picture(void)
{
    plat_clrscr();
    check_cursor("clrscr homes the cursor", 1, 1);
    plat_gotoxy(5, 3);
    check_cursor("gotoxy", 5, 3);
    write_coloured(4, "Red\r\n");
    check_cursor("CR LF", 1, 4);
    write_coloured(138, "Blink\n");
    check_cursor("LF keeps the column", 6, 5);
    write_coloured(10, "a\x07\x08\tb");
    check_cursor("other controls are glyphs", 11, 5);
    plat_gotoxy(78, 10);
    write_coloured(14, "ABCD");
    check_cursor("wrap at the right edge", 2, 11);
    plat_gotoxy(1, 25);
    write_coloured(12, "Bottom\r\nNext");
    check_cursor("LF on the bottom row scrolls", 5, 25);
    plat_gotoxy(79, 25);
    write_coloured(11, "XYZ");
    check_cursor("wrap on the bottom row scrolls", 2, 25);
    plat_gotoxy(1, 12);
}

// ---- modes -----------------------------------------------------------------------------------

static int print_words(void)
{
    char word[8];
    int r;
    while ((r = plat_read_word(word, sizeof word)) > 0) {
        out_text("[");
        out_text(word);
        out_text("] ");
        out_dec(r);
        out_text("\n");
    }
    out_text("end ");
    out_dec(r);
    out_text("\n");
    return 0;
}

// The keyboard: "busy", a pause for keys typed ahead, then "ready" before each
// word read, until a read gives no word.
static int print_typed_words(void)
{
    out_text("busy\n");
    plat_delay_ms(1500);
    char word[8];
    int r;
    do {
        out_text("ready\n");
        r = plat_read_word(word, sizeof word);
        out_text("<");
        out_text(r > 0 ? word : "");
        out_text("> ");
        out_dec(r);
        out_text("\n");
    } while (r > 0);
    return 0;
}

static int print_closed_read(void)
{
    char word[8];
    plat_close(0);
    out_dec(plat_read_word(word, sizeof word));
    out_text("\n");
    return 0;
}

int rwflash_main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "args") == 0) {
        out_dec(argc);
        out_text("\n");
        for (int i = 0; i <= argc; ++i) {
            out_text("[");
            out_text(argv[i] ? argv[i] : "(null)");
            out_text("]\n");
        }
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "words") == 0)
        return print_words();
    if (argc == 2 && strcmp(argv[1], "closed") == 0)
        return print_closed_read();
    if (argc == 2 && strcmp(argv[1], "keys") == 0)
        return print_typed_words();
    if (argc == 3 && strcmp(argv[1], "exit") == 0)
        plat_exit((uint8_t)strtol(argv[2], nullptr, 10));
    if (argc == 3 && strcmp(argv[1], "return") == 0)
        return (int)strtol(argv[2], nullptr, 10);

    check_start_up();
    check_dos_handlers();
    check_bios_call();
    check_strings();
    check_vectors();
    check_clock();
    check_files();
    draw_picture();
    // What a later program finds in memory if its start-up does not clear it.
    memset(untouched, 0xA5, sizeof untouched);
    return failures;
}
