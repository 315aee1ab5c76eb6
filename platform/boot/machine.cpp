// The PC on a bare BIOS: the vectors in the interrupt vector table, the files
// the run read at start served from memory, and the end, which restarts.
#include "boot.h"

// ---- vectors -----------------------------------------------------------------------------

constexpr uint16_t VECTOR_TABLE = 0;

far_addr plat_getvect(uint8_t vector)
{
    return far_peekl(VECTOR_TABLE, (uint16_t)(vector * 4));
}

// One 32-bit write: an interrupt never finds half a vector.
void plat_setvect(uint8_t vector, far_addr handler)
{
    asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%1)"
                 :
                 : "r"(VECTOR_TABLE), "r"((uint32_t)(vector * 4)), "r"(handler)
                 : "memory");
}

// ---- files -------------------------------------------------------------------------------

constexpr uint8_t MAX_FILES = 1;  // the package the command line names

struct memory_file {
    char name[13];
    phys_addr at;
    uint32_t size;
    uint32_t position;
    bool open;
};

static memory_file files[MAX_FILES];
static uint8_t file_count;

static bool same_name(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char p = *a >= 'a' && *a <= 'z' ? (char)(*a - 'a' + 'A') : *a;
        char q = *b >= 'a' && *b <= 'z' ? (char)(*b - 'a' + 'A') : *b;
        if (p != q)
            return false;
        if (p == 0)
            return true;
    }
}

void boot_add_file(const char *name, phys_addr at, uint32_t size)
{
    if (file_count == MAX_FILES || strlen(name) >= sizeof files[0].name)
        return;
    memory_file &f = files[file_count++];
    strcpy(f.name, name);
    f.at = at;
    f.size = size;
}

int16_t plat_open_read(const char *path)
{
    for (uint8_t i = 0; i < file_count; ++i) {
        if (!files[i].open && same_name(files[i].name, path)) {
            files[i].open = true;
            files[i].position = 0;
            return i;
        }
    }
    return -1;
}

static memory_file *open_file(int16_t handle)
{
    if (handle < 0 || handle >= file_count || !files[handle].open)
        return nullptr;
    return &files[handle];
}

uint32_t plat_file_length(int16_t handle)
{
    memory_file *f = open_file(handle);
    return f ? f->size : 0;
}

void plat_seek(int16_t handle, uint32_t offset)
{
    memory_file *f = open_file(handle);
    if (f)
        f->position = offset;
}

int32_t plat_read(int16_t handle, void *buf, uint16_t count)
{
    memory_file *f = open_file(handle);
    if (f == nullptr)
        return -1;
    if (f->position >= f->size)
        return 0;
    if (count > f->size - f->position)
        count = (uint16_t)(f->size - f->position);
    far_to_near(f->at + f->position, buf, count);
    f->position += count;
    return count;
}

void plat_close(int16_t handle)
{
    memory_file *f = open_file(handle);
    if (f)
        f->open = false;
}

// ---- the end -----------------------------------------------------------------------------

// There is nothing to return to: every end of the program restarts the machine
// once the user has read the screen.
void plat_exit(uint8_t code)
{
    (void)code;
    boot_restart();
}
