// Firmware package: the two package forms, the bank locator, the checksum rule,
// and the bank upgrade command.
#ifndef RWFLASH_PACKAGE_H
#define RWFLASH_PACKAGE_H

#include "platform/platform.h"

constexpr uint32_t FIRMWARE_SIZE = 262144;
constexpr uint16_t BANK_SIZE = 40960;       // banks 0 to 5, and one locator chunk
constexpr uint16_t LAST_BANK_SIZE = 16384;  // bank 6, sent as bank number 255
constexpr uint8_t BANK_COUNT = 7;
constexpr uint8_t LAST_BANK_NUMBER = 255;
constexpr uint16_t HEADER_SIZE = 30;
constexpr uint16_t HEADER_PATTERN_SIZE = 19; // the marker text and its zero byte
constexpr uint16_t MARKER_LENGTH = 18;
constexpr uint16_t TRAILER_SIZE = 9;         // 4 checksum digits, 5 ID characters

// The marker text, held without a terminating zero so that the program's own
// copy never forms a header pattern inside its executable.
struct marker_text_t {
    char text[MARKER_LENGTH];
    uint8_t guard;                           // never zero
};
extern const marker_text_t marker_text;

extern int16_t rfd;                          // the open package
extern uint32_t data_address[BANK_COUNT];
extern uint32_t AGID_ptr;
extern uint8_t UPGRADE_PAGE[12];

void FindEntryPoint(void);
// The OS builds: 1 when the open file carries the seven banks of a package.
int package_located(void);
uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum);
uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum);

void package_reset_state(void);

#endif
