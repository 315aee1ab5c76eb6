// The program's formatter against the C library's snprintf, over the conversions
// the program uses, and its streaming to the two console paths.
#include <gtest/gtest.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "app/console.h"
#include "platform/sim/console_sim.h"

namespace {

// The formatter into a string, as snprintf does: a sink has no context, so the
// destination is held here. Returns the full length the output has.
char *string_buf;
uint16_t string_size;
int string_length;

// Stores a byte only while a slot stays free for the terminator, but counts every byte, so
// string_length ends as the untruncated length: with size 5 and 9 bytes of output, 4 are stored
// and 9 are counted.
void string_sink(const char *text, uint16_t length)
{
    for (uint16_t i = 0; i < length; i++) {
        if (string_length + 1 < (int)string_size)
            string_buf[string_length] = text[i];
        string_length++;
    }
}

// Resets the shared globals on each call, so two calls must not overlap.
int format_string(char *buf, uint16_t size, const char *fmt, ...)
{
    string_buf = buf;
    string_size = size;
    string_length = 0;
    va_list args;
    va_start(args, fmt);
    format_out(string_sink, fmt, args);
    va_end(args);
    // The terminator goes right after the last stored byte, or at size - 1 when output was cut.
    // With size 0 nothing is written at all.
    if (size > 0)
        buf[string_length < size ? string_length : size - 1] = '\0';
    return string_length;
}


// Big enough that neither side truncates: %f of -DBL_MAX is a sign, 309 integer digits and a
// seven-byte fraction.
constexpr uint16_t BUF_SIZE = 512;

// Both formatters' output for one format and argument, bytes and length.
template <typename T>
void expect_like_libc(const char *fmt, T value)
{
    char ours[BUF_SIZE], theirs[BUF_SIZE];
    int n_ours = format_string(ours, sizeof ours, fmt, value);
    int n_theirs = snprintf(theirs, sizeof theirs, fmt, value);
    // An ASSERT here returns from this helper only, so the calling loop goes on to its next case.
    ASSERT_EQ(n_ours, n_theirs) << fmt << " " << value;
    EXPECT_EQ(std::string(ours, n_ours), std::string(theirs, n_theirs)) << fmt << " " << value;
}

TEST(Format, IntegersLikeLibc)
{
    const char *formats[] = {"%d", "%i", "%x", "%X", "%2x", "%02x", "%02i", "%04X",
                             "%5d", "%05d", "%012d", "%1d"};
    // Values sit at the edges of digit counts (9/10, 99/100) and hex widths (15/16, 255/256,
    // 65535/65536), and include INT_MIN, whose magnitude does not fit in an int.
    const int values[] = {0, 1, -1, 7, 8, 9, 10, 15, 16, 99, 100, 255, 256, -255,
                          4095, 65535, 65536, 0x12345678, INT_MAX, INT_MIN, INT_MIN + 1, -42};
    for (const char *fmt : formats)
        for (int v : values)
            expect_like_libc(fmt, v);
}

TEST(Format, UnsignedLikeLibc)
{
    const char *formats[] = {"%u", "%5u", "%05u", "%1u", "within %u s."};
    const unsigned int values[] = {0, 1, 9, 10, 300, 65535, 65536, 0x80000000u, UINT_MAX};
    for (const char *fmt : formats)
        for (unsigned int v : values)
            expect_like_libc(fmt, v);
}

TEST(Format, TextLikeLibc)
{
    const char *formats[] = {"%s", "%7s", "%1s", "<%s>", "%12s|"};
    const char *values[] = {"", "BSY", "CHECK", "exactly", "longer than seven",
                            "ATAPI   CD-R/RW"};
    for (const char *fmt : formats)
        for (const char *v : values)
            expect_like_libc(fmt, v);
}

TEST(Format, CharactersLikeLibcIncludingZero)
{
    const char *formats[] = {"%c", "[%c]", "%3c", " %c"};
    // Zero checks that %c writes a NUL byte and counts it. The std::string with an explicit length
    // keeps that byte for the comparison.
    const int values[] = {0, 'X', ' ', '\\', '\n', 0x7F, 0xFF};
    for (const char *fmt : formats)
        for (int c : values)
            expect_like_libc(fmt, c);
}

TEST(Format, DoublesLikeLibc)
{
    // Values near rounding at the sixth decimal, including ones where a carry may reach the
    // integer part, plus the smallest subnormal, values past 2^32 and 2^64, the largest finite
    // doubles and both infinities.
    const double values[] = {
        0.0, -0.0, 0.0000005, 0.0000015, 0.0000025, 0.00000049999999, 1.0000005, 2.675,
        123456.5, 0.054945, 0.0078125, 0.5, 0.9999995, 0.99999949, 9.9999995, 999999.9999995,
        1e-7, 1e-300, 5e-324, DBL_MIN, 3.25, -3.25, -0.0000004, 4294967296.5, 1e22, 1e23,
        18446744073709551616.0, DBL_MAX, -DBL_MAX, 86400.0 / 18.2, 1.0 / 3.0,
        INFINITY, -INFINITY};
    for (double v : values) {
        expect_like_libc("%f", v);
        expect_like_libc("%12f", v);
        expect_like_libc("%012f", v);
    }
    expect_like_libc("%f", NAN);
}

// The elapsed time as the program computes it: tick counts over 18.2, in
// single precision as the clock keeps it, and in double.
TEST(Format, ElapsedSecondsLikeLibc)
{
    // 200,001 tick counts; at 18.2 ticks a second that spans about 10,989 seconds, just over three
    // hours.
    for (int32_t ticks = 0; ticks <= 200000; ticks++) {
        // The float quotient is widened before the call, so both formatters get the
        // single-precision value exactly.
        expect_like_libc("%f", (double)((float)ticks / 18.2f));
        expect_like_libc("%f", ticks / 18.2);
    }
}

// Doubles spread over the exponents the formatter's fixed-point number covers.
TEST(Format, SpreadOfDoublesLikeLibc)
{
    // A fixed seed with the 13, 7, 17 xorshift gives the same 50,000 values on every run.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 50000; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits over 2^53 are exact in a double.
        double mantissa = (double)(state >> 11) / 9007199254740992.0;   // [0, 1)
        // state % 100 gives 0..99, so exponents run from -40 to 59.
        int exponent = (int)(state % 100) - 40;
        expect_like_libc("%f", ldexp(mantissa, exponent));
    }
}

TEST(Format, ProgramFormatsLikeLibc)
{
    expect_like_libc("Elapsed time spent:%f sec\n", 36.813186813);
    expect_like_libc("firmware check sum : %04X\n", 0xBEEF);
    expect_like_libc("\nStatus:%2x\n", 8);
    // 2559 is wider than the width of 2, so no padding applies.
    expect_like_libc("\n%02i : ", 2559);
    expect_like_libc("100%% done %d", 7);
}

TEST(Format, MixedArgumentsKeepTheirOrder)
{
    char buf[BUF_SIZE];
    // Traces to: "bank", -6 as signed, 'h', 0xA padded to 000A, 0.25 as 0.250000, then a literal
    // percent sign.
    int n = format_string(buf, sizeof buf, "%s=%d %c%04X %f%%", "bank", -6, 'h', 0xA, 0.25);
    EXPECT_EQ(std::string(buf, n), "bank=-6 h000A 0.250000%");
}

// What is not a conversion of ours is written as it stands and takes no argument.
TEST(Format, UnknownConversionsAsWritten)
{
    char buf[BUF_SIZE];
    struct Case { const char *fmt; const char *out; };
    // The single argument 5 is used only by %d. An unknown letter is copied with its flags and
    // width, and a trailing % or %05 at the end of the format is copied too.
    const Case cases[] = {
        {"a%qb%d", "a%qb5"},
        {"%5q%d", "%5q5"},
        {"%d%", "5%"},
        {"%d%05", "5%05"},
    };
    for (const Case &c : cases) {
        int n = format_string(buf, sizeof buf, c.fmt, 5);
        EXPECT_EQ(std::string(buf, n), c.out) << c.fmt;
    }
}

TEST(Format, NullTextPrintsAsNull)
{
    char buf[BUF_SIZE];
    int n = format_string(buf, sizeof buf, "[%s]", (const char *)nullptr);
    EXPECT_EQ(std::string(buf, n), "[(null)]");
}

TEST(Format, StringIsBoundedAndTerminated)
{
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    // "abcdef-12" is 9 bytes; size 5 stores "abcd" with its terminator at index 4, and buf[5]
    // keeps its Z.
    EXPECT_EQ(format_string(buf, 5, "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'Z');

    // Size 1 leaves room only for the terminator.
    EXPECT_EQ(format_string(buf, 1, "xyz"), 3);
    EXPECT_EQ(buf[0], '\0');

    buf[0] = 'Z';
    EXPECT_EQ(format_string(buf, 0, "xyz"), 3);
    EXPECT_EQ(buf[0], 'Z');
}

// Global because a sink gets no context; each test clears it before formatting.
std::vector<std::string> chunks;

void collect(const char *text, uint16_t length)
{
    chunks.emplace_back(text, length);
}

void format_to_chunks(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    format_out(collect, fmt, args);
    va_end(args);
}

// A 4,096-character path comes out whole, in chunks, with nothing lost or
// repeated at the chunk seams.
TEST(Format, LongOutputStreamsInChunks)
{
    std::string path;
    // 4,096 letters cycling through a to z, so any lost or repeated stretch at a seam changes the
    // joined text.
    for (int i = 0; i < 4096; i++)
        path += (char)('a' + i % 26);
    chunks.clear();
    format_to_chunks("Open file: %s error", path.c_str());
    std::string joined;
    for (const std::string &c : chunks)
        joined += c;
    EXPECT_EQ(joined, "Open file: " + path + " error");
    // More than one chunk shows that long text is split, and no chunk may be empty.
    EXPECT_GT(chunks.size(), 1u);
    for (const std::string &c : chunks)
        EXPECT_FALSE(c.empty());
}

TEST(Format, EmptyOutputCallsNoSink)
{
    chunks.clear();
    format_to_chunks("");
    EXPECT_TRUE(chunks.empty());
}

TEST(Format, ConsolePrintfGoesToItsPath)
{
    SimMachineConfig config = sim_default_machine();
    // The reset comes first, so the exact comparisons below see only this test's output.
    sim_reset(&config);
    con_printf("plain %d\n", 1);
    con_cprintf("coloured %s\r\n", "two");
    // Each console path captures only its own call's text.
    EXPECT_EQ(sim_console_stdout(), "plain 1\n");
    EXPECT_EQ(sim_console_screen_bytes(), "coloured two\r\n");
}

}  // namespace
