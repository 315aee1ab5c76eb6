// JSON text for the OS builds' script-readable output (--list --json, --check
// --json): strings written with every byte a JSON reader takes, whatever a
// drive or a path holds. The document's shape is its writer's; this header
// only makes its strings and members well formed.
#ifndef RWFLASH_JSON_H
#define RWFLASH_JSON_H

#include <stddef.h>
#include <stdint.h>
#include "app/console.h"

// `length` bytes of `text` as a JSON string, quotes included: '"', '\' and
// control bytes escaped, valid UTF-8 as it is, any other byte as the Latin-1
// character of that value, so that the document is always valid UTF-8.
void json_string(format_sink to, const char *text, size_t length);
// `"key": "value"` of a zero-terminated value, preceded by ", " unless first.
void json_member(format_sink to, bool first, const char *key, const char *value);

#endif
