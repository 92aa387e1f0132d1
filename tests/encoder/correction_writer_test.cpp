#include "encoder/correction_writer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "codec/line_format.h"
#include "runtime/run_state.h"
#include "encoder/encode_file.h"
#include "encoder/part_file_reader.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/platform.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

const FormatFileChoice NO_FORMAT;

long long sample_time() { return local_time(2020, 3, 20, 8, 15, 30); }

std::string hex(unsigned long value) {
    char text[16];
    snprintf(text, sizeof text, "%lX", value);
    return text;
}

// An error report as the receiver writes it, CR LF line ends, stamped.
// header: the text after "KAVRO error report: "; list: the list lines;
// tail: what follows the list up to and including the "00" line.
void write_report(const std::string &name, const std::string &header,
                  const std::vector<std::string> &list, const std::string &tail) {
    std::string text = " go_text. MYFILE.ERR\r\nKAVRO error report: " + header + "\r\n";
    for (const std::string &line : list) text += line + "\r\n";
    text += tail + "________\r\n stop_text.\r\n";
    write_file(name, text);
    ASSERT_EQ(crc_stamp(name.c_str(), "KA", "00\n", STAMP_WRITE), RESULT_OK);
}

// The data line a correction file must carry for line `line` of part `part`.
std::string expected_data_line(const std::string &original, int lines_per_part, int part, int line) {
    uint8_t block[LINE_DATA_BYTES] = {};
    size_t offset = (static_cast<size_t>(part - 1) * lines_per_part + line) * LINE_DATA_BYTES;
    for (size_t i = 0; i < LINE_DATA_BYTES && offset + i < original.size(); ++i)
        block[i] = static_cast<uint8_t>(original[offset + i]);
    char text[LINE_BUFFER_SIZE];
    encode_data_line(block, line, text);
    return std::string(text, LINE_LENGTH);
}

// Replaces the four digits of the stamp line so whole files can be
// compared; the stamp itself is tested with crc_stamp.
std::string without_stamp_digits(std::string bytes) {
    size_t at = bytes.find("\r\nCRC ");
    if (at != std::string::npos) bytes.replace(at + 6, 4, "####");
    return bytes;
}

// One digit of a report's stamp changed: the report reads as damaged.
void damage_stamp(std::string &text) {
    char &digit = text[text.find("CRC ") + 4];
    digit = digit == '0' ? '1' : '0';
}

bool stamp_valid(const std::string &name) {
    return crc_stamp(name.c_str(), "KAVRO corr", " P00:\n", STAMP_TEST) == RESULT_OK;
}

// Checks every record of a correction file against the original and
// returns the (part, line) pairs it carries, in order.
std::vector<std::pair<int, int>> records_of(const std::string &name, const std::string &original,
                                            int lines_per_part) {
    std::vector<std::pair<int, int>> records;
    std::vector<std::string> lines = read_lines(name);
    int part = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.size() == 5 && l[0] == ' ' && (l[1] == 'P') && l[4] == ':') {
            part = static_cast<int>(strtol(l.substr(2, 2).c_str(), nullptr, 16));
        } else if (l.size() == 6 && l.compare(0, 2, " L") == 0 && l[5] == ':') {
            int line = static_cast<int>(strtol(l.substr(2, 3).c_str(), nullptr, 16));
            EXPECT_LT(i + 1, lines.size());
            if (i + 1 >= lines.size()) break;
            EXPECT_EQ(lines[i + 1], expected_data_line(original, lines_per_part, part, line))
                << name << " part " << part << " line " << line;
            records.emplace_back(part, line);
            ++i;
        }
    }
    return records;
}

class CorrectionWriter : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;
    std::string original;
    std::string stamp;

    void SetUp() override {
        original = random_bytes(20000, 42);
        write_file("myfile.zip", original);
        set_file_mtime("myfile.zip", sample_time());
        stamp = hex(pack_file_time(static_cast<time_t>(sample_time())));
    }

    ResultCode correct(const char *second = nullptr, int32_t code = 8556,
                       const FormatFileChoice &format = NO_FORMAT) {
        return write_correction_files("myfile.err", code, second, format);
    }
};

TEST_F(CorrectionWriter, WritesTheExampleFileExactly) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "010 011 FFF", "03", "000 FFF"},
                 "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    const std::string expected = " go_text. MYFILE.COR\r\n"
                                 "KAVRO correction: MYFILE.ZIP 20000 08A [" + stamp + "]\r\n"
                                 " P01:\r\n"
                                 " L010:\r\n" + expected_data_line(original, 138, 1, 0x10) + "\r\n"
                                 " L011:\r\n" + expected_data_line(original, 138, 1, 0x11) + "\r\n"
                                 " P03:\r\n"
                                 " L000:\r\n" + expected_data_line(original, 138, 3, 0) + "\r\n"
                                 " P00:\r\n"
                                 "CRC ####\r\n"
                                 " stop_text.\r\n";
    EXPECT_EQ(without_stamp_digits(read_file("myfile.cor")), expected);
    EXPECT_TRUE(stamp_valid("myfile.cor"));
    EXPECT_EQ(list_dir(), "myfile.cor myfile.err myfile.zip");
    const std::string messages = run.messages();
    EXPECT_NE(messages.find("\n---------------------------\nCreating correction file...\n"
                            "---------------------------\n\n"),
              std::string::npos);
    EXPECT_NE(messages.find("Compiled correction file 'myfile.cor'.\n"), std::string::npos);
    EXPECT_EQ(messages.find("Warning"), std::string::npos);
}

// Records read from a large original: far apart (beyond one read of the
// file), close together, and the short last line, which ends in zeros.
TEST_F(CorrectionWriter, RecordsCarryTheOriginalsBytesWhereverTheyLie) {
    original = random_bytes(400000, 43);  // 6451 lines of 62 bytes and one of 38
    write_file("myfile.zip", original);
    set_file_mtime("myfile.zip", sample_time());
    write_report("myfile.err", "MYFILE.ZIP 200 400000",
                 {"01", "000 001 1FF FFF", "03", "100 FFF", "0D", "132 133 FFF"},
                 "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(records_of("myfile.cor", original, 512),
              (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 0x1FF}, {3, 0x100}, {13, 0x132}, {13, 0x133}}));
}

TEST_F(CorrectionWriter, FirstPartLineIsLowerCase) {
    write_file("myfile.zip", original.substr(0, 14 * 62));
    write_report("myfile.err", "MYFILE.ZIP 001 868", {"0B", "000 FFF", "0C", "000 FFF"}, "[0]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    std::string cor = read_file("myfile.cor");
    EXPECT_NE(cor.find("\r\n P0b:\r\n L000:\r\n"), std::string::npos);
    EXPECT_NE(cor.find("\r\n P0C:\r\n L000:\r\n"), std::string::npos);

    write_report("myfile.err", "MYFILE.ZIP 001 868", {"01", "000 FFF", "0B", "000 FFF"}, "[0]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    cor = read_file("myfile.cor");
    EXPECT_NE(cor.find("\r\n P01:\r\n"), std::string::npos);
    EXPECT_NE(cor.find("\r\n P0B:\r\n"), std::string::npos);
    EXPECT_EQ(cor.find("P0b"), std::string::npos);
    EXPECT_NE(run.messages().find("Existing 'myfile.cor' overwritten with new file.\n"), std::string::npos);
}

TEST_F(CorrectionWriter, ZeroLimitPutsEveryLineInAFileOfItsOwn) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 001 FFF", "02", "005 FFF"},
                 "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(nullptr, 61), RESULT_OK);
    EXPECT_EQ(list_dir(), "myfile.c01 myfile.c02 myfile.c03 myfile.cor myfile.err myfile.zip");
    const std::string header = " go_text. MYFILE.COR\r\nKAVRO correction: MYFILE.ZIP 20000 08A [" + stamp + "]\r\n";
    EXPECT_EQ(without_stamp_digits(read_file("myfile.cor")),
              header + " P01:\r\n P00:\r\nCRC ####\r\n stop_text.\r\n");
    EXPECT_EQ(without_stamp_digits(read_file("myfile.c02")),
              header + " P01:\r\n L001:\r\n" + expected_data_line(original, 138, 1, 1) +
                  "\r\n P00:\r\nCRC ####\r\n stop_text.\r\n");
    EXPECT_EQ(records_of("myfile.c03", original, 138), (std::vector<std::pair<int, int>>{{2, 5}}));
    for (const char *name : {"myfile.cor", "myfile.c01", "myfile.c02", "myfile.c03"}) EXPECT_TRUE(stamp_valid(name));
    EXPECT_NE(run.messages().find("Compiled correction file 'myfile.cor' through 'myfile.c03'.\n"),
              std::string::npos);
}

TEST_F(CorrectionWriter, DefaultLimitSplitsThreeHundredLinesIntoThreeFiles) {
    std::vector<std::string> list;
    std::vector<std::pair<int, int>> wanted;
    const int counts[] = {138, 138, 24};
    for (int part = 1; part <= 3; ++part) {
        char text[16];
        snprintf(text, sizeof text, "%02X", part);
        list.push_back(text);
        std::string numbers;
        for (int l = 0; l < counts[part - 1]; ++l) {
            snprintf(text, sizeof text, "%03X", l);
            numbers += text;
            numbers += (l % 18 == 17) ? "\r\n" : " ";
            wanted.emplace_back(part, l);
        }
        list.push_back(numbers + "FFF");
    }
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", list, "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(list_dir(), "myfile.c01 myfile.c02 myfile.cor myfile.err myfile.zip");
    std::vector<std::pair<int, int>> all;
    size_t sizes[3];
    int k = 0;
    for (const char *name : {"myfile.cor", "myfile.c01", "myfile.c02"}) {
        EXPECT_TRUE(stamp_valid(name)) << name;
        std::vector<std::pair<int, int>> r = records_of(name, original, 138);
        sizes[k++] = r.size();
        all.insert(all.end(), r.begin(), r.end());
    }
    EXPECT_EQ(all, wanted);
    EXPECT_EQ(sizes[0], 125u);
    EXPECT_EQ(sizes[1], 125u);
    EXPECT_EQ(sizes[2], 50u);
    // Every file carries the same title; the second continues part 1 with
    // an upper-case part line.
    std::vector<std::string> c01 = read_lines("myfile.c01");
    ASSERT_GE(c01.size(), 3u);
    EXPECT_EQ(c01[0], " go_text. MYFILE.COR");
    EXPECT_EQ(c01[2], " P01:");
}

TEST_F(CorrectionWriter, LongNameFindsTheOriginalAndLongHeaderLinesAreReadWhole) {
    const std::string name60 = "A long file name, with spaces and commas, of sixty chars.zip";
    ASSERT_EQ(name60.size(), 60u);
    write_file(name60, original);
    write_report("myfile.err", "MYFILE.ZIP 08A /" + name60 + "/ 20000", {"02", "001 FFF"}, "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{2, 1}}));
    // The length after the long name was read: a wrong one is noticed.
    write_report("myfile.err", "MYFILE.ZIP 08A /" + name60 + "/ 19999", {"02", "001 FFF"}, "[0]\r\n00\r\n");
    EXPECT_EQ(correct(), RESULT_SIZE_DIFFERS);
}

TEST_F(CorrectionWriter, OriginalInTheDirectoryGiven) {
    make_dir("orig");
    write_file("orig/myfile.zip", original);
    remove_file("myfile.zip");
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    for (const char *second : {"orig/", "orig", "orig/myfile.zip"}) {
        SCOPED_TRACE(second);
        ASSERT_EQ(correct(second), RESULT_OK);
        EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 0}}));
    }
    EXPECT_EQ(correct("elsewhere/"), RESULT_CANT_OPEN);
    EXPECT_NE(run.messages().find("\a'elsewhere/myfile.zip' not found. Break.\n"), std::string::npos);
}

TEST_F(CorrectionWriter, OutputDirectoryAndOutputBase) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    make_dir("out");
    run_settings.output_dir = "out/";
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(list_dir("out"), "myfile.cor");
    run_settings.output_base = "out/other";
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(list_dir("out"), "myfile.cor other.cor");
    EXPECT_TRUE(stamp_valid("out/other.cor"));
    EXPECT_NE(run.messages().find("Compiled correction file 'out/other.cor'.\n"), std::string::npos);
}

TEST_F(CorrectionWriter, RefusedReports) {
    struct Case {
        const char *what;
        std::string header;
        std::vector<std::string> list;
        std::string tail;
        int32_t code;
        ResultCode result;
        const char *message;
    };
    const std::string ok_tail = "[0]\r\n00\r\n";
    const Case cases[] = {
        {"length differs", "MYFILE.ZIP 08A 19999", {"01", "000 FFF"}, ok_tail, 8556, RESULT_SIZE_DIFFERS,
         "\aFilesize in error report differs from the original file!\nBreak.\n"},
        {"negative length", "MYFILE.ZIP 08A -20000", {"01", "000 FFF"}, ok_tail, 8556, RESULT_CORRUPT,
         "invalid error report"},
        {"no lines per part", "MYFILE.ZIP 000 20000", {"01", "000 FFF"}, ok_tail, 8556, RESULT_CORRUPT,
         "\a'myfile.err': invalid error report. Break.\n"},
        {"lines per part above 512", "MYFILE.ZIP 201 20000", {"01", "000 FFF"}, ok_tail, 8556, RESULT_CORRUPT,
         "invalid error report"},
        // With the time and no other long name to give, an empty list asks
        // for nothing.
        {"empty list", "MYFILE.ZIP 08A 20000", {"FFF"}, "[2B7C6A40]\r\n00\r\n", 8556, RESULT_CORRUPT,
         "\a'myfile.err': no missing lines to correct. Break.\n"},
        {"garbage token", "MYFILE.ZIP 08A 20000", {"01", "000 zz FFF"}, ok_tail, 8556, RESULT_CORRUPT,
         "invalid error report"},
        {"only lines beyond the end", "MYFILE.ZIP 08A 20000", {"03", "02F FFF"}, ok_tail, 8556, RESULT_CORRUPT,
         "\aWarning: 1 listed line outside the original file left out.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run.clear_messages();
        write_report("myfile.err", c.header, c.list, c.tail);
        EXPECT_EQ(correct(nullptr, c.code), c.result);
        EXPECT_NE(run.messages().find(c.message), std::string::npos) << run.messages();
        EXPECT_EQ(list_dir(), "myfile.err myfile.zip");
    }
}

// A part's list whose last line was lost after a full line of 18 numbers:
// the lines after the last number read are answered; where only its "FFF"
// was lost, nothing more is.
TEST_F(CorrectionWriter, ListThatLostItsLastLineAnswersThePartsRest) {
    std::string full;
    for (int l = 0; l < 18; l++) {
        char number[8];
        snprintf(number, sizeof number, "%03X", l);
        full += (l ? " " : "") + std::string(number);
    }
    using Records = std::vector<std::pair<int, int>>;
    struct Case {
        const char *last_line_becomes;
        int answered;  // lines 0..answered-1 of part 3
    } cases[] = {{"", 47}, {"012 013", 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last_line_becomes);
        write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"03", full, "012 013 FFF"}, "[0]\r\n00\r\n");
        std::string text = read_file("myfile.err");
        const std::string last = "012 013 FFF\r\n";
        text.replace(text.find(last), last.size(), *c.last_line_becomes ? c.last_line_becomes + std::string("\r\n") : "");
        write_file("myfile.err", text);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_OK) << run.messages();
        Records expected;
        for (int l = 0; l < c.answered; l++) expected.push_back({3, l});
        EXPECT_EQ(records_of("myfile.cor", original, 138), expected);
        std::remove("myfile.cor");
    }
}

// A damaged report that lost a whole line of its list inside a part: the
// gap left after a full line, far wider than the numbers before it stood
// apart, is answered whole; a gap no wider than the list's own is not.
TEST_F(CorrectionWriter, ListThatLostALineInsideAPartAnswersTheGap) {
    using Records = std::vector<std::pair<int, int>>;
    // Part 2's even lines 0 to 106, in three full lines of 18.
    std::vector<std::string> lines(3);
    for (int k = 0; k < 54; k++) {
        char number[8];
        snprintf(number, sizeof number, "%03X", 2 * k);
        lines[k / 18] += (k % 18 ? " " : "") + std::string(number);
    }
    struct Case {
        const char *what;
        bool drop_middle;
        Records records;
    } cases[] = {
        {"middle line lost", true, [] {
             Records r;
             for (int l = 0; l <= 34; l += 2) r.push_back({2, l});
             for (int l = 35; l <= 71; l++) r.push_back({2, l});
             for (int l = 72; l <= 106; l += 2) r.push_back({2, l});
             return r;
         }()},
        {"nothing lost", false, [] {
             Records r;
             for (int l = 0; l <= 106; l += 2) r.push_back({2, l});
             return r;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"02", lines[0], lines[1], lines[2], "FFF"}, "[0]\r\n00\r\n");
        std::string text = read_file("myfile.err");
        damage_stamp(text);
        if (c.drop_middle) text.erase(text.find(lines[1]), lines[1].size() + 2);
        write_file("myfile.err", text);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_OK) << run.messages();
        EXPECT_EQ(records_of("myfile.cor", original, 138), c.records);
        std::remove("myfile.cor");
    }
}

// The lines after a lost part number belong to one of the parts between the
// parts listed around them: they are asked of each where those are at most
// three, or where that asks at most 64 lines in all.
TEST_F(CorrectionWriter, ALostPartNumberIsAskedOfEachPartItMayBeWhereThatIsFewLines) {
    using Records = std::vector<std::pair<int, int>>;
    const std::string five_parts = random_bytes(5 * 138 * 62, 43);  // parts 1 to 5, full
    write_file("myfile.zip", five_parts);
    set_file_mtime("myfile.zip", sample_time());
    std::string eighteen;  // lines 0x10 to 0x21
    for (int l = 0; l < 18; l++) eighteen += (l ? " " : "") + hex(0x1000 + 0x10 + l).substr(1);
    struct Case {
        const char *what;
        std::string numbers;
        Records records;
    } cases[] = {
        {"two lines, four parts", "039 080", {{1, 0}, {2, 57}, {2, 128}, {3, 57}, {3, 128}, {4, 57}, {4, 128}, {5, 57}, {5, 128}}},
        {"eighteen lines, four parts", eighteen, {{1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Part 2's number line lost: its lines follow part 1's list.
        write_report("myfile.err", "MYFILE.ZIP 08A " + std::to_string(five_parts.size()),
                     {"01", "000 FFF", c.numbers + " FFF"}, "[0]\r\n00\r\n");
        std::string text = read_file("myfile.err");
        damage_stamp(text);
        write_file("myfile.err", text);
        run.clear_messages();
        ASSERT_EQ(correct(), RESULT_OK) << run.messages();
        EXPECT_EQ(records_of("myfile.cor", five_parts, 138), c.records);
        std::remove("myfile.cor");
    }
}

// In a damaged report a part number has two digits and a line number
// three: a lost or garbled part number between parts 1 and 3 can only have
// been 2, a lost "FFF" costs nothing, a garbled line number is answered
// with the few lines between the numbers around it (where they are many,
// with the numbers one character away from it), and a part whose list line
// was lost whole is answered with every line of it.
TEST_F(CorrectionWriter, DamagedListKeepsItsParts) {
    using Records = std::vector<std::pair<int, int>>;
    const Records all = {{1, 0}, {1, 1}, {2, 0}, {2, 3}, {3, 4}};
    // Part 2's lines 0 and 3, the lines n of part 2 given, and part 3's line 4.
    auto with_part_2 = [](std::vector<int> lines) {
        Records r = {{1, 0}, {1, 1}};
        for (int l : lines) r.push_back({2, l});
        r.push_back({3, 4});
        return r;
    };
    // "0x3" before the part's end: 003, 013, ... 083, the numbers of part 2
    // one character from it.
    const Records x3 = with_part_2({0, 0x03, 0x13, 0x23, 0x33, 0x43, 0x53, 0x63, 0x73, 0x83});
    struct Case {
        const char *from, *to;
        Records records;
    } cases[] = {
        {"\r\n02\r\n", "\r\n0Z\r\n", all},  // then "000" once ended the list
        {"\r\n02\r\n", "\r\n2\r\n", all},
        {"\r\n02\r\n", "\r\n", all},
        {"001 FFF", "001", all},
        {"001 FFF", "001 FF", all},
        {"000 003", "000 0x3", x3},
        // A garbled number between two read: the lines between are answered.
        {"000 003 FFF", "000 0x3 005 FFF", {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 4}}},
        {"000 003 FFF", "000 0\x9A" "03 005 FFF", {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 4}}},
        // A first digit garbled into the timestamp's bracket ends nothing.
        {"02\r\n000", "02\r\n[00", with_part_2({0, 1, 2, 3})},
        // A number beyond the part's lines, one in lower case, or one not
        // above the number before was garbled.
        {"000 003", "000 903", all},
        {"000 003", "000 00c", with_part_2({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
        {"000 003", "050 003", with_part_2({0, 1, 2, 3, 0x50})},
        {"000 003 FFF", "000 003 001 005 FFF", with_part_2({0, 3, 4, 5})},
        // Two numbers that lost the space between them are both read.
        {"000 003", "000003", all},
        // An "FFF" garbled together with the next part number: the lines
        // after it are still part 2's, the only part between 1 and 3.
        {"001 FFF\r\n02\r\n", "001 FxF\r\n0Z\r\n", all},
        // Parts are listed in increasing order: a part number beyond the
        // file, or not above the part before it, was garbled, and its lines
        // are those of the one part that fits; where the next one is not
        // above it, it was the garbled one.
        {"\r\n02\r\n", "\r\n07\r\n", all},
        {"\r\n03\r\n", "\r\n01\r\n", all},
        {"\r\n01\r\n", "\r\n03\r\n", {{1, 0}, {1, 1}, {2, 0}, {2, 3}, {3, 0}, {3, 1}, {3, 4}}},
        // A part number with a character added is no line number.
        {"\r\n02\r\n", "\r\n002\r\n", all},
        // Part 3's whole list line lost: each of its 47 lines is answered.
        {"03\r\n004 FFF\r\n", "03\r\n", [] {
             Records r = {{1, 0}, {1, 1}, {2, 0}, {2, 3}};
             for (int l = 0; l < 47; l++) r.push_back({3, l});
             return r;
         }()},
    };
    // Reports also arrive with LF or CR alone at their line ends.
    auto line_ends = [](std::string text, const char *end) {
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + strlen(end)))
            text.replace(at, 2, end);
        return text;
    };
    for (const char *end : {"\r\n", "\n", "\r"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.to);
            SCOPED_TRACE(strlen(end));
            write_report("myfile.err", "MYFILE.ZIP 08A 20000",
                         {"01", "000 001 FFF", "02", "000 003 FFF", "03", "004 FFF"}, "[0]\r\n00\r\n");
            std::string text = read_file("myfile.err");
            ASSERT_NE(text.find(c.from), std::string::npos);
            text.replace(text.find(c.from), strlen(c.from), c.to);
            write_file("myfile.err", line_ends(text, end));
            run.clear_messages();
            EXPECT_EQ(correct(), RESULT_OK) << run.messages();
            EXPECT_EQ(records_of("myfile.cor", original, 138), c.records);
            std::remove("myfile.cor");
        }
    }
    // An original of one part: every listed line is one of part 1, whatever
    // became of the part number.
    using Change = std::pair<const char *, const char *>;
    for (const Change &c : {Change{"\r\n01\r\n", "\r\n0Z\r\n"}, Change{"\r\n01\r\n", "\r\n"},
                            Change{"\r\n01\r\n", "\r\n11\r\n"}}) {
        SCOPED_TRACE(c.second);
        write_report("myfile.err", "MYFILE.ZIP 200 20000", {"01", "000 004 FFF"}, "[0]\r\n00\r\n");
        std::string text = read_file("myfile.err");
        text.replace(text.find(c.first), strlen(c.first), c.second);
        write_file("myfile.err", text);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_OK) << run.messages();
        EXPECT_EQ(records_of("myfile.cor", original, 512), (Records{{1, 0}, {1, 4}}));
        std::remove("myfile.cor");
    }
    // With its stamp line damaged too the report has no stamp, but its list
    // shows the damage: it is read as a damaged report.
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 001 FFF", "02", "000 003 FFF", "03", "004 FFF"},
                 "[0]\r\n00\r\n");
    std::string text = read_file("myfile.err");
    text.replace(text.find("CRC "), 1, ";");
    text.replace(text.find("000 003"), 7, "000 0\xAE" "3");
    write_file("myfile.err", text);
    run.clear_messages();
    EXPECT_EQ(correct(), RESULT_OK) << run.messages();
    EXPECT_NE(run.messages().find("is damaged: answered as far as it can be read."), std::string::npos);
    EXPECT_EQ(records_of("myfile.cor", original, 138), x3);
}

// Lines a damaged report may have stood for without naming them (those of
// a lost part number, asked of the parts around it; those around a garbled
// number; those after a part's lost list; two numbers that lost the space
// between them) are answered only where their
// bytes are not one byte repeated: lines of many parts of a file of runs
// hold such bytes alike, and the receiver could not tell one that ran on
// past a lost part line from its own.
TEST_F(CorrectionWriter, LinesTheReportDidNotNameAreAnsweredWhereTheirBytesTell) {
    using Records = std::vector<std::pair<int, int>>;
    struct Case {
        const char *what, *from, *to;
        std::vector<std::pair<int, int>> uniform;  // lines of the original made one byte repeated
        Records records;
    };
    const Case cases[] = {
        // Lost with the next one: the lines may be part 2's or part 3's.
        {"part numbers lost", "\r\n02\r\n000 003 005 FFF\r\n03\r\n", "\r\n000 003 005 FFF\r\n", {{2, 0}, {2, 3}},
         {{1, 0}, {1, 1}, {2, 4}, {2, 5}, {3, 0}, {3, 3}, {3, 4}, {3, 5}}},
        // Lost alone: only part 2 fits, and its lines are named.
        {"part number lost", "\r\n02\r\n", "\r\n", {{2, 0}, {2, 3}}, {{1, 0}, {1, 1}, {2, 0}, {2, 3}, {2, 5}, {3, 4}}},
        {"number garbled", "000 003 005", "000 0x3 005", {{2, 2}}, {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 3}, {2, 4}, {2, 5}, {3, 4}}},
        {"space between numbers lost", "000 003 005", "000003 005", {{2, 3}}, {{1, 0}, {1, 1}, {2, 0}, {2, 5}, {3, 4}}},
        {"part list lost", "03\r\n004 FFF\r\n", "03\r\n", {{3, 10}}, [] {
             Records r = {{1, 0}, {1, 1}, {2, 0}, {2, 3}, {2, 5}};
             for (int l = 0; l < 47; l++)
                 if (l != 10) r.push_back({3, l});
             return r;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string runs = original;
        for (const auto &u : c.uniform)
            runs.replace(static_cast<size_t>((u.first - 1) * 138 + u.second) * 62, 62, std::string(62, u.second % 2 ? 'Z' : '\0'));
        write_file("myfile.zip", runs);
        set_file_mtime("myfile.zip", sample_time());
        write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 001 FFF", "02", "000 003 005 FFF", "03", "004 FFF"},
                     "[0]\r\n00\r\n");
        std::string text = read_file("myfile.err");
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), strlen(c.from), c.to);
        write_file("myfile.err", text);
        run.clear_messages();
        ASSERT_EQ(correct(), RESULT_OK) << run.messages();
        EXPECT_EQ(records_of("myfile.cor", runs, 138), c.records);
        std::remove("myfile.cor");
    }
}

TEST_F(CorrectionWriter, StampProblems) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    std::string text = read_file("myfile.err");
    // A damaged report is answered as far as it can be read: the receiver
    // takes only lines it still misses.
    text.replace(text.find("000 FFF"), 3, "001");
    write_file("myfile.err", text);
    EXPECT_EQ(correct(), RESULT_OK);
    EXPECT_NE(run.messages().find("\a\n'myfile.err' is corrupted.\n"), std::string::npos);
    EXPECT_NE(run.messages().find("\a'myfile.err' is damaged: answered as far as it can be read.\n"),
              std::string::npos);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 1}}));
    std::remove("myfile.cor");
    // Damage in the header's fixed text, after its first word too: the
    // stamped region is not found, and the report is read as damaged.
    for (const char *header : {"KAVRO errXr report:", "KAVR error report:"}) {
        std::string other = text;
        other.replace(other.find("KAVRO error report:"), 19, header);
        write_file("myfile.err", other);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_OK) << header << run.messages();
        EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 1}}));
        std::remove("myfile.cor");
    }
    // A damaged 8.3 name beside a long name that finds the original (the
    // length agreeing): the original's own 8.3 name names the answer.
    {
        std::string other = text;
        other.replace(other.find("MYFILE.ZIP 08A"), 14, "MYFILX.ZIP 08A /myfile.zip/");
        write_file("myfile.err", other);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_OK) << run.messages();
        EXPECT_NE(run.messages().find("its 8.3 name is taken from 'myfile.zip'"), std::string::npos);
        EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 1}}));
        EXPECT_NE(read_file("myfile.cor").find("KAVRO correction: MYFILE.ZIP 20000"), std::string::npos);
        std::remove("myfile.cor");
    }
    // But it must name the original for sure: without a long name its 8.3
    // name, and always its length agree with it, or nothing is written.
    {
        std::string other = text;
        other.replace(other.find("MYFILE.ZIP 08A"), 14, "MYFILX.ZIP 08A");
        write_file("myfile.err", other);
        run.clear_messages();
        EXPECT_EQ(correct(), RESULT_CANT_OPEN);
        EXPECT_NE(run.messages().find("' not found. Break."), std::string::npos) << run.messages();
        EXPECT_EQ(list_dir(), "myfile.err myfile.zip");
    }
    // Another time is only a warning, as in an intact report: the
    // receiver takes no line of a correction file of another time.
    {
        std::string other = text;
        other.replace(other.find("[0]"), 3, "[1234]");
        write_file("myfile.err", other);
        run.clear_messages();
        set_file_mtime("myfile.zip", 1262349000);
        EXPECT_EQ(correct(), RESULT_OK);
        EXPECT_NE(run.messages().find("Timestamp in error report differs"), std::string::npos) << run.messages();
        EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 1}}));
        std::remove("myfile.cor");
    }
    write_file("myfile.err", text);

    // Without any stamp the writer only reports it and goes on.
    text.replace(text.find("CRC "), 8, "________");
    write_file("myfile.err", text);
    EXPECT_EQ(correct(), RESULT_OK);
    EXPECT_NE(run.messages().find("no CRC found"), std::string::npos);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 1}}));

    EXPECT_EQ(write_correction_files("absent.err", 8556, nullptr, NO_FORMAT), RESULT_CANT_OPEN);

    write_file("other.err", " go_text. X\r\nKAVRO error\r\n00\r\nCRC 0000\r\n");
    ASSERT_EQ(crc_stamp("other.err", "KA", "00\n", STAMP_WRITE), RESULT_OK);
    EXPECT_EQ(write_correction_files("other.err", 8556, nullptr, NO_FORMAT), RESULT_CORRUPT);
    EXPECT_NE(run.messages().find("\a'other.err': invalid error report. Break.\n"), std::string::npos);
}

TEST_F(CorrectionWriter, NamesFromTheReportCannotLeaveTheDirectory) {
    make_dir("work");
    write_file("secret.zip", original);       // outside the working directory
    write_file("work/myfile.zip", original);
    // A name with a directory part of this platform makes the report
    // invalid. On POSIX a backslash is an ordinary character: such a name
    // is looked for in the directory as it stands, and is not there.
    const bool windows = is_name_separator('\\');
    struct Case {
        const char *header;
        bool backslash_only;
    } cases[] = {
        {"../SECRET.ZIP 08A 20000", false},
        {"/ETC/PASSWD 08A 20000", false},
        {"A/B.ZIP 08A 20000", false},
        {"..\\X.ZIP 08A 20000", true},
        {"MYFILE.ZIP 08A /../secret.zip/ 20000", false},
        {"MYFILE.ZIP 08A /../ 20000", false},
        {"MYFILE.ZIP 08A /./ 20000", false},
        {"MYFILE.ZIP 08A /..\\secret.zip/ 20000", true},
        {".. 08A 20000", false},
    };
    if (chdir("work") != 0) FAIL();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        run.clear_messages();
        write_report("myfile.err", c.header, {"01", "000 FFF"}, "[0]\r\n00\r\n");
        if (c.backslash_only && !windows) {
            EXPECT_EQ(correct(), RESULT_CANT_OPEN);
            EXPECT_NE(run.messages().find("' not found. Break.\n"), std::string::npos);
        } else {
            EXPECT_EQ(correct(), RESULT_CORRUPT);
            EXPECT_NE(run.messages().find("\a'myfile.err': invalid error report. Break.\n"),
                      std::string::npos);
        }
        EXPECT_EQ(list_dir(), "myfile.err myfile.zip");
        EXPECT_EQ(list_dir(".."), "myfile.zip secret.zip work");
    }
    if (chdir("..") != 0) FAIL();
}

TEST_F(CorrectionWriter, ListEndings) {
    // A joined report of reports without timestamps ends its list at "00".
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF", "02", "003 FFF"}, "00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 0}, {2, 3}}));
    EXPECT_TRUE(stamp_valid("myfile.cor"));

    // Lines outside the file are left out; the rest is written.
    run.clear_messages();
    write_report("myfile.err", "MYFILE.ZIP 08A 20000",
                 {"00F", "001 FFF", "01", "08A 1FF FFF", "03", "02E 02F FFF", "100", "000 FFF"},
                 "[" + stamp + "]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{3, 0x2E}}));
    EXPECT_NE(run.messages().find("\aWarning: 5 listed lines outside the original file left out.\n"),
              std::string::npos);
}

TEST_F(CorrectionWriter, TimestampMismatchIsOnlyAWarning) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[12345678]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_NE(run.messages().find("\aWarning: Timestamp in error report differs from the original file!\n"),
              std::string::npos);
    EXPECT_TRUE(file_exists("myfile.cor"));
}

TEST_F(CorrectionWriter, SelectionWithoutPartOneStops) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    for (bool &flag : run_settings.part_selection) flag = false;
    run_settings.part_selection[0] = run_settings.part_selection[3] = true;
    EXPECT_EQ(correct(), RESULT_FAILED);
    EXPECT_NE(run.messages().find("\aCan't encode part 3 of 1... You're pulling my leg!\n"), std::string::npos);
    EXPECT_EQ(list_dir(), "myfile.err myfile.zip");
}

TEST_F(CorrectionWriter, DecorationWithKALinesKeepsTheStampTestable) {
    write_file("fmt.def", "@@TOP\nKA9XYZ de %N (%P/%Q)\n@@BOTTOM\n/EX %n\n");
    FormatFileChoice format;
    format.kind = FORMAT_NAMED;
    format.name = "fmt.def";
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 001 FFF"}, "[0]\r\n00\r\n");
    ASSERT_EQ(correct(nullptr, 62, format), RESULT_OK);  // limit 71: one line per further file
    EXPECT_EQ(list_dir(), "fmt.def myfile.c01 myfile.c02 myfile.cor myfile.err myfile.zip");
    std::vector<std::string> c01 = read_lines("myfile.c01");
    ASSERT_GE(c01.size(), 2u);
    EXPECT_EQ(c01[0], "KA9XYZ de myfile.C01 (01/X)");
    EXPECT_EQ(c01.back(), "/EX myfile.c01");
    EXPECT_EQ(read_lines("myfile.cor")[0], "KA9XYZ de myfile.COR (01/X)");
    for (const char *name : {"myfile.cor", "myfile.c01", "myfile.c02"}) EXPECT_TRUE(stamp_valid(name)) << name;
}

TEST_F(CorrectionWriter, EncodeFileTakesTheCorrectionPathForErrorReports) {
    write_report("myfile.ERR", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    ASSERT_EQ(encode_file("myfile.ERR", 8556, nullptr, false, NO_FORMAT), RESULT_OK);
    EXPECT_TRUE(stamp_valid("myfile.cor"));
    // A numbered report is encoded like any other file.
    write_file("myfile.e01", "x");
    ASSERT_EQ(encode_file("myfile.e01", 8556, nullptr, false, NO_FORMAT), RESULT_OK);
    EXPECT_TRUE(file_exists("myfile.kav"));
}

TEST_F(CorrectionWriter, CorrectionFileThatCannotBeCreatedGivesResult1) {
    write_report("myfile.err", "MYFILE.ZIP 08A 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    run_settings.output_dir = "no/such/dir/";
    EXPECT_EQ(correct(), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\n\n\aWrite error. Break.\n"));
}

TEST_F(CorrectionWriter, EmptyOriginalGivesResult20) {
    write_file("myfile.zip", "");
    write_report("myfile.err", "MYFILE.ZIP 08A 0", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    EXPECT_EQ(correct(), RESULT_EMPTY_FILE);
    EXPECT_TRUE(contains(run.messages(), "\nSorry. Can't encode files with zero filelength!\n"));
    EXPECT_FALSE(file_exists("myfile.cor"));
}

}  // namespace

TEST_F(CorrectionWriter, OriginalThatACorrectionFileWouldReplaceIsRefused) {
    // The original is named like the correction files of its own report.
    for (const char *name : {"myfile.cor", "myfile.c01"}) {
        SCOPED_TRACE(name);
        write_file(name, original);
        write_report("myfile.err", std::string("MYFILE.ZIP 08A /") + name + "/ 20000", {"01", "000 FFF"},
                     "[0]\r\n00\r\n");
        EXPECT_EQ(correct(), RESULT_FAILED);
        EXPECT_NE(run.messages().find("the correction file would overwrite the original file"),
                  std::string::npos);
        EXPECT_TRUE(read_file(name) == original);
        std::remove(name);
    }
}

TEST_F(CorrectionWriter, LongNamesOfJoinedReportsAreKeptWhole) {
    const std::string name100 = std::string(96, 'n') + ".zip";
    write_file(name100, original);
    write_report("myfile.err", "MYFILE.ZIP 08A /" + name100 + "/ 20000", {"01", "000 FFF"}, "[0]\r\n00\r\n");
    ASSERT_EQ(correct(), RESULT_OK);
    EXPECT_EQ(records_of("myfile.cor", original, 138), (std::vector<std::pair<int, int>>{{1, 0}}));
}
