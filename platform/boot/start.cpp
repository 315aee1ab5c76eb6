// The C++ half of the start-up on a bare BIOS: the clock's origin, the
// constructors, the command line from RWFLASH.CFG, and every file the run needs
// read into memory before the program touches any IDE device. From then on
// nothing reads the boot medium: it may be a CD in the very drive being flashed,
// whose BIOS emulation a DEVICE RESET ends.
#include "boot.h"
#include "app/app.h"

extern "C" {
extern void (*const __init_array_start[])(void);
extern void (*const __init_array_end[])(void);
extern const char __stack_top[];
}

constexpr char CONFIG_NAME[] = "RWFLASH.CFG";
constexpr char DEFAULT_LINE[] = "FW.BIN";
constexpr uint16_t LINE_MAX = 127;
constexpr uint8_t UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// The name the usage text shows, and the name under which the program's own
// file, RWFLASH.SYS, is opened: with no argument the package is that file, as
// on DOS.
static char program_name[] = "RWFLASH";
constexpr char PROGRAM_FILE[] = "RWFLASH.SYS";
static char line[LINE_MAX + 1];
static char *arguments[1 + (LINE_MAX + 1) / 2 + 1];

static void put_decimal(uint32_t value)
{
    char digits[11];
    uint8_t n = sizeof digits - 1;
    digits[n] = 0;
    do {
        digits[--n] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    boot_say(digits + n);
}

[[noreturn]] static void stop(const char *name, const char *what)
{
    boot_say(name);
    boot_say(what);
    boot_restart();
}

static phys_addr sector_align(phys_addr at)
{
    return (at + SECTOR_SIZE - 1) & ~(phys_addr)(SECTOR_SIZE - 1);
}

static phys_addr free_at, free_end;

// Reads `file` (`name` on the disk) to the free memory; stops when it does not
// fit or cannot be read.
static void read_whole(const char *name, const disk_file &file)
{
    // The room is whole sectors, so a size within it fits with its last
    // sector; rounding the size up first would wrap near 4 GB.
    uint32_t room = free_end - free_at;
    if (file.size > room) {
        boot_say(name);
        boot_say(" (");
        put_decimal(file.size);
        boot_say(" bytes) does not fit in the free memory (");
        put_decimal(room);
        stop("", " bytes).");
    }
    if (disk_load(file, free_at) != DISK_OK)
        stop(name, ": the disk cannot be read. Nothing was done.");
}

// Reads `name` into memory and registers it as `opened_as`; a file that is not
// on the disk is left for the program to report when it opens it.
static void load(const char *name, const char *opened_as)
{
    disk_file file;
    disk_result r = disk_find(name, file);
    if (r == DISK_MISSING)
        return;
    read_whole(name, file);
    boot_add_file(opened_as, free_at, file.size);
    free_at = sector_align(free_at + file.size);
}

// The first line of RWFLASH.CFG, or the default when there is none.
static void read_config(void)
{
    strcpy(line, DEFAULT_LINE);
    disk_file file;
    if (disk_find(CONFIG_NAME, file) != DISK_OK)
        return;
    // Read whole, so that its cluster chain is checked as every file's is;
    // only the first line counts.
    read_whole(CONFIG_NAME, file);
    uint16_t n = file.size < LINE_MAX ? (uint16_t)file.size : LINE_MAX;
    far_to_near(free_at, line, n);
    line[n] = 0;
    for (uint16_t i = 0; i < n; ++i)
        if (line[i] == '\r' || line[i] == '\n' || line[i] == 0x1A)
            line[i] = 0;
    // Windows Notepad starts a file it saves as UTF-8 with a byte-order mark.
    if (memcmp(line, UTF8_BOM, sizeof UTF8_BOM) == 0)
        memmove(line, line + sizeof UTF8_BOM, n + 1 - sizeof UTF8_BOM);
}

extern "C" [[noreturn]] void boot_start(uint8_t drive)
{
    pc_clock_start();
    for (void (*const *ctor)(void) = __init_array_start; ctor != __init_array_end; ++ctor)
        (*ctor)();

    uint16_t ds = data_segment();
    free_end = bios_memory_size();
    free_at = disk_mount(drive, sector_align((phys_addr)ds * 16 + (uint16_t)(uintptr_t)__stack_top));
    if (free_at == 0)
        stop("The boot disk", " cannot be read. Nothing was done.");

    read_config();
    int argc = pc_split_words(line, program_name, arguments);
    const char *name = opened_file(argc, arguments);
    if (name == program_name)
        load(PROGRAM_FILE, program_name);
    else if (name)
        load(name, name);
    plat_exit((uint8_t)rwflash_main(argc, arguments));
}
