/*
 * Runs the program under test on the simulated machine and reads back what it did. SetUp gives
 * each test a fresh temporary folder, and TearDown deletes it. run resets the machine, applies the
 * fixture's optional settings (input, read failures, watcher, stop time) and builds argv from
 * `self` and the arguments. After the program returns, it checks the interrupt state, null-vector
 * calls and open files. The output accessors read the simulated console. fold_output turns spinner
 * runs and elapsed times into stable tokens, and output_matches lets an expected text use "<*>"
 * for any spinner count. The firmware helpers build samples, checksum-adjusted raw files and
 * own-file packages through the rwpack library.
 */
#include "program.h"

#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "platform/sim/console_sim.h"
#include "platform/sim/ide_sim.h"
#include "interrupt_state.h"
#include "tools/rwpack.h"

void ProgramTest::SetUp()
{
    // mkdtemp replaces the X's in place, so the template must be a writable array and afterwards
    // holds the real folder name.
    char tmpl[] = "/tmp/rwflash-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Standard error is a file unless a test says it is a console.
    sim_console_set_progress_live(false);
}

void ProgramTest::TearDown()
{
    // The single quotes keep the shell from splitting or expanding the folder name.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

int ProgramTest::run(const std::string &drives, const std::vector<std::string> &args,
                     const std::string &input, const std::string &self)
{
    // The machine is reset first, so one test may call run several times, as the loops over drive
    // positions and ports do.
    sim_reset(&machine);
    char err[200];
    // sim_ide_configure returns 1 on success and otherwise writes its reason into err; an empty
    // description attaches no drive, which the test with no CD-ROM relies on.
    EXPECT_EQ(sim_ide_configure(drives.c_str(), err, sizeof err), 1) << err;
    sim_console_set_input(input);
    if (input_fd >= 0)
        sim_console_set_input_fd(input_fd);
    // UINT32_MAX means no limit, so failing reads are armed only when a test sets a count.
    if (reads_before_failure != UINT32_MAX)
        sim_fail_reads_after(reads_before_failure);
    if (watcher != nullptr)
        sim_schedule(SIM_MS, watcher, nullptr);
    // Zero means no stop; otherwise, at that virtual time, the run is asked to end with 130, the
    // 128-plus-signal code a shell reports for signal 2.
    if (stop_at != 0)
        sim_schedule(stop_at, [](void *) { sim_request_stop(128 + 2); }, nullptr);
    // Taken after all setup, so the comparison after the run sees only what the program changed.
    InterruptState found = interrupt_state();

    std::vector<std::string> argv_text;
    // argv[0] is `self`; the tests that need the own-file form pass the package's path here.
    argv_text.push_back(self);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Each pointer points into a string of argv_text, so that vector must not change until the
    // program has returned.
    for (std::string &a : argv_text)
        argv.push_back(&a[0]);
    // argv ends with a null pointer, as C's main expects, while the count passed leaves it out.
    argv.push_back(nullptr);
    int code = sim_run_program((int)argv_text.size(), argv.data());

    // An empty string means every interrupt setting is back as it was found.
    EXPECT_EQ(interrupt_state_changes(found), "");
    EXPECT_EQ(sim_null_vector_calls(), 0u);
    EXPECT_EQ(sim_open_files(), 0) << "the package was left open";
    return code;
}

std::string ProgramTest::raw_out() const
{
    return sim_console_stdout();
}

std::string ProgramTest::out() const
{
    return fold_output(sim_console_stdout());
}

std::string ProgramTest::raw_err() const
{
    return sim_console_stderr();
}

std::string ProgramTest::err() const
{
    return fold_output(sim_console_stderr());
}

std::string ProgramTest::row(int r) const
{
    return sim_console_row_text(r);
}

uint8_t ProgramTest::attr(int column, int r) const
{
    return sim_console_attr(column, r);
}

// Rows are numbered from 1 to SIM_SCREEN_ROWS, and blank rows are dropped, so an index into the
// result is not a screen row number.
std::vector<std::string> ProgramTest::screen() const
{
    std::vector<std::string> rows;
    for (int r = 1; r <= SIM_SCREEN_ROWS; ++r)
        if (!sim_console_row_text(r).empty())
            rows.push_back(sim_console_row_text(r));
    return rows;
}

// Writes into the test's own folder and returns the full path; if the file cannot be opened, the
// test is marked failed but the path is still returned.
std::string ProgramTest::file(const std::string &name, const bytes &content)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        // An empty vector may hold no buffer at all, and fwrite takes none.
        if (!content.empty())
            fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    return path;
}

std::string fold_output(const std::string &raw)
{
    static const char turn[4] = {'\\', '|', '/', '-'};
    std::string folded;
    size_t i = 0;
    while (i < raw.size()) {
        size_t n = 0;
        // The bound keeps both characters of the next pair inside the string, so a lone space at
        // the end is copied rather than read past.
        while (i + 2 * n + 1 < raw.size() && raw[i + 2 * n] == ' ' && raw[i + 2 * n + 1] == turn[n % 4])
            ++n;
        if (n > 0) {
            folded += "<" + std::to_string(n) + ">";
            i += 2 * n;
        } else {
            folded += raw[i++];
        }
    }
    // Only a time with exactly six decimals after "spent:" is replaced; any other form stays in
    // the text.
    return std::regex_replace(folded, std::regex("spent:[0-9]+\\.[0-9]{6} sec"), "spent:<t> sec");
}

// Each "<*>" becomes "<[0-9]+>", and every regex metacharacter is escaped, so all other text
// matches literally; regex_match requires the whole folded string to match, not just a part.
bool output_matches(const std::string &expected, const std::string &folded)
{
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 3, "<*>") == 0) {
            pattern += "<[0-9]+>";
            // Skips the "*>" of the token; the loop's ++i passes the last character.
            i += 2;
        } else if (strchr("\\^$.|?*+()[]{}", expected[i])) {
            pattern += '\\';
            pattern += expected[i];
        } else {
            pattern += expected[i];
        }
    }
    return std::regex_match(folded, std::regex(pattern));
}

bytes sample_firmware(const char *id)
{
    return make_sample(id);
}

uint16_t byte_sum(const bytes &data, size_t count)
{
    // The count is clamped to the vector's size, so asking for more bytes than exist sums only
    // those present.
    return sum_bytes(data.data(), count < data.size() ? count : data.size(), 0);
}

bytes raw_with_checksum(const char *id, uint32_t size, const char *text, uint16_t sum)
{
    bytes content = make_sample(id);
    // resize truncates the sample or pads it with zeros up to `size`.
    content.resize(size, 0);
    memcpy(content.data(), text, 4);
    // Bring the sum of the bytes read to `sum` through a few bytes of the body.
    size_t counted = size < FIRMWARE_SIZE ? size : FIRMWARE_SIZE;
    // The sum wraps at 16 bits. Each step first zeroes byte i, so the shortfall is recomputed
    // without that byte's old value, then puts in at most 255 of the shortfall. A shortfall of 90
    // finishes in one byte, while a larger one spreads over the next bytes. The file must be long
    // enough past offset 100 for this.
    for (size_t i = 100; byte_sum(content, counted) != sum; ++i) {
        content[i] = 0;
        uint16_t need = (uint16_t)(sum - byte_sum(content, counted));
        content[i] = need > 255 ? 255 : (uint8_t)need;
    }
    return content;
}

bytes own_file_package(const bytes &firmware)
{
    // The filler program is 5000 bytes long; the firmware's own leading bytes are passed as its
    // trailer.
    bytes program(5000, 0x90);
    return lay_out_package(program, firmware, firmware.data());
}
