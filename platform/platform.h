// The machine as the program sees it: ports, vectors, the tick clock, low memory,
// DOS file services, the text console and exit. Who provides it:
//   platform/dos    a real PC in real mode under DOS        } both on the PC's own
//   platform/boot   the same without DOS (the flasher disk) } parts in platform/pc
//   platform/sim    a simulated PC on the host (the host build and its tests)
//   platform/linux  a Linux process    } the clock, files, console and exit only:
//   platform/windows a Windows process } no ports, vectors or low memory, which
//                   only the PIO drive transport uses; they bring their own
//                   transport (platform/os) instead
// Nothing above platform/ includes an OS or compiler-specific header;
// platform_config.h is the build's own and brings the few standard C routines
// the program uses.
#ifndef RWFLASH_PLATFORM_H
#define RWFLASH_PLATFORM_H

#include <stdint.h>
#include <stddef.h>
#include "platform_config.h"

// A real-mode far address: segment in the high word, offset in the low word.
// 0 (0000:0000) is the null handler.
typedef uint32_t far_addr;

// Port I/O: one bus access each, performed at once and in program order.
uint8_t plat_inb(uint16_t port);
void plat_outb(uint16_t port, uint8_t value);
uint16_t plat_inw(uint16_t port);
void plat_outw(uint16_t port, uint16_t value);
// A data block: `words` 16-bit accesses of `port` in order, each word the next
// two bytes of `buf`, low byte first; the bus sees what a loop of plat_inw or
// plat_outw makes it see (on DOS one string instruction moves the block).
void plat_insw(uint16_t port, uint8_t *buf, uint16_t words);
void plat_outsw(uint16_t port, const uint8_t *buf, uint16_t words);

// Interrupt vectors (INT 21h 35h/25h on DOS).
far_addr plat_getvect(uint8_t vector);
void plat_setvect(uint8_t vector, far_addr handler);

// The far address to install for IDE channel `channel` (0 primary, 1 secondary).
// `body` is the handler as compiled code; the simulated CPU enters it through the
// vector. On DOS the entry is a hand-written assembly copy of `body` that runs on
// the interrupted code's stack, so `body` itself is not entered there.
far_addr plat_isr_entry(uint8_t channel, void (*body)(void));

// Pass an interrupt on to `handler` exactly as the processor would enter it
// (flags pushed, far call). Never called with a null handler.
void plat_chain(far_addr handler);

// Tick clock: signed 32-bit ticks since the program started, 1,193,182/65,536 per
// second, never decreasing (across midnight too).
int32_t plat_ticks(void);
// Returns after at least `ms` milliseconds.
void plat_delay_ms(uint16_t ms);

// The BIOS data area's fixed-disk interrupt flag, 0040:008E.
uint8_t plat_disk_int_flag_read(void);
void plat_disk_int_flag_write(uint8_t value);

// DOS file services. Handles are small non-negative numbers; -1 is no handle.
int16_t plat_open_read(const char *path);      // read-only, binary; -1 on failure
uint32_t plat_file_length(int16_t handle);
void plat_seek(int16_t handle, uint32_t offset); // from the start of the file
int32_t plat_read(int16_t handle, void *buf, uint16_t count); // delivered, 0 at end, -1 failure
void plat_close(int16_t handle);

// Where PLAT_OS_CONVENTIONS holds: why the last plat_open_read failed, in the
// OS's words ("No such file or directory").
const char *plat_open_error(void);

// Ends the program with `code` (the host build returns to its harness).
[[noreturn]] void plat_exit(uint8_t code);

// Text console. Columns and rows are 1-based.
void plat_clrscr(void);
int plat_wherex(void);
int plat_wherey(void);
void plat_gotoxy(int x, int y);
// PC attribute colour for later coloured output: 0..15, +128 blinks.
void plat_textcolor(uint8_t color);
// Standard output, uncoloured, on the screen at once; redirectable. "\n" is a line end.
void plat_stdout_write(const char *text, uint16_t length);
// Straight to the screen in the current colour; CR and LF act as written.
void plat_screen_write(const char *text, uint16_t length);
// Where PLAT_OS_CONVENTIONS holds: standard error, uncoloured; "\n" is a line end.
void plat_stderr_write(const char *text, uint16_t length);
// Where PLAT_OS_CONVENTIONS holds: 1 when standard error is a console that
// takes cursor moves, where the spinner turns; 0 for a file, a pipe, TERM=dumb.
int plat_progress_live(void);
// Where PLAT_OS_CONVENTIONS holds: what the progress says now ("bank 3 of 7"),
// for a place beside the console that shows it; "" when it has ended.
void plat_progress_shown(const char *text);
// Reads one word of standard input (white space: blank, TAB, LF, VT, FF, CR).
// At most size - 1 characters are stored, with a terminating zero; the rest of a
// longer word is read and discarded. Returns
//    1  a word;
//    2  a word longer than size - 1 characters (its beginning is stored), or
//       one holding a NUL byte (what comes before the NUL is stored);
//    0  end of input: the end of the file, byte 1Ah (Ctrl-Z: input ends there and
//       stays ended; a word it cuts off is still returned first), or
//       PLAT_WORD_INPUT_LIMIT bytes read by one call without a word ending (input
//       that never ends a word, such as NUL bytes, must not hold the program);
//   -1  a failed read, also after part of a word (that part is dropped).
// At a keyboard (DOS: standard input is the console; host: a terminal) input typed
// before the call is discarded, and the call takes the first word of the next line
// typed, the rest of that line discarded: keys pressed during a long operation
// never answer a later question, and one line answers one question. Redirected
// input is read word by word, so scripts keep working.
constexpr uint16_t PLAT_WORD_INPUT_LIMIT = 16384;
int plat_read_word(char *buf, uint16_t size);
// 1 when standard input is the keyboard (DOS: the console device; host: a
// terminal), 0 when it comes from a file, a pipe or another program.
int plat_input_is_console(void);

#endif
