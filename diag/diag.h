// Diagnostics: dumps of a status value, of the transfer buffer and of a position
// name, for looking at the drive protocol by hand.
#ifndef RWFLASH_DIAG_H
#define RWFLASH_DIAG_H

#include "platform/platform.h"

extern const char info[8][10];

void ShowStatus(uint8_t status);
void DisplayTransferData(void);
void display_msg(int drive_found);

#endif
