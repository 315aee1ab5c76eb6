// What the OS drive transport asks of Windows: the drive letters of type
// CD-ROM, each opened as \\.\X:; the rights (an Administrator's elevated
// process and a handle for reading and writing, as the pass-through demands);
// the volume locked and dismounted for an upgrade, so that nothing reads the
// disc while the firmware changes; and the hold on console events.
#include "platform/os/os.h"
#include "platform/windows/win.h"

#include <windows.h>
#include <ntddscsi.h>
#include <winioctl.h>
#include <stdio.h>

const char OS_DRIVE_FORMS[] = "its letter, D: (also D:\\ or \\\\.\\D:)";
const char OS_DRIVE_EXAMPLE[] = "D:";
const char OS_DRIVES_SEARCHED[] = "the drive letters of CD/DVD drives";

static const char NO_RIGHT[] = "an Administrator: run it from an elevated prompt";

// The volume an upgrade holds locked; one drive is upgraded at a time.
static HANDLE locked = INVALID_HANDLE_VALUE;

// ---- names -------------------------------------------------------------------------------

static void copy_text(char *to, uint16_t size, const char *from)
{
    snprintf(to, size, "%s", from);
}

// Windows' own words for `error`, without the full stop and line end.
static void error_text(DWORD error, char *text, uint16_t size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             size, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
        --n;
    if (n == 0)
        snprintf(text, size, "Windows error %lu", (unsigned long)error);
    else
        text[n] = '\0';
}

// The letter a user's spelling names: "d:", "D:\", "\\.\D:"; 0 for none.
static char drive_letter(const char *name)
{
    if (strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    char c = (char)(name[0] & ~0x20);
    if (c < 'A' || c > 'Z' || name[1] != ':')
        return 0;
    if (name[2] == '\0' || (name[2] == '\\' && name[3] == '\0'))
        return c;
    return 0;
}

static void device_path(const OsDrive *drive, char *path)
{
    snprintf(path, 8, "\\\\.\\%c:", drive->node[0]);
}

// ---- what Windows says about a drive -----------------------------------------------------

struct BusName {
    STORAGE_BUS_TYPE bus;
    const char *name;
};
constexpr BusName BUS_NAMES[] = {
    {BusTypeAtapi, "ATAPI"}, {BusTypeAta, "ATA"},   {BusTypeSata, "SATA"}, {BusTypeUsb, "USB"},
    {BusTypeScsi, "SCSI"},   {BusTypeSas, "SAS"},   {BusType1394, "IEEE 1394"}, {BusTypeRAID, "RAID"},
};

// The bus the drive hangs on, as the storage stack reports it; "" when it
// does not say (Wine never does).
static const char *bus_name(HANDLE h)
{
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DEVICE_DESCRIPTOR desc = {};
    DWORD returned;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &desc, sizeof desc, &returned,
                         nullptr) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof desc.BusType)
        return "";
    for (const BusName &b : BUS_NAMES)
        if (b.bus == desc.BusType)
            return b.name;
    return "";
}

// Where the device sits: its adapter port, bus, target and unit; "" when
// Windows does not say.
static void scsi_address(HANDLE h, char *address, uint16_t size)
{
    SCSI_ADDRESS a = {};
    DWORD returned;
    address[0] = '\0';
    if (DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr))
        snprintf(address, size, "%u:%u:%u:%u", a.PortNumber, a.PathId, a.TargetId, a.Lun);
}

// A handle that only asks the storage stack (no access to the medium).
static HANDLE open_to_query(const OsDrive *drive)
{
    char path[8];
    device_path(drive, path);
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

static void describe(OsDrive *drive)
{
    HANDLE h = open_to_query(drive);
    const char *bus = h != INVALID_HANDLE_VALUE ? bus_name(h) : "";
    snprintf(drive->place, sizeof drive->place, "%s%s%s", drive->node, bus[0] ? ", " : "", bus);
    snprintf(drive->bus, sizeof drive->bus, "%s", bus);
    drive->address[0] = '\0';
    if (h != INVALID_HANDLE_VALUE) {
        scsi_address(h, drive->address, sizeof drive->address);
        CloseHandle(h);
    }
}

int os_list_drives(OsDrive *drives, int max)
{
    char roots[26 * 4 + 1];
    DWORD n = GetLogicalDriveStringsA(sizeof roots, roots);
    if (n == 0 || n >= sizeof roots)
        return 0;
    int count = 0;
    for (const char *root = roots; *root != '\0' && count < max; root += strlen(root) + 1) {
        if (GetDriveTypeA(root) != DRIVE_CDROM)
            continue;
        OsDrive *d = &drives[count++];
        snprintf(d->node, sizeof d->node, "%c:", root[0]);
        describe(d);
    }
    return count;
}

struct TypeName {
    UINT type;
    const char *name;
};
constexpr TypeName DRIVE_TYPE_NAMES[] = {
    {DRIVE_REMOVABLE, "a removable disk"}, {DRIVE_FIXED, "a fixed disk"},
    {DRIVE_REMOTE, "a network drive"},     {DRIVE_RAMDISK, "a RAM disk"},
};

int os_name_drive(const char *name, OsDrive *drive, OsProblem *problem)
{
    char letter = drive_letter(name);
    if (letter == 0) {
        problem->fault = OS_NOT_SCSI;
        copy_text(problem->subject, sizeof problem->subject, name);
        // A letter without its colon is the likeliest slip.
        bool bare_letter = ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == '\0';
        if (bare_letter)
            snprintf(problem->detail, sizeof problem->detail, "a drive: a drive is written with its colon, %c:",
                     name[0] & ~0x20);
        else
            copy_text(problem->detail, sizeof problem->detail,
                      "a drive: a drive is its letter, D: (or D:\\ or \\\\.\\D:)");
        return 0;
    }
    char root[4] = {letter, ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    // `name` may be drive->node itself: it is read for the last time above.
    snprintf(drive->node, sizeof drive->node, "%c:", letter);
    copy_text(problem->subject, sizeof problem->subject, drive->node);
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) {
        problem->fault = OS_NO_DEVICE;
        return 0;
    }
    if (type != DRIVE_CDROM) {
        problem->fault = OS_NOT_CD;
        copy_text(problem->detail, sizeof problem->detail, "another kind of drive");
        for (const TypeName &t : DRIVE_TYPE_NAMES)
            if (t.type == type)
                copy_text(problem->detail, sizeof problem->detail, t.name);
        return 0;
    }
    describe(drive);
    return 1;
}

// ---- opening and claiming ----------------------------------------------------------------

// Whether the process runs with an Administrator's rights; a member of the
// group that was not elevated holds the group only for denying.
static bool elevated(void)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member))
        member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

static void open_problem(const OsDrive *drive, DWORD error, OsProblem *problem)
{
    copy_text(problem->subject, sizeof problem->subject, drive->node);
    problem->detail[0] = '\0';
    if (error == ERROR_ACCESS_DENIED) {
        problem->fault = OS_NO_RIGHT;
        copy_text(problem->detail, sizeof problem->detail, NO_RIGHT);
    } else if (error == ERROR_SHARING_VIOLATION) {
        problem->fault = OS_IN_USE;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NOT_READY) {
        problem->fault = OS_NO_DEVICE;
    } else {
        problem->fault = OS_OTHER;
        error_text(error, problem->detail, sizeof problem->detail);
    }
}

// Locks the drive's volume, then dismounts it: no program reads the disc and
// the file system lets go of the drive until it is unlocked. A drive without
// a disc has no volume to lock, which is no obstacle; a volume that someone
// has open is.
static bool claim_volume(HANDLE h)
{
    DWORD returned;
    if (!DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        DWORD error = GetLastError();
        return error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION;
    }
    locked = h;
    DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    return true;
}

// An elevated process refused the drive for reading and writing. A volume
// that another program has locked (a burning or backup program, another
// upgrade) refuses every handle that reaches the medium, for reading too,
// while a handle that only asks the storage stack still opens. A drive that
// opens for reading is not locked: writing is what is refused (a policy, or
// the rights to the device); nor is one that refuses even the asking handle.
static bool locked_by_another(const OsDrive *drive)
{
    char path[8];
    device_path(drive, path);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    h = open_to_query(drive);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

pt_device os_open_drive(const OsDrive *drive, OsUse use, OsProblem *problem)
{
    // Refused before anything is sent: the pass-through is an Administrator's.
    if (!elevated()) {
        open_problem(drive, ERROR_ACCESS_DENIED, problem);
        return PT_NO_DEVICE;
    }
    char path[8];
    device_path(drive, path);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && locked_by_another(drive)) {
            problem->fault = OS_IN_USE;
            copy_text(problem->subject, sizeof problem->subject, drive->node);
            copy_text(problem->detail, sizeof problem->detail, "its volume is locked");
            return PT_NO_DEVICE;
        }
        open_problem(drive, error, problem);
        return PT_NO_DEVICE;
    }
    if (use == OS_TO_UPGRADE && !claim_volume(h)) {
        CloseHandle(h);
        problem->fault = OS_IN_USE;
        copy_text(problem->subject, sizeof problem->subject, drive->node);
        copy_text(problem->detail, sizeof problem->detail, "its volume cannot be locked");
        return PT_NO_DEVICE;
    }
    return (pt_device)h;
}

void os_close_drive(pt_device device)
{
    HANDLE h = (HANDLE)device;
    if (h == locked) {
        DWORD returned;
        DeviceIoControl(h, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        locked = INVALID_HANDLE_VALUE;
    }
    CloseHandle(h);
}

void os_drive_address(pt_device device, const OsDrive *, char *address, uint16_t size)
{
    scsi_address((HANDLE)device, address, size);
}

void os_refusal(int os_error, char *text, uint16_t size)
{
    if (os_error == ERROR_ACCESS_DENIED)
        snprintf(text, size, "sending it needs %s", NO_RIGHT);
    else if (os_error == ERROR_NOT_SUPPORTED || os_error == ERROR_INVALID_FUNCTION)
        snprintf(text, size, "the drive's driver takes no SCSI pass-through");
    else
        error_text((DWORD)os_error, text, size);
}

// ---- console events ----------------------------------------------------------------------

void os_hold_ending(void)
{
    win_hold_interrupts();
}

struct Beside {
    void (*job)(void *);
    void *ctx;
};

static DWORD WINAPI run_job(void *arg)
{
    Beside *b = (Beside *)arg;
    b->job(b->ctx);
    return 0;
}

// Console events arrive on a thread of the system's own, so the job's thread
// never sees them.
void os_run_beside(void (*job)(void *ctx), void *ctx, void (*turn)(void))
{
    Beside b = {job, ctx};
    HANDLE worker = CreateThread(nullptr, 0, run_job, &b, 0, nullptr);
    if (worker == nullptr) {
        job(ctx);
        return;
    }
    do
        turn();
    while (WaitForSingleObject(worker, OS_TURN_MS) == WAIT_TIMEOUT);
    CloseHandle(worker);
}
