// ATAPI command layer: the command catalogue, default packets and dispatcher;
// the current command and its buffer; the drive transport; drive identification.
#ifndef RWFLASH_ATAPI_H
#define RWFLASH_ATAPI_H

#include "platform/platform.h"
#include "app/console.h"

// The drive family's vendor signature: bytes 3 to 5 of the upgrade page command.
constexpr uint8_t VENDOR_SIGNATURE[3] = {'Q', 'E', 'V'};

constexpr uint8_t CMD_INQUIRY = 0x12;
constexpr uint8_t CMD_MODE_SENSE = 0x5A;
constexpr uint8_t CMD_MODE_SELECT = 0x55;

// A command's data direction: the catalogue's column and the current command's.
enum IoType : uint16_t {
    IO_NO_DATA = 0,
    IO_DATA_IN = 1,
    IO_DATA_OUT = 2,
};

// Bytes of an ATAPI command packet.
constexpr uint8_t PACKET_LENGTH = 12;

typedef struct tagCmdAttr {
    uint8_t cmdno;
    uint16_t offset;
    uint16_t lenbyte;
    IoType io;
    char name[30];
    far_addr cmd;
    far_addr len;
} CMDATTR;

typedef struct tagAtapiCmd {
    uint8_t byte_count;
    uint8_t field[PACKET_LENGTH];
    far_addr cmd_no;
} ATAPICMD;

// The current command: its packet, data direction and byte count, the transfer
// buffer, and how the last one failed.
constexpr uint16_t RECEIVE_MEM_SIZE = 40960;
extern uint8_t receive_mem[RECEIVE_MEM_SIZE];
extern uint32_t memsize;
extern uint8_t com[PACKET_LENGTH];
extern uint32_t byte_count_save;
extern IoType cur_io_type;
extern uint8_t errorcode;            // sense key in the upper four bits

extern const CMDATTR cmdattr[30];
extern const ATAPICMD atapi_cmd[30];
extern int16_t new_cmd_no;
extern char com_name[30];

uint8_t SetDefaultPacket(uint8_t cmd_code);
void ReadCmmdInfo(uint8_t cmd_code);
uint8_t Dispatch(uint8_t cmd_code, uint8_t ds);

typedef struct tagDrives {
    uint8_t drive_num;
    uint8_t model_name[30];
    uint8_t firmware_version[12];
} Drives;

// Drives found, in the order found; drive_num says where each is (the
// transport's own numbering).
constexpr uint8_t DRIVE_SLOTS = PLAT_DRIVE_SLOTS;
extern Drives found_drive[DRIVE_SLOTS];
extern const char *qev_cdrom_label;
constexpr uint16_t LABEL_LENGTH = 15;
// Filled by CheckID.
extern uint8_t model_name[30];
extern uint8_t firmware_version[12];

// INQUIRY of the selected drive, its answer recorded in `entry`; 0 when it
// does not answer.
int identify_drive(Drives *entry);
uint8_t CheckID(void);

// ---- the drive transport ----------------------------------------------------------------
// The way to the drives, built one of two ways: the four positions of the legacy
// IDE channels driven in programmed I/O (ide_drives.cpp over ide/ and irq/: DOS,
// the boot disk and the simulated PC), or the OS's SCSI pass-through
// (platform/os: the Linux and Windows builds).
//
// Sends `com` to the selected drive with cur_io_type's direction and
// byte_count_save bytes of receive_mem. Returns 1 when the drive completes it
// good; after data in, byte_count_save holds the bytes that arrived when fewer
// did. Returns 0 on any failure; when the drive refused the command, errorcode
// has its sense key in the upper four bits. A data-out command may be the bank
// that makes the drive write its flash: it turns the spinner while it waits.
int send_atapi_cmd(void);
// The usage lines that name the drive argument, written to `to`.
void drive_usage(format_sink to, const char *filename);
// The command line's drive, recorded as found_drive[0]; 0 when it names none.
int drive_argument(const char *arg);
void transport_start(void);          // at start-up, before any drive is touched
// Prints its caption and progress, fills found_drive, returns how many.
int find_drives(void);
// What the listing adds after a drive's line: where the drive is.
void show_drive_place(uint8_t drive_num);
// Makes the drive at drive_num the one commands go to. 0: refused, and the
// user told why.
int select_drive(uint8_t drive_num);
// INQUIRY of the selected drive: 1 when it answers.
int is_atapi_cdrom_drive(void);
void before_bank(void);              // the state each bank starts from
// The longest the drive may take over the last bank, its flash write included:
// seconds from the start of that bank.
constexpr float FLASH_WAIT_LIMIT = 300.0f;
// A command whose wait ended while the drive is still busy: waits on, the
// spinner turning, until `limit` seconds after `since`, and judges it by its
// completion status. 0 when the drive was not busy.
uint8_t await_not_busy(float since, float limit);
void transport_end(void);            // at the way out: everything as found
// The OS builds' transport alone: how much it tells of each command (0 nothing,
// 1 the command and its outcome, 2 the data's first bytes too), and a listing
// of every CD/DVD drive the OS knows with why one does not qualify, in words or
// as JSON; returns how many are upgradable.
void transport_verbosity(uint8_t level);
int list_every_drive(bool json);
// --check's report, on standard output: the firmware's ID and checksum, then
// for each drive the upgrade would consider, whether it would send this
// firmware to it and if not why (CHECK_REFUSED: the reason select_drive last
// gave); in words or as one JSON document.
enum CheckVerdict : uint8_t {
    CHECK_SENT,
    CHECK_NOT_MODEL,     // not the upgradable model
    CHECK_NO_ANSWER,     // no answer to INQUIRY
    CHECK_ID_REFUSED,    // the firmware's ID does not fit the drive's revision
    CHECK_REFUSED,       // the system would not give the drive to the program
    CHECK_CHECKSUM,      // the file's sum is not the checksum it declares
};
void check_report_start(bool json, const uint8_t *id, const uint8_t *checksum, uint16_t sum);
void check_report_drive(const Drives *entry, CheckVerdict verdict);
void check_report_end(void);
void transport_reset_state(void);

// ---- sense data -------------------------------------------------------------------------
// What a drive's sense data says: the sense key, the additional sense code and its
// qualifier, from fixed-format (70h, 71h) or descriptor-format (72h, 73h) data; all
// 0 when there is none.
struct SenseFields {
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
};
SenseFields sense_fields(const uint8_t *sense, uint8_t length);
// One line in words: "The drive refused the command: Illegal Request, invalid
// field in parameter list (26h/00h)."
void tell_sense(const uint8_t *sense, uint8_t length);

void atapi_reset_state(void);

#endif
