// What the builds that run as a process on a host (the simulated PC, Linux and
// Windows) share: writing all of a text, reading all of a count, and taking a word
// of input by the rules of plat_read_word.
#ifndef RWFLASH_HOST_IO_H
#define RWFLASH_HOST_IO_H

#include <stddef.h>
#include <stdint.h>

// Writes all of `text` to `fd`, again after a signal. Returns 0, or -1 when
// whoever read it has gone (EPIPE); any other failure drops the rest.
int host_write_all(int fd, const char *text, size_t length);

// Reads `count` bytes, again after a signal, or fewer at the end of the file.
// Returns the bytes read, or -1 on a failed read.
int32_t host_read_full(int fd, void *buf, uint16_t count);

// The ANSI escape that sets PC attribute `attr` (colour 0..15, +128 blinks) on
// black, with its terminating zero; `size` of 16 always suffices. A blinking
// attribute blinks as on the PC, or is shown bold where blinking is unwelcome.
enum HostBlink : uint8_t { HOST_BLINK, HOST_BLINK_AS_BOLD };
void host_color_escape(uint8_t attr, HostBlink blink, char *escape, size_t size);

// ---- the OS builds' line console -------------------------------------------------------
// A console that a tool of a modern OS writes as a person's terminal expects:
// nothing cleared, the cursor moved only within the current line (where the
// spinner turns), colour only where a person reads it and has not asked for
// none. The console follows its cursor over everything written: the column
// and the line, from 1. A line feed goes to the start of the next line (a
// terminal and a DOS text stream both make it CR LF), a tab to the next stop
// of 8, a backspace one back; a UTF-8 continuation byte takes no column.
struct HostCursor {
    int x;
    int y;
};
void host_cursor_track(HostCursor *cursor, const char *text, uint16_t length);
// Whether a move to column x of line y is one the console makes: only within
// the current line. On true the cursor is there.
bool host_cursor_move(HostCursor *cursor, int x, int y);
// The cursor of the Linux and Windows consoles, from which plat_clrscr,
// plat_wherex and plat_wherey answer (line_cursor.cpp).
extern HostCursor host_line_cursor;
// Cursor moves on a console a person reads, unless TERM=dumb says it takes none.
bool host_moves_wanted(bool console);
// Colour where cursor moves are wanted, unless NO_COLOR is set and not empty.
bool host_colour_wanted(bool console);
// How many of the `length` bytes of UTF-8 `text` end on a whole character: a
// character cut at the end (its lead byte announces more bytes than follow)
// is left out, to be written with its rest. Bytes that are no UTF-8 count as
// whole: they are shown as the replacement character, never held back.
size_t host_utf8_whole(const char *text, size_t length);
// Whether a program ends by asking for a key before its window closes: only
// when it is the one process on its console (Windows started it for a double
// click or a drop in Explorer, and the window closes with it) and reads and
// writes that console. From a prompt, with a stream redirected, or with input
// that is no console (a script's), it never waits.
bool host_key_before_closing(uint32_t processes_on_console, bool input_console, bool output_console,
                             bool error_console);

// A byte of input for host_read_word: 0..255, or one of these.
constexpr int HOST_INPUT_END = -1;
constexpr int HOST_INPUT_FAILED = -2;

// Takes one word from `next_byte` as plat_read_word describes it (same return
// values). At a keyboard the rest of the line is read and dropped. `limit_hit`
// becomes true when PLAT_WORD_INPUT_LIMIT bytes went by without a word ending:
// the caller's input is then to stay ended.
int host_read_word(int (*next_byte)(void), bool keyboard, char *buf, uint16_t size, bool *limit_hit);

#endif
