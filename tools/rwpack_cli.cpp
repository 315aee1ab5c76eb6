// rwpack's command line: its messages and the option parser every command uses.
#include "tools/rwpack_cli.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Prints "rwpack: ", the message and a hint to use --help. It returns EXIT_USAGE so that callers
// can return its result directly.
int usage_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("rwpack: ", stderr);
    vfprintf(stderr, fmt, args);
    fputs(" (rwpack --help for usage)\n", stderr);
    va_end(args);
    return EXIT_USAGE;
}

// Returns EXIT_BAD_INPUT so that a caller can report and exit in one statement.
int bad_input(const char *path, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "rwpack: %s: ", path);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return EXIT_BAD_INPUT;
}

struct option_spec {
    const char *word;
    // When true, the next argv word is taken as the option's value.
    bool takes_value;
};

// Indexed by option_id.
static constexpr option_spec OPTIONS[OPTION_COUNT] = {
    {"-o", true},    {"--checksum", true}, {"--id", true},  {"--force", false},
    {"--port", true}, {"--iso", false},     {"--pxe", true}, {"--pxelinux", true},
};

// The option `word` names among those `syntax` accepts, or OPTION_COUNT.
static option_id find_option(const char *word, const command_syntax &syntax)
{
    // Only options whose bit is set in syntax.options match, so an option the command does not
    // take is reported as unknown.
    for (uint8_t id = 0; id < OPTION_COUNT; ++id) {
        if ((syntax.options & option_bit((option_id)id)) != 0 && strcmp(word, OPTIONS[id].word) == 0)
            return (option_id)id;
    }
    return OPTION_COUNT;
}

int parse_command_line(int argc, char **argv, const command_syntax &syntax, command_line &line)
{
    // Resets every option to null, so a non-null entry means the option was given.
    line = command_line{};
    // Example: "rwpack build p f -o x" gives files {p, f} and option[OPT_OUT] = "x".
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        // A lone "-" is no option: it is taken as a file's name.
        if (arg[0] != '-' || arg[1] == '\0') {
            // The check runs before the push, so the error comes at the first file past max_files.
            if (syntax.max_files != 0 && line.files.size() == syntax.max_files)
                return usage_error("%s", syntax.too_many_files);
            line.files.push_back(arg);
            continue;
        }
        option_id id = find_option(arg, syntax);
        if (id == OPTION_COUNT)
            return usage_error("%s: unknown option '%s'", syntax.name, arg);
        if (line.option[id] != nullptr)
            return usage_error("%soption '%s' given twice", syntax.error_prefix, arg);
        if (!OPTIONS[id].takes_value) {
            // A flag stores its own word, so callers test only for non-null.
            line.option[id] = arg;
            continue;
        }
        if (i + 1 >= argc)
            return usage_error("%soption '%s' needs a value", syntax.error_prefix, arg);
        // The value is taken as given even when it starts with '-'.
        line.option[id] = argv[++i];
    }
    return 0;
}
