// The simulated PC's text console behind the console functions of platform.h.
//
// The console keeps a model of the PC text screen, 80x25 cells of character and
// attribute, that both output paths write: standard output in attribute 07h
// ("\n" acts as CR LF, as a DOS text stream does), the coloured path in the
// current colour on black (CR and LF act as written: CR to column 1, LF down one
// row). Writing past column 80 continues on the next row; writing past row 25
// scrolls up and brings in a blank row of attribute 07h. BS moves left, TAB
// writes blanks to the next multiple of 8, BEL is ignored, every other byte is a
// glyph. plat_wherex/plat_wherey report the model's cursor.
//
// Every byte of both paths is also captured for the tests. With echo on, standard
// output goes to its file descriptor (1) at once and uncoloured, the coloured path
// to the screen's descriptor (2, standard error, so that a redirect of standard
// output leaves it on the screen). Colour escapes, cursor moves and clear screen
// are sent only to a terminal; the console tracks the terminal's cursor over
// everything written to it, with its real size and scrolling, and moves it to
// the place that matches the model's cursor.
//
// Echo is off by default, so that tests stay quiet: the program's entry on the
// host turns it on. A reset of the console leaves echo and the descriptors as
// they are; they belong to the host, not to the simulated PC.
#ifndef RWFLASH_CONSOLE_SIM_H
#define RWFLASH_CONSOLE_SIM_H

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

constexpr int SIM_SCREEN_COLUMNS = 80;
constexpr int SIM_SCREEN_ROWS = 25;

// sim_console_reset (declared in sim.h, called by sim_reset) brings the
// power-on state: blank screen in attribute 07h, cursor at column 1 row 1,
// colour 7, nothing captured, standard input from the process's descriptor 0.

// Echo to the real descriptors (off by default), and which descriptors they are
// (1 and 2 by default).
void sim_console_set_echo(bool on);
void sim_console_set_echo_fds(int stdout_fd, int screen_fd);

// Standard input for plat_read_word: the given bytes (then end of input), or a
// descriptor to read from.
void sim_console_set_input(const std::string &text);
void sim_console_set_input_fd(int fd);

// After a run ended by a signal: the terminal's colours back to its own, and
// its cursor at the start of a line.
void sim_console_end_interrupted(void);

// The screen model. Rows and columns are 1-based.
std::string sim_console_row_text(int row);     // the row's characters, trailing blanks trimmed
uint8_t sim_console_char(int column, int row);
uint8_t sim_console_attr(int column, int row);
int sim_console_cursor_x(void);
int sim_console_cursor_y(void);
uint8_t sim_console_color(void);              // the attribute of coloured output

// Bytes written since reset through standard output and through the coloured path.
const std::string &sim_console_stdout(void);
const std::string &sim_console_screen_bytes(void);
// Bytes written since reset to descriptor 2: the coloured path and standard
// error (plat_stderr_write, which the screen shows as standard output), in order.
const std::string &sim_console_stderr(void);
// The OS builds' progress (plat_progress_live): standard error taken for a
// console that takes cursor moves, or (by default) for a file; like echo, a
// reset leaves it as it is. And every text plat_progress_shown was given
// since reset.
void sim_console_set_progress_live(bool on);
const std::vector<std::string> &sim_console_progress_shown(void);

// sim_console_dump_screen (declared in sim.h) writes the model: 25 lines of text
// (trailing blanks trimmed, a zero byte as a blank, other control glyphs as '.'),
// a blank line, then 25 lines of attributes as two hex digits per cell.

#endif
