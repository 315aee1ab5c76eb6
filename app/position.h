// The drive's position as a command line or RWFLASH.CFG gives it: 0 primary
// master, 1 primary slave, 2 secondary master, 3 secondary slave. Only a word of
// exactly one digit 0-3 is a position: a word read loosely ("x", "1x", "257")
// would pick a drive the user never named. Free of the rest of the program, so
// that rwpack checks its --port by the same rule.
#ifndef RWFLASH_APP_POSITION_H
#define RWFLASH_APP_POSITION_H

constexpr int NO_POSITION = -1;

// The position `word` names, or NO_POSITION.
inline int drive_position(const char *word)
{
    if (word[0] < '0' || word[0] > '3' || word[1] != 0)
        return NO_POSITION;
    return word[0] - '0';
}

#endif
