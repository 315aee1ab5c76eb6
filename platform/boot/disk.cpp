// The boot disk: the drive the BIOS booted from, read through INT 13h (the
// extended read where the BIOS offers it, CHS with the parameter block's
// geometry otherwise), and a read-only FAT12 volume on it: 8.3 names in the
// root directory. Everything goes to memory above the program; sectors never
// cross a 64 KB physical boundary (the floppy controller's DMA cannot).
#include "boot.h"

constexpr uint8_t READ_TRIES = 3;
constexpr uint16_t MAX_SECTORS_PER_READ = 64;
constexpr uint16_t DIR_ENTRY_SIZE = 32;
constexpr uint8_t ATTR_VOLUME_OR_DIR = 0x18;
constexpr uint16_t FAT12_LAST = 0xFF8;

static uint8_t boot_drive;
static bool use_lba;

// The volume, from its parameter block.
static uint16_t sectors_per_track, heads;
static uint8_t sectors_per_cluster;
static uint16_t root_entries;
static uint16_t data_start;       // sector of cluster 2
static uint16_t cluster_count;
static phys_addr fat_at, root_at; // their copies in memory

static bool bios_read(uint16_t lba, uint8_t count, phys_addr to)
{
    if (use_lba)
        return bios_disk_read_lba(boot_drive, lba, count, to);
    uint8_t sector = (uint8_t)(lba % sectors_per_track + 1);
    uint16_t track = lba / sectors_per_track;
    uint8_t head = (uint8_t)(track % heads);
    uint16_t cylinder = track / heads;
    return bios_disk_read_chs(boot_drive, cylinder, head, sector, count, to);
}

// Reads `count` sectors from `lba` to `to`, in pieces that stay inside a track
// (CHS) and inside a 64 KB physical page.
static bool read_sectors(uint16_t lba, uint16_t count, phys_addr to)
{
    while (count > 0) {
        uint16_t piece = count < MAX_SECTORS_PER_READ ? count : MAX_SECTORS_PER_READ;
        if (!use_lba) {
            uint16_t left_in_track = (uint16_t)(sectors_per_track - lba % sectors_per_track);
            if (piece > left_in_track)
                piece = left_in_track;
        }
        uint16_t left_in_page = (uint16_t)((0x10000 - (to & 0xFFFF)) / SECTOR_SIZE);
        if (piece > left_in_page)
            piece = left_in_page;
        uint8_t tries = 0;
        while (!bios_read(lba, (uint8_t)piece, to)) {
            if (++tries == READ_TRIES)
                return false;
            bios_disk_reset(boot_drive);
        }
        lba = (uint16_t)(lba + piece);
        to += (uint32_t)piece * SECTOR_SIZE;
        count = (uint16_t)(count - piece);
    }
    return true;
}

static uint16_t word_at(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

phys_addr disk_mount(uint8_t drive, phys_addr scratch)
{
    boot_drive = drive;
    use_lba = bios_disk_extended(drive);
    // Sector 0 needs no geometry: CHS 0/0/1 or LBA 0.
    sectors_per_track = 1;
    heads = 1;
    uint8_t boot[SECTOR_SIZE];
    if (!read_sectors(0, 1, scratch))
        return 0;
    far_to_near(scratch, boot, sizeof boot);
    sectors_per_cluster = boot[13];
    uint16_t reserved = word_at(boot + 14);
    uint8_t fat_count = boot[16];
    root_entries = word_at(boot + 17);
    uint32_t total = word_at(boot + 19);
    uint16_t sectors_per_fat = word_at(boot + 22);
    sectors_per_track = word_at(boot + 24);
    heads = word_at(boot + 26);
    if (word_at(boot + 11) != SECTOR_SIZE || sectors_per_cluster == 0 || sectors_per_track == 0 ||
        heads == 0 || sectors_per_fat == 0 || total == 0)
        return 0;
    uint16_t root_sectors = (uint16_t)((root_entries * DIR_ENTRY_SIZE + SECTOR_SIZE - 1) / SECTOR_SIZE);
    uint16_t root_start = (uint16_t)(reserved + fat_count * sectors_per_fat);
    data_start = (uint16_t)(root_start + root_sectors);
    cluster_count = (uint16_t)((total - data_start) / sectors_per_cluster);

    fat_at = scratch;
    root_at = fat_at + (uint32_t)sectors_per_fat * SECTOR_SIZE;
    if (!read_sectors(reserved, sectors_per_fat, fat_at) || !read_sectors(root_start, root_sectors, root_at))
        return 0;
    return root_at + (uint32_t)root_sectors * SECTOR_SIZE;
}

static uint16_t next_cluster(uint16_t cluster)
{
    phys_addr at = fat_at + cluster + cluster / 2;
    uint16_t entry = far_peekw((uint16_t)(at >> 4), (uint16_t)(at & 15));
    return cluster & 1 ? entry >> 4 : entry & 0x0FFF;
}

static bool valid_cluster(uint16_t cluster)
{
    return cluster >= 2 && cluster < cluster_count + 2;
}

// "fw.bin" as a directory entry's 11 characters ("FW      BIN"); false for a
// name that no 8.3 entry can hold.
static bool entry_name(const char *name, char out[11])
{
    memset(out, ' ', 11);
    uint8_t i = 0, limit = 8;
    for (; *name; ++name) {
        char c = *name;
        if (c == '.' && limit == 8) {
            i = 8;
            limit = 11;
            continue;
        }
        if (i == limit || c == '.' || c == '\\' || c == '/' || c == ':' || c == ' ')
            return false;
        out[i++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    return out[0] != ' ';
}

disk_result disk_find(const char *name, disk_file &file)
{
    char wanted[11];
    if (!entry_name(name, wanted))
        return DISK_MISSING;
    for (uint16_t i = 0; i < root_entries; ++i) {
        uint8_t entry[DIR_ENTRY_SIZE];
        far_to_near(root_at + (uint32_t)i * DIR_ENTRY_SIZE, entry, sizeof entry);
        if (entry[0] == 0)
            break;
        if (entry[0] == 0xE5 || (entry[11] & ATTR_VOLUME_OR_DIR) || memcmp(entry, wanted, 11) != 0)
            continue;
        file.first_cluster = word_at(entry + 26);
        file.size = (uint32_t)word_at(entry + 28) | (uint32_t)word_at(entry + 30) << 16;
        return DISK_OK;
    }
    return DISK_MISSING;
}

// Cluster by cluster; a run of neighbouring clusters is read at once. The chain
// must hold exactly the clusters the size needs: one that ends early, runs on,
// loops back (it then never ends) or leads past the volume's last cluster (a
// floppy image on a larger stick has readable sectors there) belongs to a
// damaged entry, whose bytes must never pass for the file.
disk_result disk_load(const disk_file &file, phys_addr to)
{
    uint32_t cluster_bytes = (uint32_t)sectors_per_cluster * SECTOR_SIZE;
    uint32_t clusters_left = file.size / cluster_bytes + (file.size % cluster_bytes != 0);
    if (clusters_left == 0)
        return DISK_OK;
    uint16_t cluster = file.first_cluster;
    while (clusters_left > 0) {
        if (!valid_cluster(cluster))
            return DISK_READ_ERROR;
        uint16_t run = 1;
        uint16_t next = next_cluster(cluster);
        while (run < clusters_left && next == cluster + run && valid_cluster(next)) {
            ++run;
            next = next_cluster(next);
        }
        uint16_t lba = (uint16_t)(data_start + (cluster - 2) * sectors_per_cluster);
        if (!read_sectors(lba, (uint16_t)(run * sectors_per_cluster), to))
            return DISK_READ_ERROR;
        to += run * cluster_bytes;
        clusters_left -= run;
        cluster = next;
    }
    return cluster >= FAT12_LAST ? DISK_OK : DISK_READ_ERROR;
}
