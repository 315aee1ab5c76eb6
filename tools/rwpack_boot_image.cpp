// The two image formats of `rwpack boot`: a FAT12 floppy and an El Torito CD.
#include "tools/rwpack_boot.h"

#include <string.h>

// ---- the floppy: 2 sides, 80 cylinders, 18 sectors of 512 bytes ----------------------------

constexpr uint32_t SECTOR = 512;
// 2 sides x 80 cylinders x 18 sectors = 2880.
constexpr uint16_t TOTAL_SECTORS = 2880;
constexpr uint16_t RESERVED_SECTORS = 1;
constexpr uint8_t FAT_COUNT = 2;
constexpr uint16_t FAT_SECTORS = 9;
constexpr uint16_t ROOT_ENTRIES = 224;
// 224 entries of 32 bytes = 7168 bytes = 14 sectors.
constexpr uint16_t ROOT_SECTORS = ROOT_ENTRIES * 32 / SECTOR;
// 1 + 2 x 9 + 14 = 33: sector 33 holds cluster 2.
constexpr uint16_t DATA_START = RESERVED_SECTORS + FAT_COUNT * FAT_SECTORS + ROOT_SECTORS;
// 2880 - 33 = 2847 clusters, numbered 2 to 2848.
constexpr uint16_t CLUSTER_COUNT = TOTAL_SECTORS - DATA_START;  // one sector a cluster
// The media byte, written both to the parameter block and to the low byte of FAT entry 0.
constexpr uint8_t MEDIA = 0xF0;
constexpr uint16_t FAT12_END = 0xFFF;
constexpr uint8_t ATTR_FILE = 0x00;  // writable, so a user can swap FW.BIN with mcopy
constexpr uint8_t ATTR_VOLUME = 0x08;
// 11 characters padded with blanks: the parameter block's label and the name of the volume entry.
constexpr char VOLUME_LABEL[] = "RWFLASH    ";
// 1 January 2026, 00:00, in the FAT's packed form.
constexpr uint16_t FAT_DATE = (2026 - 1980) << 9 | 1 << 5 | 1;

// Little-endian, as FAT and the little-endian halves of ISO 9660 store numbers.
static void put16(byte_vec &v, size_t at, uint16_t x)
{
    v[at] = (uint8_t)x;
    v[at + 1] = (uint8_t)(x >> 8);
}

static void put32(byte_vec &v, size_t at, uint32_t x)
{
    put16(v, at, (uint16_t)x);
    put16(v, at + 2, (uint16_t)(x >> 16));
}

// FAT12 packs two 12-bit entries in three bytes, entry n at byte n + n/2. For example, entry 3
// starts at byte 4: its low 4 bits go into the high nibble of byte 4, and its high 8 bits fill
// byte 5. Nibbles of the neighbouring entry are kept. Both FAT copies are written.
static void put_fat12(byte_vec &image, uint16_t cluster, uint16_t value)
{
    for (uint8_t copy = 0; copy < FAT_COUNT; ++copy) {
        size_t at = (RESERVED_SECTORS + copy * FAT_SECTORS) * SECTOR + cluster + cluster / 2;
        if (cluster & 1) {
            image[at] = (uint8_t)((image[at] & 0x0F) | (value << 4));
            image[at + 1] = (uint8_t)(value >> 4);
        } else {
            image[at] = (uint8_t)value;
            image[at + 1] = (uint8_t)((image[at + 1] & 0xF0) | (value >> 8 & 0x0F));
        }
    }
}

// 32-bit FNV-1a over every file: the serial number changes with the contents only.
static uint32_t volume_serial(const std::vector<floppy_file> &files)
{
    uint32_t h = 2166136261u;
    for (const floppy_file &f : files) {
        // The names are hashed too, so a renamed file changes the serial.
        for (const char *p = f.name; *p; ++p)
            h = (h ^ (uint8_t)*p) * 16777619u;
        for (uint8_t b : f.data)
            h = (h ^ b) * 16777619u;
    }
    return h;
}

static void write_parameter_block(byte_vec &image, uint32_t serial)
{
    // Standard parameter-block fields: bytes per sector, 1 sector per cluster, 18 sectors per
    // track at 24, 2 heads at 26. Hidden sectors and the 32-bit sector count stay 0 because 2880
    // fits the 16-bit field.
    put16(image, 11, SECTOR);
    image[13] = 1;
    put16(image, 14, RESERVED_SECTORS);
    image[16] = FAT_COUNT;
    put16(image, 17, ROOT_ENTRIES);
    put16(image, 19, TOTAL_SECTORS);
    image[21] = MEDIA;
    put16(image, 22, FAT_SECTORS);
    put16(image, 24, 18);
    put16(image, 26, 2);
    put32(image, 28, 0);
    put32(image, 32, 0);
    image[36] = 0;  // drive number: the boot sector takes DL
    image[37] = 0;
    // The 0x29 signature marks the serial, label and type that follow as present.
    image[38] = 0x29;
    put32(image, 39, serial);
    memcpy(&image[43], VOLUME_LABEL, 11);
    memcpy(&image[54], "FAT12   ", 8);
}

static void write_entry(byte_vec &image, uint16_t index, const char name[11], uint8_t attributes,
                        uint16_t cluster, uint32_t size)
{
    // The root directory starts right after the two FATs, at sector 19. Fields not written here,
    // such as the times, stay zero from the blank image.
    size_t at = (RESERVED_SECTORS + FAT_COUNT * FAT_SECTORS) * SECTOR + index * 32u;
    memcpy(&image[at], name, 11);
    image[at + 11] = attributes;
    put16(image, at + 16, FAT_DATE);  // created
    put16(image, at + 18, FAT_DATE);  // accessed
    put16(image, at + 24, FAT_DATE);  // written; the times stay 0:00
    put16(image, at + 26, cluster);
    put32(image, at + 28, size);
}

// Turns an 8.3 name into the padded 11-byte form, for example "FW.BIN" into "FW      BIN".
static void entry_name(const char *name, char out[11])
{
    memset(out, ' ', 11);
    const char *dot = strchr(name, '.');
    size_t base = dot ? (size_t)(dot - name) : strlen(name);
    memcpy(out, name, base);
    if (dot)
        memcpy(out + 8, dot + 1, strlen(dot + 1));
}

byte_vec make_floppy_image(const byte_vec &boot_sector, const std::vector<floppy_file> &files, std::string &error)
{
    // Starting from zeros leaves every unwritten field empty and every unused FAT entry free.
    byte_vec image(FLOPPY_SIZE, 0);
    // Only the first 512 bytes are copied, so boot_sector must hold at least that many; its
    // parameter block is then overwritten.
    memcpy(image.data(), boot_sector.data(), SECTOR);
    write_parameter_block(image, volume_serial(files));
    // Entries 0 and 1 are reserved: 0xFF0 carries the media byte, and entry 1 holds the end mark.
    put_fat12(image, 0, 0xF00 | MEDIA);
    put_fat12(image, 1, FAT12_END);

    // The label takes entry 0, so file i goes to entry i + 1.
    write_entry(image, 0, VOLUME_LABEL, ATTR_VOLUME, 0, 0);
    uint16_t next = 2;
    for (size_t i = 0; i < files.size(); ++i) {
        const floppy_file &f = files[i];
        // Rounded up: 262,144 bytes take 512 clusters, and an empty file takes none and gets start
        // cluster 0.
        uint32_t clusters = (uint32_t)((f.data.size() + SECTOR - 1) / SECTOR);
        // next - 2 clusters are already used, so the file fits only if the total stays at most
        // 2847.
        if (next - 2 + clusters > CLUSTER_COUNT) {
            error = std::string(f.name) + " does not fit on a 1.44 MB floppy";
            return byte_vec();
        }
        char name[11];
        entry_name(f.name, name);
        write_entry(image, (uint16_t)(i + 1), name, ATTR_FILE, clusters ? next : 0, (uint32_t)f.data.size());
        if (clusters)
            memcpy(&image[(DATA_START + next - 2) * SECTOR], f.data.data(), f.data.size());
        // Each cluster points to the next one and the last holds FFFh, so the chain matches the
        // contiguous data.
        for (uint32_t k = 0; k < clusters; ++k, ++next)
            put_fat12(image, next, k + 1 == clusters ? FAT12_END : (uint16_t)(next + 1));
    }
    return image;
}

// ---- the CD: ISO 9660 with an El Torito boot catalogue ----------------------------------------

constexpr uint32_t CD_SECTOR = 2048;
// Sectors 0 to 15 stay zero; the structures follow one per 2048-byte sector, and the floppy image
// begins at sector 23.
constexpr uint32_t PVD_LBA = 16, BOOT_RECORD_LBA = 17, TERMINATOR_LBA = 18;
constexpr uint32_t L_PATH_LBA = 19, M_PATH_LBA = 20, ROOT_LBA = 21, CATALOG_LBA = 22, FLOPPY_LBA = 23;
// One path-table record: 8 bytes, a 1-byte name and 1 byte of padding.
constexpr uint32_t PATH_TABLE_SIZE = 10;
constexpr uint8_t EMULATE_144_FLOPPY = 2;
// 1 January 2026, 00:00 UTC, as the two forms of ISO 9660 dates.
constexpr char ISO_DATE_TEXT[] = "2026010100000000";
// The year counts from 1900; the last byte is the time-zone offset.
constexpr uint8_t ISO_DATE[7] = {126, 1, 1, 0, 0, 0, 0};

// ISO 9660 "both-byte" form: the little-endian value followed by the big-endian one.
static void both16(byte_vec &v, size_t at, uint16_t x)
{
    put16(v, at, x);
    v[at + 2] = (uint8_t)(x >> 8);
    v[at + 3] = (uint8_t)x;
}

static void both32(byte_vec &v, size_t at, uint32_t x)
{
    put32(v, at, x);
    for (int i = 0; i < 4; ++i)
        v[at + 4 + i] = (uint8_t)(x >> (24 - 8 * i));
}

static void text(byte_vec &v, size_t at, size_t width, const char *s)
{
    memset(&v[at], ' ', width);
    memcpy(&v[at], s, strlen(s));
}

// A directory record at `at`; returns its length.
static size_t dir_record(byte_vec &v, size_t at, uint32_t lba, uint32_t size, bool directory, const char *name,
                         size_t name_length)
{
    // A record is 33 bytes plus the name, padded to an even length: a 1-byte name gives 34,
    // "BOOT.CAT;1" 44 and "RWFLASH.IMG;1" 46.
    size_t length = 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
    v[at] = (uint8_t)length;
    both32(v, at + 2, lba);
    both32(v, at + 10, size);
    memcpy(&v[at + 18], ISO_DATE, sizeof ISO_DATE);
    v[at + 25] = directory ? 2 : 0;
    both16(v, at + 28, 1);
    v[at + 32] = (uint8_t)name_length;
    memcpy(&v[at + 33], name, name_length);
    return length;
}

byte_vec make_boot_iso(const byte_vec &floppy)
{
    // 1,474,560 / 2048 = 720 sectors, so total is 23 + 720 = 743.
    uint32_t floppy_sectors = (uint32_t)((floppy.size() + CD_SECTOR - 1) / CD_SECTOR);
    uint32_t total = FLOPPY_LBA + floppy_sectors;
    byte_vec iso((size_t)total * CD_SECTOR, 0);

    size_t p = PVD_LBA * CD_SECTOR;
    // Type 1 marks the primary volume descriptor; "CD001" and version 1 follow.
    iso[p] = 1;
    memcpy(&iso[p + 1], "CD001", 5);
    iso[p + 6] = 1;
    text(iso, p + 8, 32, "");
    text(iso, p + 40, 32, "RWFLASH");
    both32(iso, p + 80, total);
    // Volume set size 1, sequence number 1, logical block size 2048.
    both16(iso, p + 120, 1);
    both16(iso, p + 124, 1);
    both16(iso, p + 128, CD_SECTOR);
    both32(iso, p + 132, PATH_TABLE_SIZE);
    put32(iso, p + 140, L_PATH_LBA);
    // The M path table's location is stored big-endian only, so it is written byte by byte.
    for (int i = 0; i < 4; ++i)
        iso[p + 148 + i] = (uint8_t)(M_PATH_LBA >> (24 - 8 * i));
    // The root's own record is named by the single byte 0.
    dir_record(iso, p + 156, ROOT_LBA, CD_SECTOR, true, "\0", 1);
    text(iso, p + 190, 128, "");
    text(iso, p + 318, 128, "");
    text(iso, p + 446, 128, "");
    text(iso, p + 574, 128, "RWPACK BOOT");
    text(iso, p + 702, 37, "");
    text(iso, p + 739, 37, "");
    text(iso, p + 776, 37, "");
    memcpy(&iso[p + 813], ISO_DATE_TEXT, 16);
    memcpy(&iso[p + 830], ISO_DATE_TEXT, 16);
    // All-'0' digits with a zero offset byte mean "not specified" for the expiration and effective
    // dates.
    memset(&iso[p + 847], '0', 16);
    memset(&iso[p + 864], '0', 16);
    iso[p + 881] = 1;

    p = BOOT_RECORD_LBA * CD_SECTOR;
    memcpy(&iso[p + 1], "CD001", 5);
    iso[p + 6] = 1;
    memcpy(&iso[p + 7], "EL TORITO SPECIFICATION", 23);
    // The El Torito boot record points to the boot catalogue's sector at offset 0x47.
    put32(iso, p + 0x47, CATALOG_LBA);

    p = TERMINATOR_LBA * CD_SECTOR;
    // Type 255 ends the descriptor set.
    iso[p] = 255;
    memcpy(&iso[p + 1], "CD001", 5);
    iso[p + 6] = 1;

    // The path tables: the root alone.
    for (uint32_t lba : {L_PATH_LBA, M_PATH_LBA}) {
        p = lba * CD_SECTOR;
        // Name length 1, the root's extent and parent directory 1; the name byte stays 0. Only the
        // byte order of the numbers differs between the two tables.
        iso[p] = 1;
        if (lba == L_PATH_LBA) {
            put32(iso, p + 2, ROOT_LBA);
            put16(iso, p + 6, 1);
        } else {
            for (int i = 0; i < 4; ++i)
                iso[p + 2 + i] = (uint8_t)(ROOT_LBA >> (24 - 8 * i));
            iso[p + 7] = 1;
        }
    }

    p = ROOT_LBA * CD_SECTOR;
    // Names 0 and 1 are the "." and ".." entries, which both point to the root itself.
    p += dir_record(iso, p, ROOT_LBA, CD_SECTOR, true, "\0", 1);
    p += dir_record(iso, p, ROOT_LBA, CD_SECTOR, true, "\1", 1);
    p += dir_record(iso, p, CATALOG_LBA, CD_SECTOR, false, "BOOT.CAT;1", 10);
    dir_record(iso, p, FLOPPY_LBA, (uint32_t)floppy.size(), false, "RWFLASH.IMG;1", 13);

    // The boot catalogue: the validation entry (its words sum to 0), then the
    // default entry: bootable, 1.44 MB floppy emulation, loaded at 07C0h.
    p = CATALOG_LBA * CD_SECTOR;
    iso[p] = 1;
    memcpy(&iso[p + 4], "RWFLASH", 7);
    iso[p + 30] = 0x55;
    iso[p + 31] = 0xAA;
    // The sum runs while bytes 28 and 29 are still zero, so storing its negation there makes all
    // 16 words sum to 0.
    uint16_t sum = 0;
    for (int i = 0; i < 32; i += 2)
        sum = (uint16_t)(sum + (iso[p + i] | iso[p + i + 1] << 8));
    put16(iso, p + 28, (uint16_t)(0 - sum));
    // 0x88 marks the entry bootable. The load segment stays 0, which selects the default 07C0h.
    // One 512-byte sector is loaded, from sector 23.
    iso[p + 32] = 0x88;
    iso[p + 33] = EMULATE_144_FLOPPY;
    put16(iso, p + 38, 1);
    put32(iso, p + 40, FLOPPY_LBA);

    memcpy(&iso[FLOPPY_LBA * CD_SECTOR], floppy.data(), floppy.size());
    return iso;
}
