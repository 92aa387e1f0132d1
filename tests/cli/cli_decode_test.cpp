// Decoding through the real kavro tool: a sender directory encodes, the
// parts travel (possibly damaged) to a receiver directory, and `kavro base`
// there restores the file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "fileutil/platform.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

constexpr size_t npos = std::string::npos;

// A fixed time in the past, so a restored file that merely carries the time of the test run fails
// the comparison in expect_restored.
long long sent_time() { return local_time(2020, 11, 3, 8, 15, 44); }

// Lowest byte first: 1500, which is 0x5DC, becomes DC 05 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Upper case without leading zeros, the form the timestamp has between the brackets of an error
// report.
std::string hex(unsigned long v) {
    char text[16];
    snprintf(text, sizeof text, "%lX", v);
    return text;
}

// Each test gets its own scratch directory with one subdirectory per side. A test calls send, may
// damage or remove parts under recv, then calls receive and checks exit code, output and files.
// Paths such as recv/report.p01 start at the scratch directory, while run_cli is told which
// subdirectory to work in.
class CliDecode : public ::testing::Test {
protected:
    ScratchDir dir;
    const long long time_sent = sent_time();
    std::string sender;
    std::string receiver;

    void SetUp() override {
        make_dir("send");
        make_dir("recv");
        sender = dir.file("send");
        receiver = dir.file("recv");
    }

    // Encodes the original in the sender directory and moves the parts to
    // the receiver directory.
    void send(const std::string &name, const std::string &content,
              std::vector<std::string> options = {}) {
        write_file("send/" + name, content);
        // Set before encoding, because the parts carry this time and expect_restored compares with
        // it.
        set_file_mtime("send/" + name, time_sent);
        options.push_back(name);
        const CliResult r = run_cli(options, sender);
        // A failed ASSERT leaves only this helper; the body of the calling test goes on.
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // Everything but the original travels; part names hold no spaces.
        std::remove(("send/" + name).c_str());
        // The names come as one text with spaces between them. The original is already gone, so a
        // file of that name in recv can only come from the decoder.
        const std::string names = list_dir("send");
        size_t start = 0;
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            // No space follows the last name; start then ends up past the size and the loop stops.
            if (end == npos) end = names.size();
            const std::string part = names.substr(start, end - start);
            ASSERT_EQ(std::rename(("send/" + part).c_str(), ("recv/" + part).c_str()), 0) << part;
            start = end + 1;
        }
    }

    CliResult receive(const std::string &base) { return run_cli({base}, receiver); }

    void expect_restored(const std::string &name, const std::string &content) {
        const std::string path = "recv/" + name;
        ASSERT_TRUE(file_exists(path));
        // Compared as a bool, so a mismatch does not print the binary content.
        EXPECT_TRUE(read_file(path) == content) << "content of " << name << " differs";
        EXPECT_EQ(file_mtime(path), time_sent);
    }
};

TEST_F(CliDecode, RoundTripsAreByteIdenticalWithTheOriginalTime) {
    // Lengths around one line, and two exactly full parts of 138 lines.
    for (size_t size : {size_t{1}, size_t{61}, size_t{62}, size_t{63}, size_t{124},
                        size_t{8556 * 2}}) {
        SCOPED_TRACE(size);
        const std::string content = random_bytes(size, static_cast<unsigned>(size));
        send("Report.bin", content);
        const CliResult r = receive("report");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        expect_restored("Report.bin", content);
        EXPECT_NE(r.output.find("Decoding successful! 'Report.bin', " + std::to_string(size) +
                                " bytes."),
                  npos)
            << r.output;
        // A part takes 138 lines of 62 bytes, so 17112 bytes fill exactly two parts, while the
        // five smaller sizes fit into one, which is named .kav instead of .p01.
        EXPECT_EQ(list_dir("recv"), size == 8556 * 2 ? "Report.bin report.p01 report.p02"
                                                     : "Report.bin report.kav");
        // Empties recv for the next size, as the exact listing above would show leftovers. Names
        // that this size did not produce are simply not found.
        std::remove("recv/Report.bin");
        for (const char *part : {"recv/report.kav", "recv/report.p01", "recv/report.p02"})
            std::remove(part);
    }
}

TEST_F(CliDecode, LargestFileOf255FullPartsRoundTrips) {
    const size_t size = 255 * 512 * 62;  // 8094720
    const std::string content = random_bytes(size, 42);
    send("Big Archive.zip", content, {"-S", "512"});
    // The extension counts parts in hexadecimal: pff is part 255, and p100 would be part 256.
    EXPECT_TRUE(file_exists("recv/big_arch.pff"));
    EXPECT_FALSE(file_exists("recv/big_arch.p100"));
    const CliResult r = receive("big_arch");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored("Big Archive.zip", content);
}

TEST_F(CliDecode, SingleDamagedCharactersAreRepaired) {
    const std::string content = random_bytes(1500, 5);
    send("Report.bin", content, {"-S", "10"});
    // The condition makes sure that the new character differs from the old one. The four edits
    // cover a replaced, a missing and an extra character in data lines, and a missing one in a
    // stop line.
    edit("recv/report.p01", [](Lines &l) { l[3][12] = l[3][12] == '!' ? '#' : '!'; });
    edit("recv/report.p02", [](Lines &l) { l[5].erase(40, 1); });
    edit("recv/report.p03", [](Lines &l) { l[2].insert(0, "~"); });
    edit("recv/report.p03", [](Lines &l) { l.back().erase(3, 1); });  // stop line

    const CliResult r = receive("report");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored("Report.bin", content);
}

TEST_F(CliDecode, LinesDroppedInSeveralPartsLeaveMetafileAndReport) {
    // 1500 bytes, 10 lines per part: parts of 10, 10 and 5 lines.
    const std::string content = random_bytes(1500, 9);
    send("Report.bin", content, {"-S", "10"});
    // Part 1 line 3; part 2 lines 0 and 9; part 3 line 4 (the file's last
    // line, 12 bytes). One more line of part 1 is damaged and repaired.
    edit("recv/report.p01", [](Lines &l) {
        l.erase(l.begin() + 2 + 3);
        l[2 + 6][20] = l[2 + 6][20] == '!' ? '#' : '!';
    });
    edit("recv/report.p02", [](Lines &l) {
        l.erase(l.begin() + 1 + 9);
        l.erase(l.begin() + 1 + 0);
    });
    edit("recv/report.p03", [](Lines &l) { l.erase(l.begin() + 1 + 4); });

    const CliResult r = receive("report");
    EXPECT_EQ(r.exit_code, 11) << r.output;
    // 4 of 25 lines are lost, which is 16% and so above the limit of the warning.
    EXPECT_NE(r.output.find("\nDecoding of 'Report.bin' not successful.\n"
                            "\n4 lines corrupted, 1 line rebuilt.\n"
                            "\nWARNING:\n========\nMore than 10% of all lines are corrupted!"),
              npos)
        << r.output;
    EXPECT_FALSE(file_exists("recv/Report.bin"));

    const uint32_t ts = pack_file_time(time_sent);
    std::string data = content;
    for (int g : {3, 10, 19}) data.replace(static_cast<size_t>(g) * 62, 62, std::string(62, '\0'));
    data.replace(24 * 62, 12, std::string(12, '\0'));
    // Behind the data stands an index: names, time, lines per part in two bytes, the number of
    // gaps, then the pairs added below. The explicit length 2 keeps the zero byte in the string.
    std::string block = "KAVRO-index\nreport.bin\nReport.bin\n" + le32(ts) + std::string("\x0A\x00", 2) +
                        le32(4);
    for (uint32_t g : {3u, 10u, 19u, 24u}) block += le32(g) + le32(g + 1);
    block += le32(0xFFFFFFFF) + le32(1500);
    EXPECT_TRUE(read_file("recv/report.kmf") == data + block) << "metafile differs";

    std::string region = "KAVRO error report: REPORT.BIN 00A /Report.bin/ 1500\n01\n003 FFF\n"
                         "02\n000 009 FFF\n03\n004 FFF\n[" + hex(ts) + "]\n00\n";
    init_crc_table();
    uint16_t crc = 0;
    // The stamp is computed over bare line feeds, before the conversion to CRLF below, and covers
    // neither the go_text line nor itself.
    for (char c : region) crc = crc_update(crc, static_cast<uint8_t>(c));
    char stamp[16];
    snprintf(stamp, sizeof stamp, "CRC %04X", crc);
    std::string expected = " go_text. REPORT.ERR\n" + region + stamp + "\n stop_text.\n";
    std::string crlf;
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read_file("recv/report.err"), crlf);
}

}  // namespace

namespace {

// A start or extended-filename line with new text and valid checks, as a
// sender (or a forger) would write it.
std::string checked_line(std::string text) {
    init_crc_table();
    init_decode_table();
    init_code_table();
    // Padded with spaces or cut to the exact buffer size, because the memcpy below reads that many
    // bytes.
    text.resize(LINE_BUFFER_SIZE, ' ');
    char line[LINE_BUFFER_SIZE + 1] = {};
    memcpy(line, text.data(), LINE_BUFFER_SIZE);
    header_check(line, true);
    set_line_check(line);
    return std::string(line, LINE_LENGTH);
}

TEST_F(CliDecode, MissingPartStopsUnlessSysop) {
    const std::string content = random_bytes(3000, 11);
    // 3000 bytes make 49 lines and so five parts, and the loss of part 2 costs 10 lines.
    send("Report.bin", content, {"-S", "10"});
    ASSERT_EQ(std::remove("recv/report.p02"), 0);
    CliResult r = receive("report");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("'report.p02': Not found. Break.\n\nYou must have all parts"), npos)
        << r.output;
    EXPECT_FALSE(file_exists("recv/report.kmf"));

    // With -sysop the absent part counts as 10 lost lines. That is about 20% of 49, yet the
    // warning about more than 10% must not appear.
    r = run_cli({"-sysop", "report"}, receiver);
    EXPECT_EQ(r.exit_code, 11) << r.output;
    EXPECT_NE(r.output.find("10 lines corrupted, 0 lines rebuilt."), npos) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), npos) << r.output;
    EXPECT_TRUE(file_exists("recv/report.kmf"));
    EXPECT_TRUE(file_exists("recv/report.err"));
}

TEST_F(CliDecode, SecondRunWithoutNewMaterialLeavesTheMetafileData) {
    const std::string content = random_bytes(1500, 12);
    send("Report.bin", content, {"-S", "10"});
    edit("recv/report.p02", [](Lines &l) { l.erase(l.begin() + 3); });
    ASSERT_EQ(receive("report").exit_code, 11);
    const std::string metafile = read_file("recv/report.kmf");
    const CliResult r = receive("report");
    EXPECT_EQ(r.exit_code, 11) << r.output;
    // The result is 11 again, but without the decoding message and with the metafile unchanged
    // byte for byte.
    EXPECT_EQ(r.output.find("Decoding..."), npos) << r.output;
    EXPECT_TRUE(read_file("recv/report.kmf") == metafile);
}

TEST_F(CliDecode, StrippedBitEightAndCorruptedHeaderStopTheDecode) {
    const std::string content = random_bytes(700, 13);
    send("Report.bin", content);
    const std::string part = read_file("recv/report.kav");
    std::string stripped = part;
    for (char &c : stripped) c = static_cast<char>(c & 0x7F);
    write_file("recv/report.kav", stripped);
    CliResult r = receive("report");
    EXPECT_EQ(r.exit_code, 9) << r.output;
    EXPECT_NE(r.output.find("Bit 8 has been stripped! Can't decode."), npos) << r.output;

    // The intact part is put back first, so the second case has damage in the start line alone.
    write_file("recv/report.kav", part);
    // Two characters and the line check: beyond repair, and nothing
    // vouches for the line the part must have (two characters alone are
    // known by it, see CliRoundTrips).
    edit("recv/report.kav", [](Lines &l) {
        l[0][20] = 'X';
        l[0][40] = 'X';
        l[0][68] = l[0][68] == 'X' ? 'Y' : 'X';
    });
    r = receive("report");
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_NE(r.output.find("'report.kav': Header is corrupted. Can't continue.\n"), npos);
    // A refused header leaves no metafile, report or output file beside the part.
    EXPECT_EQ(list_dir("recv"), "report.kav");
}

TEST_F(CliDecode, HostileNamesLandInTheReceiverDirectory) {
    const std::string content = random_bytes(700, 14);
    send("Report.bin", content);
    const std::string part = read_file("recv/report.kav");
    // Only the separators of this platform cut a received name: on POSIX
    // "\\" and ":" are ordinary characters of a file name.
    const bool windows = is_name_separator('\\');
    // posix and windows are the names expected on each kind of platform; the loop copies the one
    // that applies into restored.
    struct Case {
        std::string start_name, long_name, posix, windows, restored;
    } cases[] = {
        {"REPORT.BIN", "..\\..\\escape.txt", "..\\..\\escape.txt", "escape.txt", ""},
        {"REPORT.BIN", "../../escape.txt", "report.bin", "report.bin", ""},  // ends at its first "/"
        {"REPORT.BIN", "..", "report.bin", "report.bin", ""},
        {"REPORT.BIN", "\\dos\\c:win.ini", "\\dos\\c:win.ini", "win.ini", ""},
        {"../R.BIN", "", "r.bin", "r.bin", ""},
    };
    for (Case c : cases) {
        c.restored = windows ? c.windows : c.posix;
        SCOPED_TRACE(c.start_name + " / " + c.long_name);
        // Each case begins with the untouched part, since the edit below replaces both of its head
        // lines.
        write_file("recv/report.kav", part);
        edit("recv/report.kav", [&](Lines &l) {
            char fields[80];
            // With the name padded to 12 characters this text is 62 long, like the name line
            // below, so the four closing characters stand in the same columns of both lines.
            snprintf(fields, sizeof fields, " go_KV. 001 of 001 %-12s 0000700 0300 00C (KAVRO v2.2) ",
                     c.start_name.c_str());
            l[0] = checked_line(std::string(fields) + "\xB0\xB1\xB2*");
            std::string ext = "/" + c.long_name;
            // Slashes fill the rest of the line. An empty long name therefore gives slashes only,
            // and the name of the start line is used instead.
            ext.resize(62, '/');
            l[1] = checked_line(ext + "\xB0\xB1\xB2*");
        });
        const CliResult r = receive("report");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(read_file("recv/" + c.restored) == content);
        EXPECT_FALSE(file_exists(dir.file("../escape.txt")));
        // Nothing may appear beside the two directories, just as the line above checks one level
        // higher.
        EXPECT_EQ(list_dir(), "recv send");
        std::remove(("recv/" + c.restored).c_str());
        // With the expected file removed only the part may remain, so a second output under
        // another name would show up here.
        EXPECT_EQ(list_dir("recv"), "report.kav");
    }
}

}  // namespace
