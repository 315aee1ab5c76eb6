// What the OS builds' drive transport (os_drives.cpp) asks of its OS: where the
// CD/DVD drives are, opening one for questions or for an upgrade (with the
// checks and claims that make it the program's alone), who the device is, and
// the hold on the signals or console events that would end the run. Each OS
// build implements it (platform/linux, platform/windows; the host tests: a
// simulated OS in platform/sim). Everything the transport decides is decided
// once, above this header; below it only the OS's ways of saying things.
#ifndef RWFLASH_OS_H
#define RWFLASH_OS_H

#include <stdint.h>
#include "platform/os/pt.h"

// A device name as a user may give it: any length the OS allows.
constexpr uint16_t OS_NAME_SIZE = 4096;
constexpr uint16_t OS_TEXT_SIZE = 256;
constexpr uint16_t OS_BUS_SIZE = 64;

struct OsDrive {
    char node[OS_NAME_SIZE];     // where commands go, as messages name it: /dev/sg1, D:
    char place[OS_TEXT_SIZE];    // the listing's line about where the drive is:
                                 // "/dev/sg1 (/dev/sr1), USB", "D:, SATA"
    char address[OS_TEXT_SIZE];  // what names this device and no other while it stays
                                 // attached: the SCSI address h:c:t:l, the device instance
    char bus[OS_BUS_SIZE];       // how it is attached, as place says it: "USB", "SATA";
                                 // empty when the OS does not say
};

// Why the OS would not give the program a drive.
enum OsFault : uint8_t {
    OS_FINE,
    OS_NO_DEVICE,        // nothing there (any more)
    OS_NOT_SCSI,         // a file or device that takes no SCSI commands
    OS_NOT_CD,           // a device of another kind; detail says which
    OS_NO_RIGHT,         // detail says what gives the right: "root", "an elevated prompt"
    OS_IN_USE,           // another program has it; detail names it, when the OS says
    OS_MOUNTED,          // subject is mounted; detail says where
    OS_UNCHECKED,        // whether another program uses it cannot be told; detail says why
    OS_OTHER,            // detail is the OS's own words
};

struct OsProblem {
    OsFault fault;
    char subject[OS_NAME_SIZE];  // the node the fault concerns (a drive's block node, say)
    char detail[OS_TEXT_SIZE];
};

enum OsUse : uint8_t {
    OS_TO_ASK,           // discovery and identification: shared, nothing claimed
    OS_TO_UPGRADE,       // refused unless no one else uses it, then held alone until closed
};

// Usage and discovery texts: "/dev/srN or /dev/sgN", "/dev/sr0", "CD/DVD devices
// the kernel lists".
extern const char OS_DRIVE_FORMS[];
extern const char OS_DRIVE_EXAMPLE[];
extern const char OS_DRIVES_SEARCHED[];

// The CD/DVD drives the OS lists, in its order; at most `max`. Fills node,
// place, address and bus.
int os_list_drives(OsDrive *drives, int max);
// The drive a user named on the command line, in any spelling the OS takes for
// it (a link, a relative name, "D:\"): its node, place, address and bus. 0 with the
// problem filled when it names no CD/DVD drive.
int os_name_drive(const char *name, OsDrive *drive, OsProblem *problem);
// Opens `drive` for `use`; PT_NO_DEVICE with the problem filled when refused.
// A drive in use, mounted, or whose use cannot be told is refused for either
// use before anything is sent to it.
pt_device os_open_drive(const OsDrive *drive, OsUse use, OsProblem *problem);
// Lets the drive go and undoes what opening it for an upgrade changed.
void os_close_drive(pt_device device);
// The address of the device that `device` reaches now; empty when the OS no
// longer says.
void os_drive_address(pt_device device, const OsDrive *drive, char *address, uint16_t size);
// Why the OS refused to send a command, in words: "sending it needs root (CAP_SYS_RAWIO)".
void os_refusal(int os_error, char *text, uint16_t size);

// From the first bank on, whatever would end the run (a signal, Ctrl-C, the
// console closed) waits until the program asks its next question or ends.
void os_hold_ending(void);
// Runs job(ctx) to its end beside the program, calling turn() about every
// OS_TURN_MS meanwhile; the ending events stay with the program, never reach the job.
constexpr uint16_t OS_TURN_MS = 100;
void os_run_beside(void (*job)(void *ctx), void *ctx, void (*turn)(void));

#endif
