/*
 * Exercises decode_parts from end to end: a file of random bytes is encoded into part files, their
 * lines are damaged, dropped, moved or replaced, and the parts are decoded again. A complete
 * decode must give back the bytes under the right name, while one with lost lines leaves a
 * metafile (.kmf), with zeros in the gaps and an index block at its end, and a report (.err).
 * Apart from the result code, the tests look at the messages, the directory listing and
 * run_index_info. Settings, messages and files live on between two decodes of the same test, so a
 * test clears or rewrites what the next decode must not meet.
 */
#include "decoder/decode_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "encoder/encode_file.h"
#include "fileutil/platform.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

constexpr size_t npos = std::string::npos;

// A local time of even seconds: a packed file time holds it exactly.
long long sent_time() { return local_time(2019, 3, 9, 10, 20, 30); }

// Index of data line n within the lines of part p (part 1 carries the
// extended-filename line).
size_t data_index(int part, int n) { return static_cast<size_t>(part == 1 ? n + 2 : n + 1); }

// The part number is written as at least two lower-case hex digits, so part 10 is "mydata.p0a" and
// part 255 "mydata.pff".
std::string part_name(int part) {
    char text[32];
    snprintf(text, sizeof text, "mydata.p%02x", part);
    return text;
}

// Changes exactly one character and keeps the length. A '!' becomes '#', so the new character
// differs from the old one whatever stood there; pos must lie inside the line.
void garble(std::string &line, size_t pos) { line[pos] = line[pos] == '!' ? '#' : '!'; }

// A header-type line of our own: text (at most 62 characters) padded with
// spaces, the marker with flag, and both checks set.
std::string sealed_line(std::string text, const char *marker = "\xB0\xB1\xB2*") {
    EXPECT_LE(text.size(), 62u) << text;
    // The text field is exactly 62 characters wide. resize also cuts a longer text, which is why
    // the length is tested first.
    text.resize(62, ' ');
    char line[82] = {};
    memcpy(line, text.data(), 62);
    memcpy(line + 62, marker, 4);
    // A line is 69 characters: 62 of text, 4 of marker and these 3, which start as spaces before
    // the two checks are set.
    line[66] = line[67] = line[68] = ' ';
    header_check(line, true);
    set_line_check(line);
    return std::string(line, 69);
}

// Builds a start line whose checks are right, so that a refusal can only come from the values in
// it. The fixed words take 22 of the 62 characters, which leaves 40 for fields. A marker ending in
// '*' goes with an extended-filename line after the start line, one ending in '-' without it.
std::string start_line(const std::string &fields, const char *marker = "\xB0\xB1\xB2*") {
    return sealed_line(" go_KV. " + fields + " (KAVRO v2.2) ", marker);
}

// The name goes through the program's own formatter, so even a name that no sender would use
// arrives as an intact line and reaches the choice of the output name.
std::string extended_name_line(const std::string &long_name) {
    char line[82] = {};
    format_extended_name_line(line, long_name.c_str());
    return std::string(line, 69);
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// What list_dir shows for these names.
std::string listing(std::vector<std::string> names) {
    // names is a copy, so the caller's order does not matter. The sort is by byte value, which
    // puts "MyData.bin" before "mydata.p01".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Gives each test a scratch directory and a run of its own. send() prepares the parts, a test then
// changes them with edit() and decodes; said() and stored_block() look at what came out. dir is
// declared first, so it exists before run does and outlives it.
class DecodeParts : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;
    const long long time_sent = sent_time();

    // Writes the original with its time, encodes it with the given lines per
    // part, removes it and forgets the encoder's messages.
    std::string send(const std::string &name, size_t size, int lines_per_part,
                     unsigned seed = 7) {
        // The content depends only on size and seed, so sending the same size again with the
        // default seed yields the same bytes. Tests use this to compare a later decode with the
        // content of an earlier send.
        std::string content = random_bytes(size, seed);
        write_file(name, content);
        set_file_mtime(name, time_sent);
        run_settings.inputs.clear();  // the sender's run reads only the original
        // The encoder takes the part size in bytes: 10 lines per part are 620.
        EXPECT_EQ(encode_file(name.c_str(), lines_per_part * 62, nullptr, false,
                              FormatFileChoice{}),
                  RESULT_OK);
        // With the original gone, a file found under this name after decoding can only have come
        // from the parts.
        std::remove(name.c_str());
        run.clear_messages();
        return content;
    }

    bool said(const std::string &text) const { return run.messages().find(text) != npos; }

    // The index info block stored at the end of a metafile.
    std::unique_ptr<IndexInfo> stored_block(const std::string &metafile) {
        // When the metafile cannot be opened, the failure is recorded and an untouched IndexInfo
        // is returned, because ASSERT cannot be used in a function with a result. The caller's own
        // comparisons then fail instead of reading through a null pointer.
        auto info = std::make_unique<IndexInfo>();
        FILE *f = fopen(metafile.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return info;
        EXPECT_EQ(read_index_info(f, *info), 0);
        fclose(f);
        return info;
    }
};

// 1500 bytes with 10 lines per part: parts of 10, 10 and 5 lines, the last
// line holding 12 bytes.
constexpr size_t SERIES_SIZE = 1500;

TEST_F(DecodeParts, CompleteSeriesRestoresFileUnderLongNameWithItsTime) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    ASSERT_EQ(list_dir(), "mydata.p01 mydata.p02 mydata.p03");

    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    EXPECT_EQ(file_mtime("MyData.bin"), time_sent);
    EXPECT_EQ(list_dir(), "MyData.bin mydata.p01 mydata.p02 mydata.p03");
    EXPECT_EQ(run.messages(), "\n-----------\nDecoding...\n-----------\n\n"
                              "\nDecoding successful! 'MyData.bin', 1500 bytes.\n");
    // The index info keeps two names: the short one from the start line, in lower case, and the
    // long one from the extended-filename line, in its own spelling.
    EXPECT_STREQ(run_index_info->name, "mydata.bin");
    EXPECT_STREQ(run_index_info->long_name, "MyData.bin");
    EXPECT_EQ(run_index_info->timestamp, pack_file_time(time_sent));
    EXPECT_EQ(run_index_info->missing_count, 0);
}

TEST_F(DecodeParts, RoundTripsEveryLayout) {
    // The sizes sit on the edges of the layout: 62 bytes fill one line, 63 need a second, and 1240
    // are exactly 20 lines, so two parts of 10 with no short line at the end. A file that fits
    // into one part becomes .kav, not .p01.
    struct Case {
        size_t size;
        int lines_per_part;
        const char *parts;
    } cases[] = {
        {1, 512, "mydata.kav"},
        {62, 512, "mydata.kav"},
        {63, 512, "mydata.kav"},
        {63, 1, "mydata.p01 mydata.p02"},
        {124, 1, "mydata.p01 mydata.p02"},
        {1240, 10, "mydata.p01 mydata.p02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = send("MyData.bin", c.size, c.lines_per_part, 3);
        ASSERT_EQ(list_dir(), c.parts);
        EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
        EXPECT_EQ(read_file("MyData.bin"), content);
        std::remove("MyData.bin");
        // The parts of this round would show up in the next listing. Names that this layout did
        // not produce are simply not there, and remove does nothing for them.
        for (const char *name : {"mydata.kav", "mydata.p01", "mydata.p02"}) std::remove(name);
    }
}

// Part 1 gets a wrong character, part 2 a line one character short, and part 3 a line one
// character long. The last of these is also the short line at the end of the file, with the extra
// character at position 66, behind text and marker.
TEST_F(DecodeParts, RepairsOneCharacterGarbledLostOrAddedInDataLines) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p01", [](Lines &l) { garble(l[data_index(1, 0)], 10); });
    edit("mydata.p02", [](Lines &l) { l[data_index(2, 4)].erase(40, 1); });
    edit("mydata.p03", [](Lines &l) { l[data_index(3, 4)].insert(66, "x"); });

    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
}

// The three lines damaged in part 1 are each one character away from correct and are rebuilt. The
// line dropped from part 2 leaves nothing to rebuild from, so it is the one counted as corrupted,
// and it alone makes the result incomplete.
TEST_F(DecodeParts, CountsRebuiltAndCorruptedLines) {
    send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p01", [](Lines &l) {
        garble(l[data_index(1, 1)], 0);
        l[data_index(1, 2)].erase(64, 1);
        l[data_index(1, 3)].insert(5, "?");
    });
    edit("mydata.p02", [](Lines &l) { l.erase(l.begin() + data_index(2, 7)); });

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    EXPECT_TRUE(said("\nDecoding of 'MyData.bin' not successful.\n"
                     "\n1 line corrupted, 3 lines rebuilt.\n"));
}

// As no part keeps an intact stop line, the right file time at the end shows that the timestamp
// comes from a repaired one.
TEST_F(DecodeParts, RepairsDamagedStartAndStopLines) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    for (int p = 1; p <= 3; ++p) {
        edit(part_name(p), [](Lines &l) {
            garble(l[0], 20);              // inside the short name
            l[l.size() - 1].erase(30, 1);  // inside the timestamp of every stop line
        });
    }
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    EXPECT_EQ(file_mtime("MyData.bin"), time_sent);
}

TEST_F(DecodeParts, LostLineInMiddlePartIsZeroFilledMarkedAndReported) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p02", [](Lines &l) { l.erase(l.begin() + data_index(2, 3)); });

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    const int g = 13;  // part 2, line 3
    const std::string meta = read_file("mydata.kmf");
    // Guards the substr calls below, which throw when they start beyond the end of the string.
    ASSERT_GT(meta.size(), SERIES_SIZE);
    std::string expected = content;
    expected.replace(g * 62, 62, zeros(62));
    EXPECT_EQ(meta.substr(0, SERIES_SIZE), expected);
    EXPECT_EQ(meta.substr(SERIES_SIZE, 12), "KAVRO-index\n");

    EXPECT_TRUE(line_is_missing(*run_index_info, g));
    EXPECT_EQ(run_index_info->missing_count, 1);
    auto block = stored_block("mydata.kmf");
    EXPECT_STREQ(block->name, "mydata.bin");
    EXPECT_STREQ(block->long_name, "MyData.bin");
    EXPECT_EQ(block->length, 1500);
    EXPECT_EQ(block->lines_per_part, 10);
    EXPECT_EQ(block->timestamp, pack_file_time(time_sent));
    EXPECT_EQ(block->missing_count, 1);
    EXPECT_TRUE(line_is_missing(*block, g));
    EXPECT_FALSE(line_is_missing(*block, g - 1));
    EXPECT_FALSE(line_is_missing(*block, g + 1));

    const std::string report = read_file("mydata.err");
    // rfind with position 0 can match only at the start, so the report must begin with this line.
    EXPECT_EQ(report.rfind(" go_text. MYDATA.ERR\r\n", 0), 0u) << report;
    // The report names the part first and then the line by its number within that part, 003, not
    // by its number 13 in the file.
    EXPECT_NE(report.find("\r\n02\r\n003 FFF\r\n"), npos) << report;
    EXPECT_TRUE(said("\nDecoding of 'MyData.bin' not successful.\n"
                     "\n1 line corrupted, 0 lines rebuilt.\n"));
    // One lost line out of 25 is below the limit for the warning.
    EXPECT_FALSE(said("WARNING"));
    EXPECT_FALSE(file_exists("MyData.bin"));
}

TEST_F(DecodeParts, LostLastLineWritesOnlyTheBytesItCarries) {
    for (size_t size : {size_t{1500}, size_t{1240}}) {
        SCOPED_TRACE(size);
        send("MyData.bin", size, 10);
        const int parts = size == 1500 ? 3 : 2;
        // The stop line is the last element, so end() - 2 is the last data line.
        edit(part_name(parts), [](Lines &l) { l.erase(l.end() - 2); });

        EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
        const std::string meta = read_file("mydata.kmf");
        // Rounds up to whole lines and takes the last index: 1500 bytes give 25 lines and index
        // 24, which carries 12 bytes; 1240 give index 19, which carries all 62.
        const size_t last_line = (size + 61) / 62 - 1;
        EXPECT_EQ(meta.substr(last_line * 62, size - last_line * 62), zeros(size - last_line * 62));
        // The index text starts directly after the last byte of the file. Zero-filling a whole
        // 62-byte slot for the 12-byte line would push it 50 bytes further.
        EXPECT_EQ(meta.substr(size, 12), "KAVRO-index\n");
        EXPECT_TRUE(line_is_missing(*run_index_info, static_cast<int32_t>(last_line)));
        for (const char *name : {"mydata.kmf", "mydata.err", "mydata.p01", "mydata.p02",
                                 "mydata.p03"})
            std::remove(name);
    }
}

// 600 bytes with 2 lines per part: five parts, the last holding 104 bytes.
TEST_F(DecodeParts, MissingPartWithoutSysopStopsWithNotFound) {
    send("MyData.bin", 600, 2);
    std::remove("mydata.p03");
    const std::string before = list_dir();

    EXPECT_EQ(decode_parts("mydata"), RESULT_CANT_OPEN);
    EXPECT_TRUE(said("\a\n'mydata.p03': Not found. Break.\n\nYou must have all parts to be able to "
                     "decode!\n              ===\nGet the missing files and try again.\n"));
    // The run stops without leaving a metafile or a temporary file, so it can be repeated once the
    // part is there.
    EXPECT_EQ(list_dir(), before);
}

TEST_F(DecodeParts, MissingPartsWithSysopAreMarkedAndDecodingGoesOn) {
    const std::string content = send("MyData.bin", 600, 2);
    std::remove("mydata.p03");
    std::remove("mydata.p05");
    run_settings.sysop = 1;

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    std::string expected = content;
    expected.replace(4 * 62, 124, zeros(124));
    expected.replace(8 * 62, 104, zeros(104));
    const std::string meta = read_file("mydata.kmf");
    EXPECT_EQ(meta.substr(0, 600), expected);
    EXPECT_EQ(meta.substr(600, 12), "KAVRO-index\n");
    EXPECT_EQ(run_index_info->missing_count, 4);
    for (int g : {4, 5, 8, 9}) EXPECT_TRUE(line_is_missing(*run_index_info, g)) << g;
    EXPECT_FALSE(line_is_missing(*run_index_info, 6));
    EXPECT_TRUE(said("\n4 lines corrupted, 0 lines rebuilt.\n"));
    EXPECT_FALSE(said("WARNING"));  // well above a tenth, but sysop runs are not warned
    // The decode itself changes this setting from 1 to 2, so the value a test sets does not
    // survive the run.
    EXPECT_EQ(run_settings.sysop, 2);
}

TEST_F(DecodeParts, SysopStartsAtFirstPartPresent) {
    const std::string content = send("MyData.bin", 600, 2);
    std::remove("mydata.p01");
    std::remove("mydata.p02");
    run_settings.sysop = 1;

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    const std::string meta = read_file("mydata.kmf");
    // The parts that are gone leave zeros at the front, 4 lines or 248 bytes, and the rest keeps
    // its place in the file.
    EXPECT_EQ(meta.substr(0, 600), zeros(4 * 62) + content.substr(4 * 62));
    EXPECT_EQ(run_index_info->missing_count, 4);
    for (int g = 0; g < 4; ++g) EXPECT_TRUE(line_is_missing(*run_index_info, g)) << g;
    // The extended-filename line travels only in part 1. Without it the short name stands in for
    // the long one, in the index info and in the messages.
    EXPECT_STREQ(run_index_info->long_name, "mydata.bin");
    EXPECT_TRUE(said("\nDecoding of 'mydata.bin' not successful.\n"));
}

TEST_F(DecodeParts, SysopStartsAtGivenPartAndRefusesNumbersOutsideTheSeries) {
    send("MyData.bin", 600, 2);
    const std::string p01 = read_file("mydata.p01");
    // Both files exist and hold a valid part 1, so only the number in the extension can be the
    // reason for refusing them: 1ff is 511, above 255, and 00 is below the first part.
    write_file("mydata.p1ff", p01);
    write_file("mydata.p00", p01);
    run_settings.sysop = 1;
    for (const char *name : {"mydata.p1ff", "mydata.p00"}) {
        run.clear_messages();
        EXPECT_EQ(decode_parts(name), RESULT_CANT_OPEN) << name;
        EXPECT_EQ(run.messages(), std::string("\a\n'") + name + "': Can't open. Break.\n");
        EXPECT_FALSE(file_exists("mydata.kmf"));
    }
    EXPECT_EQ(decode_parts("mydata.p04"), RESULT_INCOMPLETE);
    EXPECT_EQ(run_index_info->missing_count, 6);  // the first three parts
}

TEST_F(DecodeParts, WaitingMetafileIsLeftAlone) {
    send("MyData.bin", SERIES_SIZE, 10);
    write_file("mydata.kmf", "earlier run");
    const std::string before = list_dir();

    // An existing metafile stops the run before the first message, and its content stays as it
    // was. Tests that decode incompletely more than once must therefore remove it in between.
    EXPECT_EQ(decode_parts("mydata"), RESULT_METAFILE_EXISTS);
    EXPECT_EQ(run.messages(), "");
    EXPECT_EQ(list_dir(), before);
    EXPECT_EQ(read_file("mydata.kmf"), "earlier run");
}

TEST_F(DecodeParts, StartLineOutsideTheFormatIsCorrupted) {
    // 100 bytes, 2 lines per part: one part of two lines.
    const char *valid = "001 of 001 MYDATA.BIN 100 0080 002";
    // The checks of these lines are right, so each is refused for its values. The length is
    // decimal and the last field hexadecimal: 200 is 512 lines and 201 is 513. The largest length
    // is 255 * 512 * 62 = 8094720 bytes. A count of 002 contradicts 100 bytes, as both of their
    // lines fit into the first part.
    const char *corrupted[] = {
        "001 of 001 MYDATA.BIN 0000100 0080 000",       // no lines per part
        "001 of 001 MYDATA.BIN 0000000 0080 002",       // no length
        "000 of 001 MYDATA.BIN 0000100 0080 002",       // part 0
        "002 of 001 MYDATA.BIN 0000100 0080 002",       // part beyond the series
        "001 of 001 MYDATA.BIN 0000100 0080 201",       // 513 lines per part
        "001 of 001 MYDATA.BIN 0000100 0080 FFF",       // 4095 lines per part
        "001 of 001 MYDATA.BIN 8094721 0080 200",       // longer than 255 full parts
        "001 of 002 MYDATA.BIN 0000100 0080 002",       // second part would be empty
        "001 of 001 MYDATA.BIN 0000200 0080 001",       // one line cannot hold 200 bytes
        "001 of 001 ABCDEFGHIJKLM 100 0080 002",        // name longer than its field
        "001 of 001 .. 0000100 0080 002",               // no usable name
        "001 of 001 MYDATA.BIN 0000100 0080",           // fields missing
        "-01 of 001 MYDATA.BIN 0000100 0080 002",       // negative part
    };
    send("MyData.bin", 100, 2);
    const std::string original = read_file("mydata.kav");

    edit("mydata.kav", [&](Lines &l) { l[0] = start_line(valid); });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK) << "the test's own start lines must be valid";
    std::remove("MyData.bin");

    for (const char *fields : corrupted) {
        SCOPED_TRACE(fields);
        // The edit below replaces the start line in the file, so each round begins again from the
        // encoder's output.
        write_file("mydata.kav", original);
        edit("mydata.kav", [&](Lines &l) { l[0] = start_line(fields); });
        run.clear_messages();
        EXPECT_EQ(decode_parts("mydata"), RESULT_BAD_HEADER);
        EXPECT_TRUE(said("'mydata.kav': Header is corrupted. Can't continue.\n"));
        EXPECT_FALSE(file_exists("mydata.kmf"));
    }

    // A series of more than 255 parts is refused as such.
    write_file("mydata.kav", original);
    edit("mydata.kav", [&](Lines &l) { l[0] = start_line("001 of 256 MYDATA.BIN 0000100 0080 002"); });
    run.clear_messages();
    EXPECT_EQ(decode_parts("mydata"), RESULT_TOO_MANY_PARTS);
    EXPECT_TRUE(said("\a\nMore than 255 parts not allowed. Break.\n"));
    EXPECT_FALSE(file_exists("mydata.kmf"));

    // Two damaged characters: the check fails even after the repair
    // attempt, but the line the part must have is known from the part
    // itself (its extended-filename line, its lines), unless its last line
    // is lost too: then its length is not known.
    for (bool last_line_lost : {false, true}) {
        SCOPED_TRACE(last_line_lost ? "last line lost" : "every line there");
        // The first round restores this file; left in place, it would make the second round, which
        // must not produce it, look wrong.
        std::remove("MyData.bin");
        write_file("mydata.kav", original);
        edit("mydata.kav", [&](Lines &l) {
            garble(l[0], 20);
            garble(l[0], 40);
            if (last_line_lost) l.erase(l.begin() + 3);
        });
        EXPECT_EQ(decode_parts("mydata"), last_line_lost ? RESULT_BAD_HEADER : RESULT_OK);
        EXPECT_EQ(file_exists("MyData.bin"), !last_line_lost);
    }
}

TEST_F(DecodeParts, PartsThatDisagreeOrAreMisplacedStop) {
    send("MyData.bin", SERIES_SIZE, 10);
    const std::string p01 = read_file("mydata.p01");
    const std::string p02 = read_file("mydata.p02");
    const std::string p03 = read_file("mydata.p03");

    // Part 3 under the name of part 2 is a valid part in the wrong place, which has its own
    // result, apart from a file with no start line at all.
    write_file("mydata.p02", p03);
    EXPECT_EQ(decode_parts("mydata"), RESULT_WRONG_PART);
    EXPECT_TRUE(said("\a'mydata.p02': File does not contain part 002. Break.\n"));
    EXPECT_FALSE(file_exists("mydata.kmf"));

    run.clear_messages();
    write_file("mydata.p02", "Subject: a mail without parts\r\n\r\n");
    EXPECT_EQ(decode_parts("mydata"), RESULT_NO_START_LINE);
    EXPECT_EQ(run.messages(), "\n-----------\nDecoding...\n-----------\n\n"
                              "\a'mydata.p02': KAVRO-startline not found. Break.\n");
    EXPECT_FALSE(file_exists("mydata.kmf"));

    // Part 2 of a longer file under the same name.
    send("MyData.bin", 1600, 10);
    write_file("mydata.p01", p01);
    write_file("mydata.p03", p03);
    run.clear_messages();
    EXPECT_EQ(decode_parts("mydata"), RESULT_BAD_HEADER);
    EXPECT_TRUE(said("'mydata.p02': Header is corrupted. Can't continue.\n"));
    EXPECT_FALSE(file_exists("mydata.kmf"));

    // Nothing left over from the three failed runs stands in the way once the right part is back.
    write_file("mydata.p02", p02);
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
}

TEST_F(DecodeParts, StartLineThroughSevenBitChannelIsRefused) {
    send("MyData.bin", SERIES_SIZE, 10);
    std::string text = read_file("mydata.p01");
    // Clearing the top bit turns the marker bytes B0 B1 B2 into the characters 0, 1 and 2. The
    // start line has to be recognized in that form for the decoder to name the cause instead of
    // reporting that no start line was found.
    for (char &c : text) c = static_cast<char>(c & 0x7F);
    write_file("mydata.p01", text);

    EXPECT_EQ(decode_parts("mydata"), RESULT_BIT8_STRIPPED);
    EXPECT_TRUE(said("\a\n'mydata.p01':\nBit 8 has been stripped! Can't decode.\nPlease check all "
                     "settings of your terminal and tnc regarding 8 bit transfer.\nYou will have "
                     "to re-read 'mydata.p01' from the mailbox\nafter having corrected the "
                     "settings.\n"));
    EXPECT_FALSE(file_exists("mydata.kmf"));
}

TEST_F(DecodeParts, CorruptedExtendedFilenameFallsBackToShortName) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    // One garbled character is repaired like in any other line.
    edit("mydata.p01", [](Lines &l) { garble(l[1], 3); });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_FALSE(said("Extended Filename corrupted"));
    EXPECT_EQ(read_file("MyData.bin"), content);
    std::remove("MyData.bin");

    // Two are beyond repair.
    edit("mydata.p01", [](Lines &l) {
        garble(l[1], 3);
        garble(l[1], 5);
    });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_TRUE(said("\nExtended Filename corrupted. Using filename from header.\n"));
    EXPECT_EQ(read_file("mydata.bin"), content);
    // Where the file system ignores letter case, both spellings open the same file. Only the name
    // held in the directory shows whether the short or the long one was used.
    EXPECT_TRUE(directory_holds("mydata.bin")) << list_dir();
    EXPECT_FALSE(directory_holds("MyData.bin")) << list_dir();
}

TEST_F(DecodeParts, RepeatedLineIsWrittenOnceAndEarlierLineIgnored) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p01", [](Lines &l) {
        l.insert(l.begin() + data_index(1, 4), l[data_index(1, 4)]);
    });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    std::remove("MyData.bin");

    // Line 2 arrives after line 5: it is ignored and its slot stays filled.
    edit("mydata.p01", [](Lines &l) {
        l.erase(l.begin() + data_index(1, 4));
        const std::string line2 = l[data_index(1, 2)];
        l.erase(l.begin() + data_index(1, 2));
        l.insert(l.begin() + data_index(1, 5), line2);
    });
    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    EXPECT_EQ(run_index_info->missing_count, 1);
    EXPECT_TRUE(line_is_missing(*run_index_info, 2));
    std::string expected = content;
    expected.replace(2 * 62, 62, zeros(62));
    EXPECT_EQ(read_file("mydata.kmf").substr(0, SERIES_SIZE), expected);
}

TEST_F(DecodeParts, PartWithoutStopLineEndsAtItsEnd) {
    send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p01", [](Lines &l) { l.resize(l.size() - 3); });  // stop line and lines 8, 9
    edit("mydata.p02", [](Lines &l) { l.pop_back(); });            // stop line only

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    // Only the two data lines cut from part 1 are missing. Part 2 has lost nothing but its stop
    // line, and that alone costs no data.
    EXPECT_EQ(run_index_info->missing_count, 2);
    EXPECT_TRUE(line_is_missing(*run_index_info, 8));
    EXPECT_TRUE(line_is_missing(*run_index_info, 9));
    EXPECT_EQ(run_index_info->timestamp, pack_file_time(time_sent));  // from part 3
}

TEST_F(DecodeParts, WarnsWhenMoreThanATenthOfTheLinesIsMissing) {
    // 1500 bytes: the warning needs more than 1500 / 620 = 2 missing lines.
    for (int dropped : {2, 3}) {
        SCOPED_TRACE(dropped);
        send("MyData.bin", SERIES_SIZE, 10);
        edit("mydata.p02", [&](Lines &l) {
            // The range excludes its end, so exactly dropped lines go: 11 and 12 in the first
            // round, 13 as well in the second.
            l.erase(l.begin() + data_index(2, 1), l.begin() + data_index(2, 1 + dropped));
        });
        EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
        // Comparing with a bool tests both sides of the limit: two missing lines must stay without
        // the warning and three must bring it.
        EXPECT_EQ(said("\nWARNING:\n========\nMore than 10% of all lines are corrupted! Are you "
                       "sure, your communications\nprogramm is set correctly to handle KAVRO "
                       "files (character conversion ect..)?\nMaybe you didn't get parts of the "
                       "files because of link failures?\nOf course, the cause may lie with the "
                       "originating source...\n\n"),
                  dropped == 3);
        // A metafile left here would end the next round with RESULT_METAFILE_EXISTS.
        std::remove("mydata.kmf");
        std::remove("mydata.err");
    }
}

TEST_F(DecodeParts, PartFilesAreFoundWhateverTheirLetterCase) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    // Three ways to differ are tried in turn: the extension typed by the user, the name of a
    // single part on disk, and the base name together with several parts.
    EXPECT_EQ(decode_parts("mydata.P01"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    std::remove("MyData.bin");

    std::rename("mydata.p02", "MYDATA.P02");
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    std::remove("MyData.bin");

    std::rename("mydata.p01", "MYDATA.P01");
    std::rename("mydata.p03", "MyData.P03");
    EXPECT_EQ(decode_parts("MyData"), RESULT_OK);
    EXPECT_EQ(read_file("MyData.bin"), content);
    EXPECT_FALSE(file_exists("MyData.kmf"));  // the metafile is named in lower case
}

TEST_F(DecodeParts, NothingToDecodeOrNowhereToWrite) {
    EXPECT_EQ(decode_parts("nothing"), RESULT_CANT_OPEN);
    // A bare name may mean a single file or a series, so the message gives both names that were
    // tried; a name with an extension is tried only as it stands.
    EXPECT_EQ(run.messages(), "\a\n'nothing.kav or nothing.p01': Can't open. Break.\n");

    run.clear_messages();
    EXPECT_EQ(decode_parts("nothing.p01"), RESULT_CANT_OPEN);
    EXPECT_EQ(run.messages(), "\a\n'nothing.p01': Can't open. Break.\n");

    send("MyData.bin", SERIES_SIZE, 10);
    // The directory is put directly before the file name, so it has to end in a separator. It is
    // not created when it does not exist.
    run_settings.output_dir = "no_such_dir/";
    EXPECT_EQ(decode_parts("mydata"), RESULT_CANT_OPEN);
    // The metafile is first opened under a .tmp name, and that is the name the message shows.
    EXPECT_TRUE(said("\a\n'no_such_dir/mydata.kmf.tmp': Can't open. Break.\n"));
}

TEST_F(DecodeParts, OutputDirectoryReceivesEveryGeneratedFile) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    make_dir("out");
    run_settings.output_dir = "out/";
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("out/MyData.bin"), content);
    EXPECT_EQ(list_dir("out"), "MyData.bin");

    edit("mydata.p03", [](Lines &l) { l.erase(l.begin() + 2); });
    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    EXPECT_EQ(list_dir("out"), "MyData.bin mydata.err mydata.kmf");
}

// Received names keep what follows the last separator of this platform:
// only "/" on POSIX, where "\\" and ":" are ordinary characters; "/", "\\"
// and ":" on Windows.
const bool WINDOWS_NAMES = is_name_separator('\\');

TEST_F(DecodeParts, HostileNamesInStartLineLandAsPlainNames) {
    // The token takes the place of the short name in the start line. Directories in front of the
    // last separator are dropped and the rest is put into lower case.
    struct Case {
        const char *token;
        const char *posix, *windows;
    } cases[] = {
        {"../X", "x", "x"},
        {"/TMP/Z", "z", "z"},
        {"A\\B", "a\\b", "b"},
        {"C:EVIL", "c:evil", "evil"},
        {"..\\..\\Y.Z", "..\\..\\y.z", "y.z"},
    };
    const std::string content = send("MyData.bin", 100, 2);
    const std::string original = read_file("mydata.kav");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token);
        const char *output = WINDOWS_NAMES ? c.windows : c.posix;
        write_file("mydata.kav", original);
        // No extended-filename line: the short name names the output.
        edit("mydata.kav", [&](Lines &l) {
            l[0] = start_line(std::string("001 of 001 ") + c.token + " 100 0080 002",
                              "\xB0\xB1\xB2-");
            l.erase(l.begin() + 1);
        });
        EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
        EXPECT_EQ(read_file(output), content);
        // The whole directory is compared, so a file written here under another name would be
        // noticed as well.
        EXPECT_EQ(list_dir(), listing({output, "mydata.kav"}));
        std::remove(output);
    }
}

TEST_F(DecodeParts, HostileExtendedNamesLandAsPlainNames) {
    // received and the output name are separate things: the index info keeps the name as it
    // arrived, even where it cannot be used and the file is written under the short name. An empty
    // long name is the exception, since there the short name takes its place in both.
    struct Case {
        const char *long_name;
        const char *received;  // what the index info keeps for the report
        const char *posix, *windows;
    } cases[] = {
        {"../../etc/x", "..", "mydata.bin", "mydata.bin"},  // the name ends at its first slash
        {"a/b", "a", "a", "a"},
        {"..", "..", "mydata.bin", "mydata.bin"},
        {".", ".", "mydata.bin", "mydata.bin"},
        {"", "mydata.bin", "mydata.bin", "mydata.bin"},
        {"c:evil", "c:evil", "c:evil", "evil"},
        {"sub\\dir\\y.txt", "sub\\dir\\y.txt", "sub\\dir\\y.txt", "y.txt"},
        {"notes 10:30.zip", "notes 10:30.zip", "notes 10:30.zip", "30.zip"},
        {"kavro.fls", "kavro.fls", "mydata.bin", "mydata.bin"},  // deleted by the automatic mode
        {"KAVRO.OUT", "KAVRO.OUT", "mydata.bin", "mydata.bin"},  // the message file
        {"mydata.p02", "mydata.p02", "mydata.bin", "mydata.bin"},  // a part this run reads
    };
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    const std::string original = read_file("mydata.p01");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.long_name);
        const char *output = WINDOWS_NAMES ? c.windows : c.posix;
        write_file("mydata.p01", original);
        edit("mydata.p01", [&](Lines &l) { l[1] = extended_name_line(c.long_name); });
        run.clear_messages();
        // Each round stands for a run of its own, so the list of input files starts out empty, as
        // in send().
        run_settings.inputs.clear();
        EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
        EXPECT_FALSE(said("Extended Filename corrupted"));
        EXPECT_EQ(read_file(output), content);
        EXPECT_EQ(list_dir(), listing({output, "mydata.p01", "mydata.p02", "mydata.p03"}));
        EXPECT_STREQ(run_index_info->long_name, c.received);
        std::remove(output);
    }
}

TEST_F(DecodeParts, LongNameOfTheMetafileGivesWayToTheShortName) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    const std::string original = read_file("mydata.p01");
    // The data is collected in mydata.kmf, so the restored file cannot take that name beside it.
    // The upper-case spelling counts as the same name, on file systems that tell the two apart as
    // well.
    for (const char *long_name : {"mydata.kmf", "MYDATA.KMF"}) {
        SCOPED_TRACE(long_name);
        write_file("mydata.p01", original);
        edit("mydata.p01", [&](Lines &l) { l[1] = extended_name_line(long_name); });
        run.clear_messages();
        EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
        EXPECT_EQ(read_file("mydata.bin"), content);
        EXPECT_EQ(list_dir(), "mydata.bin mydata.p01 mydata.p02 mydata.p03");
        EXPECT_TRUE(said("\nDecoding successful! 'mydata.bin', 1500 bytes.\n"));
        std::remove("mydata.bin");
    }
}

TEST_F(DecodeParts, OriginalNamedLikeItsMetafileIsCompletedInPlace) {
    // Here the short name is mydata.kmf too, so there is no other name to fall back to and the
    // metafile itself becomes the restored file. Its content must then equal the original exactly,
    // with no index block left behind the 1500 bytes.
    const std::string content = send("MyData.kmf", SERIES_SIZE, 10);
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("mydata.kmf"), content);
    EXPECT_EQ(file_mtime("mydata.kmf"), time_sent);
    EXPECT_TRUE(said("\nDecoding successful! 'mydata.kmf', 1500 bytes.\n"));
}

TEST_F(DecodeParts, NameHeldByADirectoryGivesWayToTheShortName) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    make_dir("evil");
    edit("mydata.p01", [&](Lines &l) { l[1] = extended_name_line("evil"); });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(read_file("mydata.bin"), content);
    // The file must not be placed inside the directory that holds its name either.
    EXPECT_EQ(list_dir("evil"), "");
}

TEST_F(DecodeParts, KillDeletesWhatTheRestoredFileNoLongerNeeds) {
    const std::string content = send("MyData.bin", SERIES_SIZE, 10);
    // A report and a correction file from earlier runs count as obsolete along with the parts,
    // once the file is restored.
    write_file("mydata.err", "old report");
    write_file("mydata.cor", "old correction");
    run_settings.kill_obsolete = 1;

    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(list_dir(), "MyData.bin");
    EXPECT_EQ(read_file("MyData.bin"), content);
    EXPECT_TRUE(said("\nObsolete files deleted!\n\n"));

    // A long name among the deleted files falls back to the short name.
    std::remove("MyData.bin");
    // The run above deleted the parts, so they are made anew; the same size and seed give the same
    // content, which the last comparison relies on. kill_obsolete is still set.
    send("MyData.bin", SERIES_SIZE, 10);
    // The long name is that of a part which this run deletes at the end, so a file restored under
    // it would be lost.
    edit("mydata.p01", [](Lines &l) { l[1] = extended_name_line("mydata.p01"); });
    EXPECT_EQ(decode_parts("mydata"), RESULT_OK);
    EXPECT_EQ(list_dir(), "mydata.bin");
    EXPECT_EQ(read_file("mydata.bin"), content);
}

TEST_F(DecodeParts, KillAfterIncompleteDecodeDeletesOnlyTheParts) {
    send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p02", [](Lines &l) { l.erase(l.begin() + 3); });
    run_settings.kill_obsolete = 1;

    EXPECT_EQ(decode_parts("mydata"), RESULT_INCOMPLETE);
    // The parts go, as what they held is now in the metafile. The metafile and the report stay,
    // since the file is not complete yet.
    EXPECT_EQ(list_dir(), "mydata.err mydata.kmf");
}

TEST_F(DecodeParts, ReportThatCannotBeWrittenKeepsThePartsAndFails) {
    send("MyData.bin", SERIES_SIZE, 10);
    edit("mydata.p02", [](Lines &l) { l.erase(l.begin() + 3); });
    make_dir("mydata.err");  // nothing can create the report under this name
    run_settings.kill_obsolete = 1;

    // The failed report decides the result: RESULT_CANT_OPEN is returned, not RESULT_INCOMPLETE,
    // although a line is missing too.
    EXPECT_EQ(decode_parts("mydata"), RESULT_CANT_OPEN);
    EXPECT_TRUE(said("\a\n'mydata.err': Can't open. Break.\n"));
    // The parts survive although kill_obsolete is set, and the metafile is kept as well, so
    // nothing received is lost with the report.
    EXPECT_EQ(list_dir(), "mydata.err mydata.kmf mydata.p01 mydata.p02 mydata.p03");
}

}  // namespace
