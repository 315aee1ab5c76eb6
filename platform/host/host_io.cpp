/*
 * Provides the host builds' I/O helpers. The read and write loops over POSIX descriptors retry
 * after EINTR. Other parts turn a PC attribute into an ANSI escape, follow a cursor over written
 * text, check TERM and NO_COLOR, find where UTF-8 text may be cut, and take a word of input. The
 * word reader gets its bytes through a caller-supplied function, so the same parsing serves any
 * input source. The cursor functions keep no state of their own: they change only the HostCursor
 * passed in.
 */
#include "platform/host/host_io.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

int host_write_all(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Only EPIPE is reported. Any other error returns 0 with the rest of the text
            // unwritten.
            return errno == EPIPE ? -1 : 0;
        }
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

int32_t host_read_full(int fd, void *buf, uint16_t count)
{
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, (uint8_t *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file ends the loop early, so a result below count means the input ended.
        if (n == 0)
            break;
        done = (uint16_t)(done + n);
    }
    return done;
}

// The ANSI colour of each PC colour 0..7: black, blue, green, cyan, red,
// magenta, brown, light grey.
constexpr uint8_t ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void host_color_escape(uint8_t attr, HostBlink blink, char *escape, size_t size)
{
    // Bit 7 selects blinking: ";5" is the SGR blink code and ";1" is bold.
    const char *shown = (attr & 0x80) == 0 ? "" : blink == HOST_BLINK ? ";5" : ";1";
    // Bit 3 picks the bright range 90..97 over 30..37. For example, attr 9Eh with HOST_BLINK gives
    // 90 + ANSI_OF_PC[6] = 93, so the escape is ESC[0;93;5m.
    snprintf(escape, size, "\x1b[0;%d%sm", ((attr & 0x08) ? 90 : 30) + ANSI_OF_PC[attr & 0x07], shown);
}

constexpr int TAB_STOP = 8;

void host_cursor_track(HostCursor *cursor, const char *text, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t c = (uint8_t)text[i];
        if (c == '\r') {
            cursor->x = 1;
        } else if (c == '\n') {
            cursor->x = 1;
            ++cursor->y;
        } else if (c == '\b') {
            if (cursor->x > 1)
                --cursor->x;
        } else if (c == '\t') {
            // Goes to the column after the next multiple of 8: x=1 or x=5 becomes 9, and x=9
            // becomes 17.
            cursor->x = ((cursor->x - 1) / TAB_STOP + 1) * TAB_STOP + 1;
        } else if (c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xC0)) {
            ++cursor->x;
        }
    }
}

bool host_cursor_move(HostCursor *cursor, int x, int y)
{
    // A move to any other line is refused, so the cursor never leaves its line.
    if (x < 1 || y != cursor->y)
        return false;
    cursor->x = x;
    return true;
}

bool host_moves_wanted(bool console)
{
    const char *term = getenv("TERM");
    return console && (term == nullptr || strcmp(term, "dumb") != 0);
}

bool host_colour_wanted(bool console)
{
    const char *no_colour = getenv("NO_COLOR");
    return host_moves_wanted(console) && (no_colour == nullptr || no_colour[0] == '\0');
}

// The bytes a UTF-8 sequence takes, from its lead byte; 1 for a byte that
// leads none (ASCII, a stray continuation byte, an invalid lead).
static size_t sequence_length(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

size_t host_utf8_whole(const char *text, size_t length)
{
    // Only the last three bytes can start a character that is cut.
    size_t back = length < 3 ? length : 3;
    // For example, with "ab" followed by E2h 82h (length 4), start 2 finds a three-byte lead and
    // 2+3 > 4. Byte 3 is a continuation byte, so the result is 2.
    for (size_t start = length - back; start < length; ++start) {
        size_t need = sequence_length((uint8_t)text[start]);
        if (need > 1 && start + need > length) {
            // If a non-continuation byte follows the lead, the sequence is invalid anyway and
            // nothing is held back.
            for (size_t i = start + 1; i < length; ++i)
                if (((uint8_t)text[i] & 0xC0) != 0x80)
                    return length;  // not a character's start after all
            return start;
        }
    }
    return length;
}

bool host_key_before_closing(uint32_t processes_on_console, bool input_console, bool output_console,
                             bool error_console)
{
    return processes_on_console == 1 && input_console && output_console && error_console;
}

static bool is_white(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int host_read_word(int (*next_byte)(void), bool keyboard, char *buf, uint16_t size, bool *limit_hit)
{
    uint16_t stored = 0;
    bool overlong = false;
    int c;
    *limit_hit = false;
    // n counts every byte read, leading white space included.
    for (uint16_t n = 0;; ++n) {
        // At the limit the word so far is dropped and the input is treated as ended, even in the
        // middle of a word.
        if (n == PLAT_WORD_INPUT_LIMIT) {
            *limit_hit = true;
            stored = 0;
            overlong = false;
            c = HOST_INPUT_END;
            break;
        }
        c = next_byte();
        if (c < 0)
            break;
        if (!is_white(c)) {
            // A NUL byte would end the word for its reader: such a word is
            // taken as one that does not fit.
            if (c != 0 && !overlong && stored + 1 < size)
                buf[stored++] = (char)c;
            else
                overlong = true;
        } else if (stored > 0 || overlong) {
            // White space ends a word only once a byte has been taken; leading white space is
            // skipped.
            break;
        }
    }
    // On a failed read the buffer gets an empty string, not the partial word.
    if (size > 0)
        buf[c == HOST_INPUT_FAILED ? 0 : stored] = '\0';
    if (c == HOST_INPUT_FAILED)
        return -1;
    // Reading stops early if c is already a line feed or the input ended.
    if (keyboard)
        while (c >= 0 && c != '\n')
            c = next_byte();
    if (stored == 0 && !overlong)
        return 0;
    // 2 means the word did not fit in size or held a NUL; the buffer keeps what was stored before
    // that.
    return overlong ? 2 : 1;
}
