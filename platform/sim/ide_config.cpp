// The RWFLASH_SIM text: which drives the simulated PC has, and how they misbehave.
//   POS=KIND[,KEY=VALUE...][;POS=KIND...]
// POS 0..3, KIND cdrw|cdrom|disk; the keys are in key_rules below.
#include "ide_sim.h"

#include <stdarg.h>

// A piece of the text, not terminated.
struct Span {
    const char *at;
    uint16_t len;
};

static bool span_is(Span s, const char *word)
{
    return strlen(word) == s.len && memcmp(s.at, word, s.len) == 0;
}

// Splits `s` at the first `sep`: `head` gets what lies before it, `s` what lies
// after it. Returns whether `sep` was there.
static bool cut(Span *s, char sep, Span *head)
{
    *head = Span{s->at, 0};
    while (head->len < s->len && s->at[head->len] != sep)
        ++head->len;
    bool found = head->len < s->len;
    uint16_t used = (uint16_t)(head->len + (found ? 1 : 0));
    s->at += used;
    s->len = (uint16_t)(s->len - used);
    return found;
}

static bool decimal(Span s, uint32_t min, uint32_t max, uint32_t *value)
{
    if (s.len == 0 || s.len > 6)
        return false;
    uint32_t v = 0;
    for (uint16_t i = 0; i < s.len; ++i) {
        if (s.at[i] < '0' || s.at[i] > '9')
            return false;
        v = v * 10 + (uint32_t)(s.at[i] - '0');
    }
    *value = v;
    return v >= min && v <= max;
}

static bool hex_byte(Span s, uint8_t *value)
{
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
        v = (uint8_t)(v << 4 | digit);
    }
    *value = v;
    return true;
}

// Printable text of `min`..`width` characters into a field of `width` + 1 bytes.
static bool text(Span s, uint16_t min, uint16_t width, char *field)
{
    if (s.len < min || s.len > width)
        return false;
    for (uint16_t i = 0; i < s.len; ++i)
        if (s.at[i] < ' ' || s.at[i] > '~')
            return false;
    memcpy(field, s.at, s.len);
    field[s.len] = '\0';
    return true;
}

// ---- the keys -----------------------------------------------------------------------------
static bool set_vendor(SimDriveConfig &c, Span v)
{
    return text(v, 1, 8, c.vendor);
}

static bool set_product(SimDriveConfig &c, Span v)
{
    return text(v, 1, 16, c.product);
}

static bool set_rev(SimDriveConfig &c, Span v)
{
    return text(v, 4, 4, c.revision);
}

static bool set_inq(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 1, 255, &n))
        return false;
    c.inq = (uint8_t)n;
    return true;
}

static bool set_pktirq(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 0, 1, &n) || v.len != 1)
        return false;
    c.pktirq = n == 1;
    return true;
}

static bool set_errfeat(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 0, 1, &n) || v.len != 1)
        return false;
    c.errfeat = n == 1;
    return true;
}

static bool set_modesel(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 2, 0xFFFE, &n))
        return false;
    c.modesel = (uint16_t)n;
    return true;
}

static bool set_reset(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 0, 1000, &n))
        return false;
    c.reset_ms = (uint16_t)n;
    return true;
}

static bool set_fail(SimDriveConfig &c, Span v)
{
    Span bank;
    uint32_t b, key;
    if (!cut(&v, ':', &bank))
        return false;
    if (!decimal(bank, 0, 255, &b) || (b > 5 && b != 255))
        return false;
    if (!decimal(v, 1, 15, &key))
        return false;
    c.fail_bank = (uint16_t)b;
    c.fail_sense = (uint8_t)key;
    return true;
}

static bool set_flash(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 0, 3600, &n))
        return false;
    c.flash_seconds = (uint16_t)n;
    return true;
}

static bool set_block(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 2, 0xFFFE, &n))
        return false;
    c.block = (uint16_t)n;
    return true;
}

static bool set_inblock(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 2, 0xFFFE, &n))
        return false;
    c.inblock = (uint16_t)n;
    return true;
}

static bool set_take(SimDriveConfig &c, Span v)
{
    uint32_t n;
    if (!decimal(v, 0, 40960, &n))
        return false;
    c.take = (uint16_t)n;
    return true;
}

struct FaultName {
    const char *name;
    SimFault fault;
};

constexpr FaultName fault_names[] = {
    {"bsy", SIM_FAULT_BSY},           {"drq", SIM_FAULT_DRQ},
    {"nocomplete", SIM_FAULT_NOCOMPLETE}, {"noint", SIM_FAULT_NOINT},
    {"reason", SIM_FAULT_REASON},     {"spurious", SIM_FAULT_SPURIOUS},
    {"oversize", SIM_FAULT_OVERSIZE}, {"flash", SIM_FAULT_FLASH},
};

static bool set_fault(SimDriveConfig &c, Span v)
{
    for (const FaultName &f : fault_names) {
        if (span_is(v, f.name)) {
            c.fault = f.fault;
            return true;
        }
    }
    return false;
}

static bool set_at(SimDriveConfig &c, Span v)
{
    return hex_byte(v, &c.fault_at);
}

struct KeyRule {
    const char *name;
    bool (*set)(SimDriveConfig &c, Span value);
    bool cdrw_only;
    const char *takes;
};

constexpr KeyRule key_rules[] = {
    {"vendor", set_vendor, false, "1 to 8 printable characters"},
    {"product", set_product, false, "1 to 16 printable characters"},
    {"rev", set_rev, false, "4 printable characters"},
    {"inq", set_inq, false, "a byte count from 1 to 255"},
    {"pktirq", set_pktirq, false, "0 or 1"},
    {"block", set_block, false, "a byte count from 2 to 65534"},
    {"inblock", set_inblock, false, "a byte count from 2 to 65534"},
    {"fault", set_fault, false, "bsy, drq, nocomplete, noint, reason, spurious, oversize or flash"},
    {"at", set_at, false, "an operation code in hex, 00 to FF"},
    {"modesel", set_modesel, false, "a byte count from 2 to 65534"},
    {"errfeat", set_errfeat, false, "0 or 1"},
    {"reset", set_reset, false, "milliseconds from 0 to 1000"},
    {"fail", set_fail, true, "BANK:SENSEKEY, bank 0 to 5 or 255, sense key 1 to 15"},
    {"flash", set_flash, true, "seconds from 0 to 3600"},
    {"take", set_take, true, "a byte count from 0 to 40960"},
};

struct KindName {
    const char *name;
    SimDriveKind kind;
};

constexpr KindName kind_names[] = {
    {"cdrw", SIM_CDRW},
    {"cdrom", SIM_CDROM},
    {"disk", SIM_DISK},
};

// ---- the text --------------------------------------------------------------------------------
struct Parse {
    char *err;
    uint16_t errsize;
};

static bool fail(Parse &p, const char *fmt, ...)
{
    if (p.errsize > 0) {
        va_list args;
        va_start(args, fmt);
        vsnprintf(p.err, p.errsize, fmt, args);
        va_end(args);
    }
    return false;
}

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
        if (cfg.kind == SIM_DISK || (rule.cdrw_only && cfg.kind != SIM_CDRW))
            return fail(p, "\"%.*s\" in \"%.*s\": %s does not apply to %s", item.len, item.at,
                        entry.len, entry.at, rule.name,
                        cfg.kind == SIM_DISK ? "a disk" : "a cdrom");
        if (!rule.set(cfg, value))
            return fail(p, "\"%.*s\" in \"%.*s\": %s takes %s", item.len, item.at, entry.len,
                        entry.at, rule.name, rule.takes);
        return true;
    }
    return fail(p, "\"%.*s\" in \"%.*s\": unknown key %.*s", item.len, item.at, entry.len, entry.at,
                key.len, key.at);
}

static bool parse_entry(Parse &p, Span entry, SimDriveConfig *configs)
{
    Span rest = entry;
    Span head, pos_text;
    bool more = cut(&rest, ',', &head);
    Span kind_text = head;
    uint32_t pos;
    if (!cut(&kind_text, '=', &pos_text))
        return fail(p, "\"%.*s\": expected POS=KIND", entry.len, entry.at);
    if (pos_text.len != 1 || !decimal(pos_text, 0, SIM_IDE_POSITIONS - 1, &pos))
        return fail(p, "\"%.*s\": position %.*s is not 0 to 3", entry.len, entry.at, pos_text.len,
                    pos_text.at);
    if (configs[pos].kind != SIM_NO_DRIVE)
        return fail(p, "\"%.*s\": position %u is given twice", entry.len, entry.at, (unsigned)pos);
    SimDriveKind kind = SIM_NO_DRIVE;
    for (const KindName &k : kind_names)
        if (span_is(kind_text, k.name))
            kind = k.kind;
    if (kind == SIM_NO_DRIVE)
        return fail(p, "\"%.*s\": kind %.*s is not cdrw, cdrom or disk", entry.len, entry.at,
                    kind_text.len, kind_text.at);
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
    SimDriveConfig configs[SIM_IDE_POSITIONS] = {};
    size_t length = strlen(text);
    if (length > UINT16_MAX)
        return fail(p, "longer than %u characters", (unsigned)UINT16_MAX);
    Span rest = {text, (uint16_t)length};
    bool more = length > 0;
    while (more) {
        Span entry;
        more = cut(&rest, ';', &entry);
        if (entry.len == 0)
            return fail(p, "an empty entry between semicolons or at either end");
        if (!parse_entry(p, entry, configs))
            return 0;
    }
    sim_ide_reset();
    for (uint8_t pos = 0; pos < SIM_IDE_POSITIONS; ++pos)
        if (configs[pos].kind != SIM_NO_DRIVE)
            sim_attach_drive(pos, configs[pos]);
    return 1;
}
