// Output for scripts: --list --json and --check, read back the way a script
// reads them (python3's json module), and the JSON strings that carry whatever
// bytes a drive or a device name holds.
#include "os_program.h"

#include <stdio.h>
#include "build_name.h"
#include "package/package.h"
#include "platform/os/json.h"
#include "platform/sim/os_sim.h"

namespace {

// The operation code each bank goes to the drive in; nothing_sent checks its count per device, so
// a run that sent no bank leaves it at zero.
constexpr uint8_t MODE_SELECT = 0x55;

// Reads each JSON document named on its command line as UTF-8 and writes it
// back after a line "===", one line per top-level member and per drive, keys
// sorted, ASCII only: what a script sees.
const char READER[] = R"(import json, sys
def show(doc):
    if isinstance(doc, list):
        for x in doc:
            print(json.dumps(x))
        return
    for key in sorted(doc):
        if key != 'drives':
            print(key, json.dumps(doc[key], sort_keys=True))
    for drive in doc['drives']:
        print(json.dumps(drive, sort_keys=True))
for path in sys.argv[1:]:
    print('===')
    try:
        show(json.loads(open(path, 'rb').read().decode('utf-8')))
    except Exception as e:
        print('invalid:', e)
)";

// Adds python3's reading of the JSON the program writes, and a check that the drives were sent no
// bank, had no flash written and were not left open.
class ScriptOutputTest : public OsProgramTest {
protected:
    // python3's reading of each text, line by line; one python3 for all.
    std::vector<std::vector<std::string>> read_back(const std::vector<std::string> &texts)
    {
        // sizeof READER counts the closing zero byte of the array; the minus one keeps it out of
        // the script file python3 reads.
        std::string reader = file("reader.py", bytes(READER, READER + sizeof READER - 1));
        std::string command = "python3 " + reader;
        // Each text gets its own file named by its index, doc0.json, doc1.json and so on, so a
        // single python3 run reads them all in order.
        for (size_t i = 0; i < texts.size(); ++i)
            command += " " + file("doc" + std::to_string(i) + ".json", bytes(texts[i].begin(), texts[i].end()));
        // Standard error is merged into the pipe, so a traceback shows up among the lines; if it
        // comes before the first "===" it is dropped, and the count check below fails instead.
        FILE *p = popen((command + " 2>&1").c_str(), "r");
        // EXPECT rather than ASSERT, since this function returns a value; the loop and the close
        // below test p themselves.
        EXPECT_NE(p, nullptr);
        std::vector<std::vector<std::string>> docs;
        char line[4096];
        while (p && fgets(line, sizeof line, p)) {
            std::string l = line;
            // The last line python3 prints may lack its line feed, so the strip is conditional.
            if (!l.empty() && l.back() == '\n')
                l.pop_back();
            // "===" opens the next document; lines before the first marker belong to none and are
            // dropped.
            if (l == "===")
                docs.emplace_back();
            else if (!docs.empty())
                docs.back().push_back(l);
        }
        if (p) {
            // The reader catches a bad document itself and prints "invalid:" for it, so a nonzero
            // status here means python3 could not run the script at all.
            EXPECT_EQ(pclose(p), 0);
        }
        EXPECT_EQ(docs.size(), texts.size());
        // After the count check, the resize gives every text a line list, possibly empty, so
        // callers can index by text without going out of range.
        docs.resize(texts.size());
        return docs;
    }
    std::vector<std::string> read_back(const std::string &text)
    {
        // The one-text form: the lines of the only document.
        return read_back(std::vector<std::string>{text})[0];
    }
    static bool nothing_sent(int devices)
    {
        // Checks devices 0 up to devices - 1; with zero devices nothing is checked and the result
        // is true.
        for (uint8_t i = 0; i < devices; ++i)
            if (sim_os_commands(i, MODE_SELECT) != 0 || sim_os_flashed(i) || sim_os_open(i))
                return false;
        return true;
    }
};

// How the reader prints the top-level "version" member: its key, a space, then the value as JSON.
const std::string VERSION_LINE = std::string("version \"") + RWFLASH_VERSION + "\"";

// Every device the OS lists, with its place, who it says it is and a state
// word; the device names and model texts that need escapes come back as they
// were; --list exits 3 when none is upgradable.
TEST_F(ScriptOutputTest, ListAsJson)
{
    // No address is given, so each device's address is its node.
    attach("/dev/sg1", "/dev/sg1 (/dev/sr1), USB", "cdrom");
    attach("/dev/sg2", "/dev/sg2 (/dev/sr2), ATA/ATAPI", "cdrw");
    attach("/dev/sg3", "/dev/sg3 (/dev/sr3), tcm_loop", "cdrw");
    // Device 2 is /dev/sg3; refused as in use, its line below carries the holder and subject but
    // no model, revision or vendor.
    sim_os_refuse(2, OS_IN_USE, "/dev/sr3", "pid 4242 (wodim)", true);
    // A node with a quote, a backslash, bytes 0x01, 0x1f and 0xff, and a vendor and model with a
    // quote and a backslash; the reader shows 0xff as U+00FF, its Latin-1 character.
    attach("/dev/od\"d\\\x01\x1f\xff", "/dev/od\"d\\\x01\x1f\xff, USB", "cdrw,product=Q\"R\\S,vendor=A\\B");
    // Exit 0: /dev/sg2 is upgradable.
    ASSERT_EQ(run("", {"--list", "--json"}), 0) << raw_err();
    EXPECT_EQ(raw_err(), "");
    // Line ends are bare line feeds.
    EXPECT_EQ(raw_out().find('\r'), std::string::npos);
    std::vector<std::string> expected = {
        VERSION_LINE,
        R"({"bus": "USB", "device": "/dev/sg1", "model": "CD-ROM 52X", "place": "/dev/sg1 (/dev/sr1), USB", )"
        R"("revision": "1.00", "state": "not-upgradable-model", "vendor": "GENERIC"})",
        R"({"bus": "ATA/ATAPI", "device": "/dev/sg2", "model": "CD-R/RW RW8040A", )"
        R"("place": "/dev/sg2 (/dev/sr2), ATA/ATAPI", "revision": "RW10", "state": "upgradable", "vendor": "ATAPI"})",
        R"j({"bus": "tcm_loop", "device": "/dev/sg3", "holder": "pid 4242 (wodim)", )j"
        R"j("place": "/dev/sg3 (/dev/sr3), tcm_loop", "state": "in-use", "subject": "/dev/sr3"})j",
        R"({"bus": "USB", "device": "/dev/od\"d\\\u0001\u001f\u00ff", "model": "Q\"R\\S", )"
        R"("place": "/dev/od\"d\\\u0001\u001f\u00ff, USB", "revision": "RW10", "state": "not-upgradable-model", )"
        R"("vendor": "A\\B"})",
    };
    // The reader sorts keys, so the expected lines are in alphabetical key order whatever order
    // the program writes them in.
    EXPECT_EQ(read_back(raw_out()), expected) << raw_out();
    EXPECT_TRUE(nothing_sent(4));

    // No upgradable drive, and no drive at all: a document all the same, and 3.
    struct Case { const char *name; std::vector<std::string> drives; std::vector<std::string> expected; };
    // The place here is the bare node with no ", bus" part, and the document's bus comes back as
    // an empty string.
    const Case cases[] = {
        {"none upgradable", {"cdrom"},
         {VERSION_LINE, R"({"bus": "", "device": "/dev/sg1", "model": "CD-ROM 52X", "place": "/dev/sg1", )"
                        R"("revision": "1.00", "state": "not-upgradable-model", "vendor": "GENERIC"})"}},
        {"no drive", {}, {VERSION_LINE}},
    };
    // Both documents are kept and read by a single python3 run after the loop.
    std::vector<std::string> documents;
    for (const Case &c : cases) {
        sim_os_reset();
        for (const std::string &d : c.drives)
            attach("/dev/sg1", "/dev/sg1", d);
        // The flags in the other order are taken alike.
        ASSERT_EQ(run("", {"--json", "--list"}), 3) << c.name;
        documents.push_back(raw_out());
    }
    std::vector<std::vector<std::string>> read = read_back(documents);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], cases[i].expected) << cases[i].name << "\n" << documents[i];
    // The words' form says the same; --json alone is a usage error.
    EXPECT_EQ(run("", {"--list"}), 3);
    // The last case attached no drive, so the words form reports no drive found.
    EXPECT_EQ(raw_out(), "CDRW Firmware Upgrade program (V5.0)\nNo CD/DVD drive found (CD/DVD devices the "
                         "simulated OS lists).\n");
    // --json without --list or --check is a usage error, status 1.
    EXPECT_EQ(run("", {"--json"}), 1);
    EXPECT_NE(raw_err().find("rwflash: --json goes with --list or --check\nUsage:"), std::string::npos) << raw_err();
}

// Collects what json_string writes through capture, across every case of the test.
std::string captured;

void capture(const char *text, uint16_t length)
{
    // Appends exactly length bytes, zero bytes included.
    captured.append(text, length);
}

// Each string comes back as its bytes say: UTF-8 as it is, any byte that is not
// part of a UTF-8 character as the Latin-1 character of its value.
TEST_F(ScriptOutputTest, JsonStringsReadBackAsWritten)
{
    struct Case { const char *name; std::string bytes; const char *read; };
    const Case cases[] = {
        {"plain", "CD-R/RW RW8040A", R"("CD-R/RW RW8040A")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"control bytes", std::string("\x01\t\n\x1f\x7f", 5), R"("\u0001\t\n\u001f\u007f")"},
        {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", R"("\u00e9\u20ac\ud83d\ude00")"},
        {"a stray byte", "\xff", R"("\u00ff")"},
        {"a lone continuation", "\x80x", R"("\u0080x")"},
        {"an overlong form", "\xc0\x80", R"("\u00c0\u0080")"},
        {"a surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"cut short at the end", "\xe2\x82", R"("\u00e2\u0082")"},
        {"cut short by an ASCII byte", "\xe2\x82z", R"("\u00e2\u0082z")"},
    };
    // All strings go into one JSON array; the reader prints one element per line, so line i
    // answers case i.
    captured = "[";
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        // Anything beyond the opening bracket means an element is already there, so a separator
        // comes first.
        if (captured.size() > 1)
            captured += ", ";
        // Writes the quoted, escaped string through capture.
        json_string(capture, c.bytes.data(), c.bytes.size());
        expected.push_back(c.read);
    }
    captured += "]";
    std::vector<std::string> got = read_back(captured);
    // ASSERT so that the index loop below stays in range of both vectors.
    ASSERT_EQ(got.size(), expected.size()) << captured;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << cases[i].name;
}

// --check does everything the upgrade does before its first bank and then
// sends nothing: a line per drive (or one JSON document) says whether this
// firmware would go to it; 0 when one would take it, else the upgrade's status.
TEST_F(ScriptOutputTest, CheckSendsNoBank)
{
    // rw10's ID fits the drive's revision RW10 and rw20's does not; bad_sum declares 0001 though
    // its bytes sum to 0000; short_file holds 64 zero bytes.
    std::string rw10 = file("rw10.bin", sample_firmware("RW10A"));
    std::string rw20 = file("rw20.bin", sample_firmware("RW20A"));
    std::string bad_sum = file("bad-sum.bin", raw_with_checksum("RW10A", FIRMWARE_SIZE, "0001"));
    std::string short_file = file("short.bin", bytes(64, 0));
    const std::string fits = "ATAPI   CD-R/RW RW8040A , firmware version:RW10: this firmware would be sent to it.\n";
    // A mounted drive is refused by the simulated OS as mounted on /media/cdrom.
    struct Drive { std::string config; bool mounted; };
    struct Case {
        const char *name;
        std::vector<Drive> drives;       // at /dev/sg1, /dev/sg2
        std::vector<std::string> args;
        int status;
        std::string out;                 // standard output after the banner
        std::string err;                 // a line on standard error
        std::vector<bool> would_send;    // per drive of the JSON document; empty: no document
    };
    const Case cases[] = {
        {"fits", {{"cdrw", false}}, {rw10}, 0, "/dev/sg1: " + fits, "Detecting CDRW drives", {true}},
        {"ID does not fit", {{"cdrw", false}}, {rw20}, 2,
         "/dev/sg1: ATAPI   CD-R/RW RW8040A , firmware version:RW10: not sent: the firmware's ID \"RW20A\" does "
         "not fit the drive's revision.\n",
         "", {false}},
        {"mounted", {{"cdrw", true}}, {rw10}, 4, "/dev/sg1: " + fits.substr(0, fits.find(": this")) +
         ": not sent: the system would not give it (mounted).\n", "/dev/sr1 is mounted on /media/cdrom: unmount it first.\n", {false}},
        {"one mounted, one fits", {{"cdrw", true}, {"cdrw", false}}, {rw10}, 0,
         "/dev/sg1: " + fits.substr(0, fits.find(": this")) + ": not sent: the system would not give it (mounted).\n/dev/sg2: " + fits,
         "/dev/sr1 is mounted on /media/cdrom", {false, true}},
        {"not the model", {{"cdrom", false}}, {rw10}, 3,
         "/dev/sg1: GENERIC CD-ROM 52X      , firmware version:1.00: not sent: not the upgradable model.\n", "",
         {false}},
        {"another model beside one whose ID does not fit", {{"cdrom", false}, {"cdrw", false}}, {rw20}, 2,
         "/dev/sg1: GENERIC CD-ROM 52X      , firmware version:1.00: not sent: not the upgradable model.\n"
         "/dev/sg2: ATAPI   CD-R/RW RW8040A , firmware version:RW10: not sent: the firmware's ID \"RW20A\" does "
         "not fit the drive's revision.\n",
         "", {false, false}},
        {"the device form, fits", {{"cdrw", false}}, {"/dev/sg1", rw10}, 0, "/dev/sg1: " + fits, "", {true}},
        {"the device form, mounted", {{"cdrw", true}}, {"/dev/sg1", rw10}, 4, "/dev/sg1: not sent: the system would not give it (mounted).\n",
         "/dev/sr1 is mounted on /media/cdrom: unmount it first.\n", {false}},
        {"the device form, not there", {{"cdrw", false}}, {"/dev/sg7", rw10}, 4,
         "/dev/sg7: not sent: the system would not give it (no-device).\n", "/dev/sg7: no such device.\n", {false}},
        {"no drive", {}, {rw10}, 3, "", "No CDRW drive are detected.\n", {}},
        {"checksum wrong", {{"cdrw", false}}, {bad_sum}, 5,
         "/dev/sg1: " + fits.substr(0, fits.find(": this")) + ": not sent: the firmware check sum is not correct.\n",
         "The firmware check sum is not correct: the file sums to 0000, it declares 0001.\n", {false}},
        {"checksum wrong, and mounted", {{"cdrw", true}}, {bad_sum}, 4,
         "/dev/sg1: " + fits.substr(0, fits.find(": this")) + ": not sent: the system would not give it (mounted).\n",
         "The firmware check sum is not correct", {false}},
        {"a short file", {{"cdrw", false}}, {short_file}, 2, "", "The firmware file holds 64 bytes", {}},
    };
    // The JSON documents, read back together after the runs.
    struct Document {
        std::string name;
        std::string text;
        std::vector<bool> would_send;
    };
    std::vector<Document> documents;
    for (const Case &c : cases) {
        // Each case runs twice: the words form, then the JSON form.
        for (bool json : {false, true}) {
            std::string name = std::string(c.name) + (json ? " (JSON)" : "");
            sim_os_reset();
            const char *nodes[2] = {"/dev/sg1", "/dev/sg2"};
            for (size_t i = 0; i < c.drives.size(); ++i) {
                // The place is the bare node.
                attach(nodes[i], nodes[i], c.drives[i].config);
                if (c.drives[i].mounted)
                    sim_os_refuse((uint8_t)i, OS_MOUNTED, "/dev/sr1", "/media/cdrom", false);
            }
            std::vector<std::string> args = {"--check"};
            if (json)
                args.push_back("--json");
            args.insert(args.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(run("", args), c.status) << name << "\n" << raw_out() << raw_err();
            // An empty err is found at position 0, so those cases check nothing on standard error.
            EXPECT_NE(raw_err().find(c.err), std::string::npos) << name << "\n" << raw_err();
            EXPECT_TRUE(nothing_sent((int)c.drives.size())) << name;
            // A --json run writes its document alone: no banner.
            std::string out = json ? raw_out() : raw_out().substr(raw_out().find('\n') + 1);
            // A file refused for its size ends the run before any firmware or drive line, in
            // either form.
            bool file_refused = c.err.find("file holds") != std::string::npos;
            if (!json) {
                if (file_refused) {
                    EXPECT_EQ(out, "") << name;
                    continue;
                }
                // The words form opens with a line on the firmware, then a line per drive as in
                // c.out.
                EXPECT_EQ(out.rfind("The firmware: ID \"RW", 0), 0u) << name << "\n" << out;
                EXPECT_EQ(out.substr(out.find('\n') + 1), c.out) << name;
                continue;
            }
            if (file_refused) {
                EXPECT_EQ(out, "") << name;
                continue;
            }
            // JSON documents wait so that one python3 run reads them all.
            documents.push_back({name, out, c.would_send});
        }
    }
    std::vector<std::string> texts;
    for (const Document &d : documents)
        texts.push_back(d.text);
    std::vector<std::vector<std::string>> read = read_back(texts);
    for (size_t k = 0; k < read.size(); ++k) {
        const Document &d = documents[k];
        const std::vector<std::string> &lines = read[k];
        // "firmware" sorts before "version", and the drives come after both: two lines plus one
        // per drive, so the no-drive case has just two.
        ASSERT_EQ(lines.size(), 2 + d.would_send.size()) << d.name << "\n" << d.text;
        // The firmware member's keys are sorted too, "checksum" first.
        EXPECT_EQ(lines[0].rfind(R"(firmware {"checksum": ")", 0), 0u) << d.name << "\n" << lines[0];
        EXPECT_EQ(lines[1], VERSION_LINE) << d.name;
        // Drives come in node order, /dev/sg1 then /dev/sg2, matching would_send.
        for (size_t i = 0; i < d.would_send.size(); ++i)
            EXPECT_NE(lines[2 + i].find(d.would_send[i] ? "\"would_send\": true" : "\"would_send\": false"),
                      std::string::npos)
                << d.name << "\n" << lines[2 + i];
    }
}

}  // namespace
