// rwpack's command line, shared by every command: the exit codes, the two kinds
// of message on standard error, and the one option parser.
#ifndef RWFLASH_RWPACK_CLI_H
#define RWFLASH_RWPACK_CLI_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

constexpr int EXIT_DONE = 0;
constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

// What each exit code means, as the usage text says it.
struct exit_meaning {
    int code;
    const char *meaning;
};
constexpr exit_meaning EXIT_MEANINGS[] = {
    {EXIT_DONE, "done or accepted"},                // inspect: the program would accept the file
    {EXIT_BAD_INPUT, "bad input or not accepted"},  // inspect: the program would refuse it
    {EXIT_USAGE, "usage error"},
};

// "rwpack: <text> (rwpack --help for usage)"; returns EXIT_USAGE.
int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "rwpack: <path>: <text>"; returns EXIT_BAD_INPUT.
int bad_input(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Every option of every command; a command accepts those its syntax names.
enum option_id : uint8_t {
    OPT_OUT, OPT_CHECKSUM, OPT_ID, OPT_FORCE, OPT_PORT, OPT_ISO, OPT_PXE, OPT_PXELINUX, OPTION_COUNT
};

constexpr uint32_t option_bit(option_id id)
{
    return 1u << id;
}

struct command_syntax {
    const char *name;               // the command's word, which names it in "unknown option"
    uint32_t options;               // option_bit()s of the options it accepts
    const char *error_prefix;       // before the parser's other usage errors: "" or "boot: "
    size_t max_files;               // 0: any number, counted by the command itself
    const char *too_many_files;     // the usage error at the file past max_files
};

struct command_line {
    std::vector<const char *> files;    // the words that are no option, in order
    const char *option[OPTION_COUNT];   // an option's value, a flag's own word, or null when absent
};

// Reads argv[2...] (argv[1] is the command) as `syntax` allows. 0, or
// EXIT_USAGE after the message.
int parse_command_line(int argc, char **argv, const command_syntax &syntax, command_line &line);

#endif
