// The program's own formatter, the same in both builds (the DOS build has no C
// library). It knows only the conversions the program's formats use and streams
// its output to a sink through a small buffer, so output has no length limit.
#include <stdarg.h>
#include "app/console.h"

// Output is collected here and handed to the sink whenever it fills up.
constexpr uint16_t OUT_CHUNK = 64;

struct Out {
    format_sink sink;
    char buf[OUT_CHUNK];
    uint16_t used;
};

static void out_flush(Out *o)
{
    if (o->used > 0)
        o->sink(o->buf, o->used);
    o->used = 0;
}

static void out_char(Out *o, char c)
{
    if (o->used == OUT_CHUNK)
        out_flush(o);
    o->buf[o->used++] = c;
}

static void out_text(Out *o, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        out_char(o, text[i]);
}

static void out_repeat(Out *o, char c, int count)
{
    for (int i = 0; i < count; i++)
        out_char(o, c);
}

// One converted field: an optional sign, then the body. Zero padding goes
// between the two, blank padding before both.
static void out_field(Out *o, const char *sign, const char *body, size_t length,
                      int width, bool zero_pad)
{
    size_t sign_length = strlen(sign);
    int pad = width - (int)(sign_length + length);
    if (!zero_pad)
        out_repeat(o, ' ', pad);
    out_text(o, sign, sign_length);
    if (zero_pad)
        out_repeat(o, '0', pad);
    out_text(o, body, length);
}

// Digits of `value` in `base`, written backwards from the end of `end`;
// returns the first digit.
static char *unsigned_digits(char *end, unsigned int value, unsigned int base, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char *p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

// ---- %f ----------------------------------------------------------------------------
// A double is converted exactly, as the C library does: its bits are placed in a
// fixed-point number of 16-bit limbs wide enough for any finite double's integer
// part, and enough fraction bits for every value that does not round to zero.
// Values below 2^-21 lose low bits, but they are below 0.0000005 and round to 0
// either way.
constexpr int FRAC_LIMBS = 5;                 // 80 fraction bits
constexpr int INT_LIMBS = 64;                 // 1024 integer bits
constexpr int FIXED_LIMBS = FRAC_LIMBS + INT_LIMBS;
constexpr int FRAC_DIGITS = 6;
constexpr int INT_DIGITS_MAX = 309;           // digits of the largest double

struct Fixed {
    uint16_t limb[FIXED_LIMBS];               // least significant first
};

static void fixed_set_bit(Fixed *f, int bit)
{
    if (bit >= 0)
        f->limb[bit / 16] = (uint16_t)(f->limb[bit / 16] | (1u << (bit % 16)));
}

// Multiplies the fraction by 10 and returns the digit that moves out of it.
static uint8_t fraction_times_ten(Fixed *f)
{
    uint32_t carry = 0;
    for (int i = 0; i < FRAC_LIMBS; i++) {
        uint32_t v = (uint32_t)f->limb[i] * 10u + carry;
        f->limb[i] = (uint16_t)v;
        carry = v >> 16;
    }
    return (uint8_t)carry;
}

// Compares the remaining fraction with one half: <0 below, 0 exactly, >0 above.
static int fraction_vs_half(const Fixed *f)
{
    uint16_t top = f->limb[FRAC_LIMBS - 1];
    if (top != 0x8000)
        return top < 0x8000 ? -1 : 1;
    for (int i = 0; i < FRAC_LIMBS - 1; i++)
        if (f->limb[i] != 0)
            return 1;
    return 0;
}

static void integer_add_one(Fixed *f)
{
    for (int i = FRAC_LIMBS; i < FIXED_LIMBS; i++) {
        f->limb[i] = (uint16_t)(f->limb[i] + 1);
        if (f->limb[i] != 0)
            return;
    }
}

// Divides the integer part by 10 and returns the remainder.
static uint8_t integer_div_ten(Fixed *f)
{
    uint32_t rem = 0;
    for (int i = FIXED_LIMBS - 1; i >= FRAC_LIMBS; i--) {
        uint32_t v = (rem << 16) | f->limb[i];
        f->limb[i] = (uint16_t)(v / 10u);
        rem = v % 10u;
    }
    return (uint8_t)rem;
}

static bool integer_is_zero(const Fixed *f)
{
    for (int i = FRAC_LIMBS; i < FIXED_LIMBS; i++)
        if (f->limb[i] != 0)
            return false;
    return true;
}

static void out_double(Out *o, double value, int width, bool zero_pad)
{
    uint8_t bits[8];
    memcpy(bits, &value, sizeof bits);        // IEEE 754, little-endian on the PC
    const char *sign = (bits[7] & 0x80) ? "-" : "";
    int exponent = ((bits[7] & 0x7F) << 4) | (bits[6] >> 4);
    bits[6] &= 0x0F;

    if (exponent == 0x7FF) {
        bool nan = bits[6] != 0 || bits[5] != 0 || bits[4] != 0 || bits[3] != 0 ||
                   bits[2] != 0 || bits[1] != 0 || bits[0] != 0;
        out_field(o, sign, nan ? "nan" : "inf", 3, width, false);
        return;
    }

    // value = mantissa * 2^scale, with mantissa's bit 0 at fixed-point bit
    // scale + 80.
    int scale;
    if (exponent == 0) {
        scale = -1074;
    } else {
        bits[6] |= 0x10;
        scale = exponent - 1075;
    }
    Fixed f;
    memset(&f, 0, sizeof f);
    for (int i = 0; i < 53; i++)
        if (bits[i / 8] & (1u << (i % 8)))
            fixed_set_bit(&f, scale + FRAC_LIMBS * 16 + i);

    char frac[FRAC_DIGITS];
    for (int i = 0; i < FRAC_DIGITS; i++)
        frac[i] = (char)('0' + fraction_times_ten(&f));

    // Round to nearest, ties to even, carrying into the integer part.
    int half = fraction_vs_half(&f);
    if (half > 0 || (half == 0 && ((frac[FRAC_DIGITS - 1] - '0') & 1))) {
        int i = FRAC_DIGITS - 1;
        while (i >= 0 && frac[i] == '9')
            frac[i--] = '0';
        if (i >= 0)
            frac[i]++;
        else
            integer_add_one(&f);
    }

    char body[INT_DIGITS_MAX + 2 + FRAC_DIGITS];
    char *end = body + INT_DIGITS_MAX + 1;
    char *p = end;
    do {
        *--p = (char)('0' + integer_div_ten(&f));
    } while (!integer_is_zero(&f));
    *end = '.';
    memcpy(end + 1, frac, FRAC_DIGITS);
    out_field(o, sign, p, (size_t)(end + 1 + FRAC_DIGITS - p), width, zero_pad);
}

// ---- the conversions ---------------------------------------------------------------

void format_out(format_sink sink, const char *fmt, va_list args)
{
    Out o;
    o.sink = sink;
    o.used = 0;

    const char *p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            out_char(&o, *p++);
            continue;
        }
        const char *start = p++;
        bool zero_pad = false;
        int width = 0;
        if (*p == '0') {
            zero_pad = true;
            p++;
        }
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');

        char digits[12];
        char *end = digits + sizeof digits;
        switch (*p) {
        case 's': {
            const char *text = va_arg(args, const char *);
            if (text == nullptr)
                text = "(null)";
            out_field(&o, "", text, strlen(text), width, false);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            out_field(&o, "", &c, 1, width, false);
            break;
        }
        case 'd':
        case 'i': {
            int value = va_arg(args, int);
            // The magnitude in unsigned arithmetic, so that INT_MIN has one.
            unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
            char *first = unsigned_digits(end, magnitude, 10, false);
            out_field(&o, value < 0 ? "-" : "", first, (size_t)(end - first), width, zero_pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned int value = va_arg(args, unsigned int);
            char *first = unsigned_digits(end, value, *p == 'u' ? 10 : 16, *p == 'X');
            out_field(&o, "", first, (size_t)(end - first), width, zero_pad);
            break;
        }
        case 'f':
            out_double(&o, va_arg(args, double), width, zero_pad);
            break;
        case '%':
            out_char(&o, '%');
            break;
        case '\0':
            // A lone '%' at the end is written as it stands.
            out_text(&o, start, (size_t)(p - start));
            continue;
        default:
            // Not a conversion of ours: written as it stands, no argument taken.
            out_text(&o, start, (size_t)(p + 1 - start));
            break;
        }
        p++;
    }
    out_flush(&o);
}

// ---- the callers -------------------------------------------------------------------

#if PLAT_OS_CONVENTIONS
const format_sink CON_OUT = plat_stdout_write;
const format_sink CON_ERR = plat_stderr_write;

// The colour path's texts end their lines in CR LF for the PC's screen; an OS
// build's line end is LF alone, in a file or a pipe too.
static void screen_without_cr(const char *text, uint16_t length)
{
    uint16_t start = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (text[i] == '\r') {
            if (i > start)
                plat_screen_write(text + start, (uint16_t)(i - start));
            start = (uint16_t)(i + 1);
        }
    }
    if (length > start)
        plat_screen_write(text + start, (uint16_t)(length - start));
}
static const format_sink screen = screen_without_cr;
#else
const format_sink CON_OUT = plat_stdout_write;
const format_sink CON_ERR = plat_stdout_write;
static const format_sink screen = plat_screen_write;
#endif

void con_print_to(format_sink to, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_out(to, fmt, args);
    va_end(args);
}

void con_printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_out(CON_OUT, fmt, args);
    va_end(args);
}

void con_eprintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_out(CON_ERR, fmt, args);
    va_end(args);
}

void con_cprintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_out(screen, fmt, args);
    va_end(args);
}
