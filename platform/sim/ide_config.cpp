// The RWFLASH_SIM text: which drives the simulated PC has, and how they misbehave.
//   POS=KIND[,KEY=VALUE...][;POS=KIND...]
// POS 0..3, KIND cdrw|cdrom|disk; the keys are in key_rules below.
#include "ide_sim.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>

// A piece of the text, not terminated.
struct Span {
    const char *at;
    // The 16-bit length caps the whole text at 65,535 characters, which sim_ide_configure checks
    // before making its first Span.
    uint16_t len;
};

static bool span_is(Span s, const char *word)
{
    // Lengths must match first, so "cd" does not match "cdrw" and "cdrwx" does not either.
    return strlen(word) == s.len && memcmp(s.at, word, s.len) == 0;
}

// Splits `s` at the first `sep`: `head` gets what lies before it, `s` what lies
// after it. Returns whether `sep` was there.
static bool cut(Span *s, char sep, Span *head)
{
    *head = Span{s->at, 0};
    // Stops at the first `sep`, so later separators stay in `s`: cutting "save=a=b" at '=' gives
    // head "save" and leaves "a=b".
    while (head->len < s->len && s->at[head->len] != sep)
        ++head->len;
    bool found = head->len < s->len;
    // The separator is consumed only when found. "0=cdrw,take=5" cut at ',' gives head "0=cdrw",
    // leaves "take=5" and returns true; cutting "take=5" gives head "take=5", leaves an empty span
    // and returns false.
    uint16_t used = (uint16_t)(head->len + (found ? 1 : 0));
    s->at += used;
    s->len = (uint16_t)(s->len - used);
    return found;
}

static bool decimal(Span s, uint32_t min, uint32_t max, uint32_t *value)
{
    // At most six digits keeps `v` below 1,000,000, so it cannot overflow before the range test;
    // leading zeros pass, so "007" reads as 7.
    if (s.len == 0 || s.len > 6)
        return false;
    uint32_t v = 0;
    for (uint16_t i = 0; i < s.len; ++i) {
        if (s.at[i] < '0' || s.at[i] > '9')
            return false;
        v = v * 10 + (uint32_t)(s.at[i] - '0');
    }
    *value = v;
    // `*value` is written even when the range test then fails.
    return v >= min && v <= max;
}

static bool hex_byte(Span s, uint8_t *value)
{
    // One or two hex digits in either case; a "0x" prefix fails because 'x' is no digit.
    if (s.len == 0 || s.len > 2)
        return false;
    uint8_t v = 0;
    for (uint16_t i = 0; i < s.len; ++i) {
        char c = s.at[i];
        uint8_t digit;
        if (c >= '0' && c <= '9')
            digit = (uint8_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = (uint8_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = (uint8_t)(c - 'A' + 10);
        else
            return false;
        // "A" gives 0x0A and "1f" gives 0x1F.
        v = (uint8_t)(v << 4 | digit);
    }
    *value = v;
    return true;
}

// ---- the keys -----------------------------------------------------------------------------
// How a key's value is written; the message for a bad value is made from the form
// and the range.
enum ValueForm : uint8_t {
    FORM_TEXT,          // printable characters, min..max of them
    FORM_NUMBER,        // decimal, min..max, counting `unit`
    FORM_FLAG,          // 0 or 1
    FORM_OPCODE,        // two hex digits at the most
    FORM_FAULT,         // a name of fault_names
    FORM_BANK_SENSE,    // BANK:SENSEKEY, the sense key min..max
    FORM_PATH,          // a file name
};

// The kinds a key applies to.
constexpr uint8_t TAKES_CDRW = 1u << SIM_CDRW;
constexpr uint8_t TAKES_CDROM = 1u << SIM_CDROM;
constexpr uint8_t TAKES_ATAPI = TAKES_CDRW | TAKES_CDROM;

struct KeyRule {
    const char *name;
    ValueForm form;
    uint16_t offset;    // the field of SimDriveConfig
    uint16_t size;      // its bytes
    // For text and path these bound the length, otherwise the value; FORM_FAULT ignores them.
    uint32_t min, max;
    const char *unit;
    // A bit per SimDriveKind the key accepts; no rule here sets the disk bit, so any key on a disk
    // entry is refused.
    uint8_t kinds;
};

// The order here is the order of the rows sim_ide_key_row returns. "save" keeps one byte of its
// field for the terminator take_text writes.
constexpr KeyRule key_rules[] = {
    {"vendor", FORM_TEXT, offsetof(SimDriveConfig, vendor), sizeof(SimDriveConfig::vendor), 1, 8,
     nullptr, TAKES_ATAPI},
    {"product", FORM_TEXT, offsetof(SimDriveConfig, product), sizeof(SimDriveConfig::product), 1,
     16, nullptr, TAKES_ATAPI},
    {"rev", FORM_TEXT, offsetof(SimDriveConfig, revision), sizeof(SimDriveConfig::revision), 4, 4,
     nullptr, TAKES_ATAPI},
    {"inq", FORM_NUMBER, offsetof(SimDriveConfig, inq), sizeof(SimDriveConfig::inq), 1, 255,
     "a byte count", TAKES_ATAPI},
    {"pktirq", FORM_FLAG, offsetof(SimDriveConfig, pktirq), sizeof(SimDriveConfig::pktirq), 0, 1,
     nullptr, TAKES_ATAPI},
    {"block", FORM_NUMBER, offsetof(SimDriveConfig, block), sizeof(SimDriveConfig::block), 2,
     65534, "a byte count", TAKES_ATAPI},
    {"inblock", FORM_NUMBER, offsetof(SimDriveConfig, inblock), sizeof(SimDriveConfig::inblock), 2,
     65534, "a byte count", TAKES_ATAPI},
    {"fault", FORM_FAULT, offsetof(SimDriveConfig, fault), sizeof(SimDriveConfig::fault), 0, 0,
     nullptr, TAKES_ATAPI},
    {"at", FORM_OPCODE, offsetof(SimDriveConfig, fault_at), sizeof(SimDriveConfig::fault_at), 0,
     0xFF, nullptr, TAKES_ATAPI},
    {"modesel", FORM_NUMBER, offsetof(SimDriveConfig, modesel), sizeof(SimDriveConfig::modesel), 2,
     65534, "a byte count", TAKES_ATAPI},
    {"errfeat", FORM_FLAG, offsetof(SimDriveConfig, errfeat), sizeof(SimDriveConfig::errfeat), 0,
     1, nullptr, TAKES_ATAPI},
    {"reset", FORM_NUMBER, offsetof(SimDriveConfig, reset_ms), sizeof(SimDriveConfig::reset_ms), 0,
     1000, "milliseconds", TAKES_ATAPI},
    {"fail", FORM_BANK_SENSE, offsetof(SimDriveConfig, fail_bank),
     sizeof(SimDriveConfig::fail_bank), 1, 15, nullptr, TAKES_CDRW},
    {"flash", FORM_NUMBER, offsetof(SimDriveConfig, flash_seconds),
     sizeof(SimDriveConfig::flash_seconds), 0, 3600, "seconds", TAKES_CDRW},
    {"take", FORM_NUMBER, offsetof(SimDriveConfig, take), sizeof(SimDriveConfig::take), 0, 40960,
     "a byte count", TAKES_CDRW},
    {"save", FORM_PATH, offsetof(SimDriveConfig, save), sizeof(SimDriveConfig::save), 1,
     sizeof(SimDriveConfig::save) - 1, nullptr, TAKES_CDRW},
};

struct FaultName {
    const char *name;
    SimFault fault;
};

// The order here is also the order describe lists the names in.
constexpr FaultName fault_names[] = {
    {"bsy", SIM_FAULT_BSY},           {"drq", SIM_FAULT_DRQ},
    {"nocomplete", SIM_FAULT_NOCOMPLETE}, {"noint", SIM_FAULT_NOINT},
    {"reason", SIM_FAULT_REASON},     {"spurious", SIM_FAULT_SPURIOUS},
    {"oversize", SIM_FAULT_OVERSIZE}, {"flash", SIM_FAULT_FLASH},
};

constexpr size_t FAULT_COUNT = sizeof fault_names / sizeof fault_names[0];

// What the key takes, as the message and docs/simulator.md say it.
static void describe(const KeyRule &rule, char *out, uint16_t size)
{
    // The result is the "takes ..." part of a bad-value message and of a key table row.
    unsigned min = (unsigned)rule.min, max = (unsigned)rule.max;
    switch (rule.form) {
    case FORM_TEXT:
        if (min == max)
            snprintf(out, size, "%u printable characters", min);
        else
            snprintf(out, size, "%u to %u printable characters", min, max);
        return;
    case FORM_NUMBER:
        snprintf(out, size, "%s from %u to %u", rule.unit, min, max);
        return;
    case FORM_FLAG:
        snprintf(out, size, "0 or 1");
        return;
    case FORM_OPCODE:
        snprintf(out, size, "an operation code in hex, 00 to FF");
        return;
    case FORM_FAULT: {
        size_t n = 0;
        // Builds "bsy, drq, ..., oversize or flash". snprintf returns the untruncated length, so
        // once the text is cut `n` reaches `size`, the loop stops and `size - n` is never computed
        // past the buffer.
        for (size_t i = 0; i < FAULT_COUNT && n < size; ++i) {
            const char *sep = i == 0 ? "" : i + 1 < FAULT_COUNT ? ", " : " or ";
            n += (size_t)snprintf(out + n, size - n, "%s%s", sep, fault_names[i].name);
        }
        return;
    }
    case FORM_BANK_SENSE:
        // The bank choices are written out because take_value checks them in code, not through min
        // and max.
        snprintf(out, size, "BANK:SENSEKEY, bank 0 to 5 or 255, sense key %u to %u", min, max);
        return;
    case FORM_PATH:
        snprintf(out, size, "a file name of %u to %u characters", min, max);
        return;
    }
}

static void store(SimDriveConfig &c, const KeyRule &rule, uint32_t value)
{
    // A one-byte field gets the low byte; every other size gets a 16-bit write in host byte order,
    // copied with memcpy since the offset need not be aligned.
    uint8_t *field = (uint8_t *)&c + rule.offset;
    if (rule.size == 1) {
        *field = (uint8_t)value;
    } else {
        uint16_t v = (uint16_t)value;
        memcpy(field, &v, sizeof v);
    }
}

// Printable text of min..max characters, stored zero-terminated.
static bool take_text(Span s, const KeyRule &rule, char *field)
{
    // Only ' ' through '~' pass. Commas and semicolons cannot reach here, as the text was already
    // cut at them.
    if (s.len < rule.min || s.len > rule.max)
        return false;
    for (uint16_t i = 0; i < s.len; ++i)
        if (s.at[i] < ' ' || s.at[i] > '~')
            return false;
    memcpy(field, s.at, s.len);
    field[s.len] = '\0';
    return true;
}

// Reads `v` as the rule's form into `c`; false when it is not one.
static bool take_value(SimDriveConfig &c, const KeyRule &rule, Span v)
{
    uint32_t n;
    switch (rule.form) {
    case FORM_TEXT:
    case FORM_PATH:
        return take_text(v, rule, (char *)&c + rule.offset);
    case FORM_NUMBER:
    case FORM_FLAG:
        // A flag must be a single character, so "01" is refused although decimal reads it as 1.
        if (!decimal(v, rule.min, rule.max, &n) || (rule.form == FORM_FLAG && v.len != 1))
            return false;
        store(c, rule, n);
        return true;
    case FORM_OPCODE: {
        uint8_t code;
        if (!hex_byte(v, &code))
            return false;
        store(c, rule, code);
        return true;
    }
    case FORM_FAULT:
        for (const FaultName &f : fault_names) {
            if (span_is(v, f.name)) {
                store(c, rule, f.fault);
                return true;
            }
        }
        return false;
    case FORM_BANK_SENSE: {
        Span bank;
        uint32_t b, key;
        // "3:5" gives bank 3 and sense key 5, "255:2" passes, while "6:2", "3" (no colon) and
        // "3:0" (key below 1) fail.
        if (!cut(&v, ':', &bank) || !decimal(bank, 0, 255, &b) || (b > 5 && b != 255) ||
            !decimal(v, rule.min, rule.max, &key))
            return false;
        // Both fields are set directly, because store writes only the one field the rule's offset
        // names.
        c.fail_bank = (uint16_t)b;
        c.fail_sense = (uint8_t)key;
        return true;
    }
    }
    return false;
}

struct KindName {
    const char *name;
    SimDriveKind kind;
};

constexpr KindName kind_names[] = {
    {"cdrw", SIM_CDRW},
    {"cdrom", SIM_CDROM},
    {"disk", SIM_DISK},
};

static const char *kind_name(SimDriveKind kind)
{
    for (const KindName &k : kind_names)
        if (k.kind == kind)
            return k.name;
    // Reached only for a kind missing from kind_names.
    return "drive";
}

// ---- the text --------------------------------------------------------------------------------
struct Parse {
    char *err;
    uint16_t errsize;
};

static bool fail(Parse &p, const char *fmt, ...)
{
    // With `errsize` 0 no message is written. The return value is always false, so callers write
    // `return fail(...)`, and in sim_ide_configure that false becomes 0.
    if (p.errsize > 0) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(p.err, p.errsize, fmt, args);
        va_end(args);
    }
    return false;
}

// Messages quote both the bad item and its whole entry. A key given twice keeps its last value,
// since each parse overwrites the field.
static bool parse_option(Parse &p, Span entry, Span item, SimDriveConfig &cfg)
{
    Span value = item;
    Span key;
    if (!cut(&value, '=', &key) || key.len == 0)
        return fail(p, "\"%.*s\" in \"%.*s\": expected KEY=VALUE", item.len, item.at, entry.len,
                    entry.at);
    for (const KeyRule &rule : key_rules) {
        if (!span_is(key, rule.name))
            continue;
        // The key must suit the drive's kind before its value is even read.
        if (!(rule.kinds & (1u << cfg.kind)))
            return fail(p, "\"%.*s\" in \"%.*s\": %s does not apply to a %s", item.len, item.at,
                        entry.len, entry.at, rule.name, kind_name(cfg.kind));
        if (!take_value(cfg, rule, value)) {
            char takes[160];
            describe(rule, takes, sizeof takes);
            return fail(p, "\"%.*s\" in \"%.*s\": %s takes %s", item.len, item.at, entry.len,
                        entry.at, rule.name, takes);
        }
        return true;
    }
    return fail(p, "\"%.*s\" in \"%.*s\": unknown key %.*s", item.len, item.at, entry.len, entry.at,
                key.len, key.at);
}

static bool parse_entry(Parse &p, Span entry, SimDriveConfig *configs)
{
    Span rest = entry;
    Span head, pos_text;
    // The first comma piece is POS=KIND; any further pieces are options.
    bool more = cut(&rest, ',', &head);
    Span kind_text = head;
    uint32_t pos;
    if (!cut(&kind_text, '=', &pos_text))
        return fail(p, "\"%.*s\": expected POS=KIND", entry.len, entry.at);
    // Exactly one digit, so "00" and "03" are refused as well as "4".
    if (pos_text.len != 1 || !decimal(pos_text, 0, SIM_IDE_POSITIONS - 1, &pos))
        return fail(p, "\"%.*s\": position %.*s is not 0 to 3", entry.len, entry.at, pos_text.len,
                    pos_text.at);
    // A position filled by an earlier entry of the same text is refused.
    if (configs[pos].kind != SIM_NO_DRIVE)
        return fail(p, "\"%.*s\": position %u is given twice", entry.len, entry.at, (unsigned)pos);
    SimDriveKind kind = SIM_NO_DRIVE;
    for (const KindName &k : kind_names)
        if (span_is(kind_text, k.name))
            kind = k.kind;
    if (kind == SIM_NO_DRIVE)
        return fail(p, "\"%.*s\": kind %.*s is not cdrw, cdrom or disk", entry.len, entry.at,
                    kind_text.len, kind_text.at);
    // Options apply on top of the kind's defaults, and the drive reaches `configs` only when every
    // option parsed.
    SimDriveConfig cfg = sim_drive_defaults(kind);
    while (more) {
        Span item;
        more = cut(&rest, ',', &item);
        if (!parse_option(p, entry, item, cfg))
            return false;
    }
    configs[pos] = cfg;
    return true;
}

int sim_ide_configure(const char *text, char *err, uint16_t errsize)
{
    Parse p = {err, errsize};
    // Drives are built here first; the running drives change only after the whole text and every
    // save file pass.
    SimDriveConfig configs[SIM_IDE_POSITIONS] = {};
    size_t length = strlen(text);
    if (length > UINT16_MAX)
        return fail(p, "longer than %u characters", (unsigned)UINT16_MAX);
    Span rest = {text, (uint16_t)length};
    // An empty text skips the loop, leaving every position empty, so the call then detaches all
    // drives and returns 1.
    bool more = length > 0;
    while (more) {
        Span entry;
        more = cut(&rest, ';', &entry);
        // Catches "a;;b", ";a" and "a;": a trailing semicolon leaves `more` true with nothing
        // after it.
        if (entry.len == 0)
            return fail(p, "an empty entry between semicolons or at either end");
        if (!parse_entry(p, entry, configs))
            return 0;
    }
    // A flash file that cannot be written is found now, before the run.
    for (const SimDriveConfig &c : configs) {
        if (c.save[0] == '\0')
            continue;
        // Append mode creates a missing file without truncating an existing one; errno is read
        // after either fopen or fclose fails.
        FILE *f = fopen(c.save, "ab");
        if (f == nullptr || fclose(f) != 0)
            return fail(p, "save=%s: %s", c.save, strerror(errno));
    }
    // Reset first, so positions absent from the text end up with no drive.
    sim_ide_reset();
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
        if (configs[pos].kind != SIM_NO_DRIVE)
            sim_attach_drive(pos, configs[pos]);
    return 1;
}

uint16_t sim_ide_key_count(void)
{
    // Sixteen rules.
    return sizeof key_rules / sizeof key_rules[0];
}

void sim_ide_key_row(uint16_t index, char *out, uint16_t size)
{
    // The index wraps, so any index yields a row: with 16 rules, index 17 gives the "product" row.
    const KeyRule &rule = key_rules[index % sim_ide_key_count()];
    char takes[160];
    describe(rule, takes, sizeof takes);
    // For example "| `take=` | a byte count from 0 to 40960 (cdrw) |"; "(cdrw)" marks keys that
    // only a cdrw takes.
    snprintf(out, size, "| `%s=` | %s%s |", rule.name, takes,
             rule.kinds == TAKES_CDRW ? " (cdrw)" : "");
}
