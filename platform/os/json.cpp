// JSON strings: the escapes RFC 8259 requires, and UTF-8 checked byte by byte.
#include "platform/os/json.h"

// The bytes of the UTF-8 sequence that starts text[0], or 0 when the bytes
// there are not one (a stray continuation, an overlong form, a surrogate, past
// U+10FFFF, cut short).
static size_t utf8_sequence(const uint8_t *text, size_t length)
{
    uint8_t lead = text[0];
    size_t count;
    uint8_t low = 0x80, high = 0xBF;   // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length < count || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < count; ++i)
        if (text[i] < 0x80 || text[i] > 0xBF)
            return 0;
    return count;
}

void json_string(format_sink to, const char *text, size_t length)
{
    const uint8_t *t = (const uint8_t *)text;
    con_print_to(to, "\"");
    for (size_t i = 0; i < length;) {
        uint8_t c = t[i];
        size_t sequence = c >= 0x80 ? utf8_sequence(t + i, length - i) : 0;
        if (sequence > 0) {
            to(text + i, (uint16_t)sequence);
            i += sequence;
            continue;
        }
        if (c == '"' || c == '\\')
            con_print_to(to, "\\%c", c);
        else if (c < 0x20 || c == 0x7F)
            con_print_to(to, "\\u%04x", c);
        else if (c >= 0x80)
            // Latin-1: the byte's own code point, in UTF-8.
            con_print_to(to, "%c%c", (char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F)));
        else
            to(text + i, 1);
        ++i;
    }
    con_print_to(to, "\"");
}

void json_member(format_sink to, bool first, const char *key, const char *value)
{
    con_print_to(to, "%s\"%s\": ", first ? "" : ", ", key);
    json_string(to, value, strlen(value));
}
