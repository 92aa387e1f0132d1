/*
 * Runs apply_corrections on small generated files and checks its result code, the restored bytes,
 * the files left behind and the messages. The helpers build both sides of a run from one Original:
 * make_metafile writes its bytes with some lines zeroed and marks them in the index info block,
 * while write_correction and part_file supply lines to fill the holes. The call finds the metafile
 * by the base name of its input, so data.cor works on data.kmf. Afterwards missing_lines reads the
 * block back to show which lines are still open. Global lines are 62 bytes each and count from 0;
 * parts count from 1.
 */
#include "recovery/apply_corrections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/platform.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

// The original file a metafile stands for.
struct Original {
    std::string data;
    int lpp = 10;
    std::string name = "data.bin";
    // The name the restored file normally gets; several tests below make it unusable so that name
    // has to serve instead.
    std::string long_name = "Data File.bin";
    uint32_t timestamp = 0;
};

// The same length and seed are meant to describe the same file, so a test that needs a different
// original of equal length passes another seed to random_bytes.
Original make_original(size_t length, int lpp = 10, unsigned seed = 7) {
    Original o;
    o.data = random_bytes(length, seed);
    o.lpp = lpp;
    o.timestamp = pack_file_time(1262349000);  // an even number of seconds
    return o;
}

// Rounds up, so a partly filled last line counts: 2000 bytes give (2000 + 61) / 62 = 33 lines, the
// last holding 2000 - 32 * 62 = 16 bytes.
int total_lines(const Original &o) {
    return static_cast<int>((o.data.size() + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES);
}

// Writes a metafile: the original with the given lines zeroed, followed by
// its index info block.
void make_metafile(const std::string &path, const Original &o, const std::set<int> &missing) {
    // Allocated on the heap and value-initialized, so the fields not set below start out as zero
    // and no line is marked yet.
    std::unique_ptr<IndexInfo> info(new IndexInfo());
    snprintf(info->name, sizeof info->name, "%s", o.name.c_str());
    snprintf(info->long_name, sizeof info->long_name, "%s", o.long_name.c_str());
    info->length = static_cast<int32_t>(o.data.size());
    info->timestamp = o.timestamp;
    info->lines_per_part = o.lpp;
    std::string bytes = o.data;
    for (int g : missing) {
        set_line_missing(*info, g);
        for (size_t i = g * 62u; i < bytes.size() && i < g * 62u + 62; i++) bytes[i] = '\0';
    }
    // The count has to agree with the marks set above; it is stored beside them, not derived from
    // them when the block is read.
    info->missing_count = static_cast<int32_t>(missing.size());
    FILE *f = fopen(path.c_str(), "w+b");
    // A failed ASSERT returns from this helper but not from the calling test, which then goes on
    // without a metafile.
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    write_index_info(f, *info, INDEX_STORE);
    fclose(f);
}

// Gives null both when the file cannot be opened and when its index info cannot be read, so
// callers have to test the pointer.
std::unique_ptr<IndexInfo> read_metafile(const std::string &path) {
    std::unique_ptr<IndexInfo> info(new IndexInfo());
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    int rc = read_index_info(f, *info);
    fclose(f);
    if (rc != 0) return nullptr;
    return info;
}

std::set<int> missing_lines(const std::string &metafile) {
    std::set<int> out;
    auto info = read_metafile(metafile);
    // Line -1 cannot occur in a real set, so an unreadable or deleted metafile never passes for
    // one with nothing missing.
    if (!info) return {-1};
    // Goes through the whole range of the block and not just the lines of the original, so a stray
    // mark past the end of the file shows up as well.
    for (int g = 0; g < MAX_GLOBAL_LINES; g++)
        if (line_is_missing(*info, g)) out.insert(g);
    return out;
}

// The data line for global line g of the original, carrying line_number
// (default: its number within a part of o.lpp lines).
std::string data_line(const Original &o, int g, int line_number = -1, int lpp = 0) {
    uint8_t block[LINE_DATA_BYTES] = {};
    for (int i = 0; i < LINE_DATA_BYTES; i++) {
        size_t at = static_cast<size_t>(g) * 62 + i;
        if (at < o.data.size()) block[i] = static_cast<uint8_t>(o.data[at]);
    }
    char line[LINE_BUFFER_SIZE + 1] = {};
    if (lpp == 0) lpp = o.lpp;
    // A negative line_number selects the number within the part: g = 14 with 10 lines per part
    // gives 4. Tests pass an explicit number to make a data line contradict the line-number line
    // above it.
    encode_data_line(block, line_number < 0 ? g % lpp : line_number, line);
    return std::string(line, LINE_LENGTH);
}

// Line counts, part numbers and file numbers are hexadecimal in these files, so 10 lines per part
// are written as 00A.
std::string hex(const char *format, long value) {
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

// For the default original of 2000 bytes the header reads "KAVRO correction: DATA.BIN 2000 00A"
// followed by the timestamp in brackets. The length is decimal, the other two numbers are
// hexadecimal.
std::string correction_header(const Original &o) {
    std::string upper = o.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return "KAVRO correction: " + upper + " " + std::to_string(o.data.size()) + " " +
           hex("%03lX", o.lpp) + " [" + hex("%lX", o.timestamp) + "]";
}

// Records for the given global lines: part lines whenever the part changes,
// then a line-number line and the data line.
std::vector<std::string> records(const Original &o, const std::vector<int> &lines) {
    std::vector<std::string> out;
    // No part has number 0, so the first record always gets a part line in front of it.
    int part = 0;
    for (int g : lines) {
        if (g / o.lpp + 1 != part) {
            part = g / o.lpp + 1;
            out.push_back(hex(" P%02X:", part));
        }
        out.push_back(hex(" L%03lX:", g % o.lpp));
        out.push_back(data_line(o, g));
    }
    return out;
}

// A correction file with CR LF line ends; stamped unless stamp is false.
void write_correction(const std::string &path, const std::string &header,
                      const std::vector<std::string> &body, bool stamp = true) {
    std::string text = " go_text. DATA.COR\r\n" + header + "\r\n";
    for (const std::string &l : body) text += l + "\r\n";
    // These closing lines end the records; without stamping, the eight underscores stay as they
    // are.
    text += " P00:\r\n________\r\n stop_text.\r\n";
    write_file(path, text);
    if (stamp) {
        // The stamp is made last, over the finished text. Damage that a test put into body is
        // therefore covered by a valid stamp, while changes made to the file afterwards are not.
        ASSERT_EQ(crc_stamp(path.c_str(), "KAVRO correction:", " P00:\n", STAMP_WRITE), 0);
    }
}

// An empty list gives a stamped file with a header and no records, useful where a file merely has
// to exist and be accepted.
void write_correction_for(const std::string &path, const Original &o, const std::vector<int> &g) {
    write_correction(path, correction_header(o), records(o, g));
}

// A part file of the original split into parts of lpp lines, without the
// lines in drop.
std::string part_file(const Original &o, int part, int lpp, const std::set<int> &drop = {},
                      const std::string &long_name = "", bool with_stop = true,
                      const std::string &short_upper = "DATA.BIN") {
    // The split follows lpp and may differ from o.lpp. The 33 lines of 2000 bytes make (33 + 9) /
    // 10 = 4 parts of ten, or (33 + 6) / 7 = 5 parts of seven.
    const int lines = total_lines(o);
    const int parts = (lines + lpp - 1) / lpp;
    const int first = (part - 1) * lpp;
    const int in_part = part == parts ? lines - first : lpp;
    char line[LINE_BUFFER_SIZE + 1] = {};
    std::string text = "Some mail header text\r\n";
    format_start_line(line, part, parts, short_upper.c_str(), static_cast<int32_t>(o.data.size()),
                      in_part, lpp);
    text += std::string(line, LINE_LENGTH) + "\r\n";
    // The extended name line appears in part 1 alone, so later parts cannot change the long name.
    if (part == 1) {
        format_extended_name_line(line, (long_name.empty() ? o.long_name : long_name).c_str());
        text += std::string(line, LINE_LENGTH) + "\r\n";
    }
    for (int n = 0; n < in_part; n++)
        if (!drop.count(n)) text += data_line(o, first + n, n, lpp) + "\r\n";
    if (with_stop) {
        // The timestamp travels in the stop line, so a part built with with_stop false has none to
        // compare.
        format_stop_line(line, "DATA", part, parts, o.timestamp);
        text += std::string(line, LINE_LENGTH) + "\r\n";
    }
    return text;
}

// A start line with the given fields and a valid header check.
std::string raw_start_line(const std::string &fields) {
    std::string text = " go_KV. " + fields + " (KAVRO v2.2) \xB0\xB1\xB2*";
    // The extra 40 bytes leave room for fields that are longer than a regular start line allows.
    char line[LINE_BUFFER_SIZE + 40] = {};
    snprintf(line, sizeof line, "%s ", text.c_str());
    // The check is made after the fields are in place, so even impossible fields come with a
    // matching check and the reader has to judge the values themselves.
    header_check(line, true);
    return line;
}

class ApplyCorrections : public ::testing::Test {
protected:
    // Declared before run, so it is built first and torn down last; the tests use relative names
    // inside it.
    ScratchDir dir;
    // Messages pile up over several calls until clear_messages, so a test that asks what one
    // particular call printed, or did not print, clears them before it.
    TestRun run;
};

// Opens the output of a pass run alone or as the first of two; a continued pass leaves it out.
const char *const BANNER = "\n-------------\nCorrecting...\n-------------\n\n";

TEST_F(ApplyCorrections, NothingMissingCompletesAtOnce) {
    Original o = make_original(1000);
    make_metafile("data.kmf", o, {});
    // With no line marked, no part file is wanted and none is read. That is why the notice about
    // files not found comes first and success still follows.
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
    // The expected time goes through unpack_file_time, so the comparison is with what the stored
    // stamp can express and not with the seconds first given.
    EXPECT_EQ(file_mtime("Data File.bin"), static_cast<long long>(unpack_file_time(o.timestamp)));
    EXPECT_FALSE(file_exists("data.kmf"));
    std::string m = run.messages();
    size_t none = m.find("None of the required files have been found.\n");
    size_t done = m.find("\nCorrection successful! 'Data File.bin', 1000 bytes.\n");
    ASSERT_NE(none, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(none, done);
    EXPECT_EQ(m.find(BANNER), 0u);
}

TEST_F(ApplyCorrections, CorrectionFilesRestoreTheOriginal) {
    Original o = make_original(2000);  // 33 lines, the last with 16 bytes
    make_metafile("data.kmf", o, {0, 5, 6, 17, 32});
    write_correction_for("data.cor", o, {0, 5, 6});
    write_correction_for("data.c01", o, {17, 32});
    // Naming data.cor also brings in data.c01. The first file fills three of the five lines, the
    // second the other two, which the progress messages show as 2 and then 0 left.
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
    EXPECT_EQ(file_mtime("Data File.bin"), static_cast<long long>(unpack_file_time(o.timestamp)));
    EXPECT_TRUE(contains(run.messages(), "Processing 'data.cor'. Missing lines left: 2      \r"));
    EXPECT_TRUE(contains(run.messages(), "Processing 'data.c01'. Missing lines left: 0      \r"));
}

TEST_F(ApplyCorrections, LastLineCarriesOnlyTheRestOfTheFile) {
    // 575 bytes make ten lines, the last with 17 bytes; 558 bytes make exactly nine full ones.
    // Writing a full 62 bytes for the short line would leave zeros at the end of the restored
    // file.
    for (size_t length : {size_t{62 * 9 + 17}, size_t{62 * 9}}) {
        ScratchDir inner;
        Original o = make_original(length);
        const int last = total_lines(o) - 1;
        make_metafile("data.kmf", o, {last});
        write_correction_for("data.cor", o, {last});
        EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
        EXPECT_TRUE(read_file("Data File.bin") == o.data) << length;
    }
}

TEST_F(ApplyCorrections, NumberedSearchPassesNineMissingNumbersAndStopsAtTen) {
    struct Case {
        int gap;
        bool read;
    };
    for (Case c : {Case{9, true}, Case{10, false}}) {
        ScratchDir inner;
        Original o = make_original(2000);
        make_metafile("data.kmf", o, {1, 2, 3});
        write_correction_for("data.cor", o, {1});
        // The number is gap + 1, so for 9 the file is data.c0a with 01 to 09 absent, and for 10 it
        // is data.c0b with 01 to 0a absent.
        write_correction_for("data" + hex(".c%02lx", c.gap + 1), o, {2});
        EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE),
                  RESULT_STILL_MISSING);
        std::set<int> expected = c.read ? std::set<int>{3} : std::set<int>{2, 3};
        EXPECT_EQ(missing_lines("data.kmf"), expected) << "gap " << c.gap;
    }
}

TEST_F(ApplyCorrections, NumberedSearchEndsWithCff) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {1, 2});
    // Files every nine numbers keep the search going up to the last number.
    for (int k = 9; k < 255; k += 9) write_correction_for("data" + hex(".c%02lx", k), o, {});
    write_correction_for("data.cor", o, {});
    write_correction_for("data.cff", o, {1});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{2});
}

TEST_F(ApplyCorrections, NumberedFileNamedAloneIsReadAlone) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {1, 2, 3});
    write_correction_for("data.cor", o, {1});
    write_correction_for("data.c05", o, {2});
    write_correction_for("data.c06", o, {3});
    EXPECT_EQ(apply_corrections("data.c05", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{1, 3}));
}

TEST_F(ApplyCorrections, WrongStampIsSkippedAndLaterFilesStillRead) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {1, 2});
    write_correction_for("data.cor", o, {1});
    std::string text = read_file("data.cor");
    // Inside the stamped region; a line-number line two digits off its
    // data line puts the pair in doubt.
    text.replace(text.find(" L001:"), 6, " L012:");
    write_file("data.cor", text);
    write_correction_for("data.c01", o, {2});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{1});
    EXPECT_TRUE(contains(run.messages(), "\a\n'data.cor' is corrupted.\n"));
}

TEST_F(ApplyCorrections, UnstampedFileIsUsedLineByLineOrWholeWithForce) {
    // Without a stamp the file counts as damaged: its lines pass their own
    // checks and its sections must place for sure. With -F it is used whole.
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {1, 2});
    write_correction("data.cor", correction_header(o), records(o, {1, 2}), false);
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(contains(run.messages(), "\a'data.cor' is damaged: its lines are used one by one.\n"));
    EXPECT_TRUE(read_file("Data File.bin") == o.data);

    // The first run completed its metafile, so the second needs a new one, in a directory without
    // the restored file.
    ScratchDir again;
    run_settings.force = true;
    make_metafile("data.kmf", o, {1, 2});
    write_correction("data.cor", correction_header(o), records(o, {1, 2}), false);
    // Without this the damage notice of the first run would still be there and the check for its
    // absence below would fail.
    run.clear_messages();
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_FALSE(contains(run.messages(), "is damaged"));
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
}

TEST_F(ApplyCorrections, LineInTwoFilesIsWrittenOnce) {
    Original o = make_original(2000);
    Original other = o;
    // Equal length and a header made from o let the second file pass as one for the same original.
    other.data = random_bytes(2000, 99);
    make_metafile("data.kmf", o, {4, 5});
    write_correction_for("data.cor", o, {4});
    // The second copy of line 4 carries other bytes but passes every check.
    write_correction("data.c01", correction_header(o),
                     {" P01:", " L004:", data_line(other, 4), " L005:", data_line(o, 5)});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
}

TEST_F(ApplyCorrections, RecordsThatCannotBePlacedArePassedOver) {
    Original o = make_original(2000, 8);  // 33 lines in parts of 8
    make_metafile("data.kmf", o, {2, 10, 12});
    struct Case {
        const char *what;
        std::vector<std::string> body;
    };
    const std::vector<Case> cases = {
        {"carried number names a line already present", {" P02:", " L002:", data_line(o, 10, 3)}},
        {"line before the first part line", {" L00A:", data_line(o, 2, 10)}},
        {"line number beyond the lines per part", {" P01:", " L00A:", data_line(o, 10, 10)}},
        {"part above 255", {" P100:", " L002:", data_line(o, 2, 2)}},
        {"carried number beyond the lines per part", {" P01:", " L002:", data_line(o, 2, 9)}},
        {"line past the end of the file", {" P05:", " L004:", data_line(o, 12, 4)}},
    };
    for (const Case &c : cases) {
        write_correction("data.cor", correction_header(o), c.body);
        EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE),
                  RESULT_STILL_MISSING)
            << c.what;
        // The metafile is made once and reused, because no case may change it; a line wrongly
        // written in one turn would show in the following ones too.
        EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{2, 10, 12})) << c.what;
    }
    auto info = read_metafile("data.kmf");
    ASSERT_TRUE(info);
    // The stored count is checked apart from the marks, since the two are separate fields that
    // have to agree.
    EXPECT_EQ(info->missing_count, 3);
}

TEST_F(ApplyCorrections, LostDataLineDoesNotShiftTheRecordsAfterIt) {
    Original o = make_original(2000);  // 33 lines in parts of 10
    make_metafile("data.kmf", o, {3, 4, 14, 24});
    // The data line of line 3 was lost on the way; the file carries no stamp.
    write_correction("data.cor", correction_header(o),
                     {" P01:", " L003:", " L004:", data_line(o, 4), " P02:", " L004:",
                      data_line(o, 14), " P03:", " L004:", data_line(o, 24)},
                     false);
    run_settings.force = true;
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{3}));
    const std::string meta = read_file("data.kmf");
    for (int g : {4, 14, 24}) EXPECT_EQ(meta.substr(g * 62u, 62), o.data.substr(g * 62u, 62)) << g;
}

// In order, the number is unreadable, two digits wrong, without its colon, and absent altogether.
// Under -F the data line decides even for L202 against a carried 4, a disagreement that leaves the
// line open in the wrong-stamp test above.
TEST_F(ApplyCorrections, DamagedLineNumberLineCostsNothing) {
    Original o = make_original(2000);  // 33 lines in parts of 10
    make_metafile("data.kmf", o, {3, 4, 14, 15});
    // The line-number lines have no checks of their own; the data lines
    // carry their numbers under theirs and go where those say (also where
    // the line-number line was lost, or names no line at all).
    write_correction("data.cor", correction_header(o),
                     {" P01:", " L0x3:", data_line(o, 3), " L202:", data_line(o, 4), " P02:", " L004",
                      data_line(o, 14), data_line(o, 15)},
                     false);
    run_settings.force = true;
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file(o.long_name) == o.data);
}

// The damage is done before the file is stamped, so the stamp fits and the checks within the data
// line alone have to notice it.
TEST_F(ApplyCorrections, DamagedLinesAreRebuiltWhenOneCharacterIsWrong) {
    Original o = make_original(2000);
    struct Case {
        const char *what;
        std::string (*damage)(std::string);
        bool written;
    };
    // The replacements switch to B where an A already stands, so the character really changes
    // whatever the random data holds.
    const std::vector<Case> cases = {
        {"replaced", [](std::string l) { l[20] = l[20] == 'A' ? 'B' : 'A'; return l; }, true},
        {"lost", [](std::string l) { return l.erase(33, 1); }, true},
        {"added", [](std::string l) { return l.insert(5, "x"); }, true},
        {"two replaced", [](std::string l) {
             l[3] = l[3] == 'A' ? 'B' : 'A';
             l[40] = l[40] == 'A' ? 'B' : 'A';
             return l;
         }, false},
    };
    for (const Case &c : cases) {
        ScratchDir inner;
        make_metafile("data.kmf", o, {7, 8});
        write_correction("data.cor", correction_header(o),
                         {" P01:", " L007:", c.damage(data_line(o, 7)), " L008:", data_line(o, 8)});
        ResultCode rc = apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE);
        if (c.written) {
            EXPECT_EQ(rc, RESULT_OK) << c.what;
            EXPECT_TRUE(read_file("Data File.bin") == o.data) << c.what;
        } else {
            EXPECT_EQ(rc, RESULT_STILL_MISSING) << c.what;
            EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{7}) << c.what;
        }
    }
}

TEST_F(ApplyCorrections, StillMissingRewritesBlockAndReport) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 20, 21});
    write_correction_for("data.cor", o, {20});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{3, 21}));
    std::string meta = read_file("data.kmf");
    EXPECT_TRUE(meta.substr(20 * 62, 62) == o.data.substr(20 * 62, 62));
    // A line that is still open keeps its zeros; just the filled one has changed in the data.
    EXPECT_TRUE(meta.substr(3 * 62, 62) == std::string(62, '\0'));
    std::string report = read_file("data.err");
    EXPECT_TRUE(contains(report, "KAVRO error report: DATA.BIN 00A /Data File.bin/ 2000\r\n"));
    EXPECT_TRUE(contains(report, "01\r\n003 FFF\r\n03\r\n001 FFF\r\n"));
    EXPECT_EQ(crc_stamp("data.err", "KAVRO error", "00\n", STAMP_TEST), 0);
    std::string m = run.messages();
    EXPECT_TRUE(contains(m, "\nCorrection of 'Data File.bin' not successful.\n"));
    EXPECT_TRUE(contains(m, "\n2 corrupted lines left.\n"));
}

TEST_F(ApplyCorrections, FollowedPassLeavesClosingMessagesToTheNextRun) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 20});
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_FOLLOWED), RESULT_STILL_MISSING);
    std::string m = run.messages();
    EXPECT_EQ(m.find(BANNER), 0u);
    // Cutting off the banner, which has line ends of its own, makes the check for "\n" below apply
    // to what follows it.
    m = m.substr(strlen(BANNER));
    EXPECT_FALSE(contains(m, "None of the required files have been found."));
    EXPECT_FALSE(contains(m, "not successful"));
    EXPECT_FALSE(contains(m, "corrupted line"));
    EXPECT_FALSE(contains(m, "\n")) << m;  // not even the blank line
    // The report and the index block are already up to date after the first pass; just the closing
    // messages wait.
    EXPECT_TRUE(file_exists("data.err"));
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{3, 20}));

    run.clear_messages();
    write_correction_for("data.cor", o, {3});
    // The second pass prints the closing count that the first held back, now for both together: 3
    // is filled, 20 remains, and the wording turns singular.
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_CONTINUED),
              RESULT_STILL_MISSING);
    m = run.messages();
    EXPECT_FALSE(contains(m, "Correcting..."));
    EXPECT_TRUE(contains(m, "\n1 corrupted line left.\n"));
}

TEST_F(ApplyCorrections, ScanModeWithoutPartFilesRewritesReport) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 20});
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_TRUE(contains(run.messages(), "None of the required files have been found.\n"));
    EXPECT_TRUE(contains(read_file("data.err"), "01\r\n003 FFF\r\n03\r\n000 FFF\r\n"));
}

TEST_F(ApplyCorrections, ScanModeFillsFromPartFilesOfMarkedParts) {
    Original o = make_original(2000);  // four parts of ten lines
    make_metafile("data.kmf", o, {3, 31});
    write_file("data.p01", part_file(o, 1, 10));
    // Not a valid part file, so opening it would cause a message naming it, which is checked for
    // below.
    write_file("data.p02", "this part is not read: none of its lines is missing");
    write_file("data.p04", part_file(o, 4, 10));
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
    std::string m = run.messages();
    EXPECT_FALSE(contains(m, "data.p02"));
    EXPECT_FALSE(contains(m, "None of the required files"));
}

TEST_F(ApplyCorrections, ScanModeKillDeletesReadPartsAndKeepsSkippedOnes) {
    Original o = make_original(2000);
    // One open line in each of the four parts, so every part file is wanted and each meets a
    // different fate: used, foreign, unreadable, used.
    make_metafile("data.kmf", o, {3, 13, 23, 31});
    Original foreign = o;
    foreign.name = "other.bin";
    write_file("data.p01", part_file(o, 1, 10));
    write_file("data.p02", part_file(foreign, 2, 10, {}, "", true, "OTHER.BIN"));
    write_file("data.p03", "no start line in here\r\n");
    write_file("data.p04", part_file(o, 4, 10));
    run_settings.kill_obsolete = 1;
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    // The run stays incomplete, yet the two parts that were used up are deleted. The ones passed
    // over are kept, since their lines are still open.
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{13, 23}));
    EXPECT_FALSE(file_exists("data.p01"));
    EXPECT_FALSE(file_exists("data.p04"));
    EXPECT_TRUE(file_exists("data.p02"));
    EXPECT_TRUE(file_exists("data.p03"));
    std::string m = run.messages();
    // The text names data.kmf twice because it quotes the file given in the call, not the part
    // that failed to match.
    EXPECT_TRUE(contains(m, "\a\nCorrection file 'data.kmf' and metafile 'data.kmf' do not refer\n"
                            "to the same original file!\n"));
    EXPECT_TRUE(contains(m, "\a\n'data.p03': invalid correction file. Break.\n"));
    EXPECT_TRUE(contains(m, "Obsolete files deleted!\n"));
}

TEST_F(ApplyCorrections, PartFileOfAnotherSplitFillsTheRightLines) {
    Original o = make_original(2000, 10);
    make_metafile("data.kmf", o, {8, 9, 12, 30});
    // Split in parts of 7 lines, part 2 holds global lines 7 to 13.
    write_file("data.p02", part_file(o, 2, 7, {2}));
    EXPECT_EQ(apply_corrections("data.p02", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), (std::set<int>{9, 30}));
    std::string meta = read_file("data.kmf");
    EXPECT_TRUE(meta.substr(8 * 62, 62) == o.data.substr(8 * 62, 62));
    EXPECT_TRUE(meta.substr(12 * 62, 62) == o.data.substr(12 * 62, 62));
}

TEST_F(ApplyCorrections, NamedPartFileWithoutStartLineEndsTheRun) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    write_file("data.p01", "nothing of use\r\n");
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    Original foreign = o;
    foreign.name = "other.bin";
    write_file("data.p01", part_file(foreign, 1, 10, {}, "", true, "OTHER.BIN"));
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{3});
}

TEST_F(ApplyCorrections, ExtendedNameOfPartOneRenamesTheCompletedFile) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    // The long name in the part differs from the one in the metafile, and the one from the part
    // wins.
    write_file("data.p01", part_file(o, 1, 10, {}, "Renamed.bin"));
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Renamed.bin") == o.data);
    EXPECT_FALSE(file_exists("Data File.bin"));
}

TEST_F(ApplyCorrections, ForeignPartOneDoesNotRename) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 13});
    Original foreign = o;
    // Same short name but 2500 bytes instead of 2000, so the length gives the part away.
    foreign.data = random_bytes(2500, 3);
    write_file("data.p01", part_file(foreign, 1, 10, {}, "Intruder.bin"));
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING);
    // The report quotes the long name in use, so it would show Intruder.bin if the name had been
    // taken over before the part was found to be foreign.
    EXPECT_TRUE(contains(read_file("data.err"), "/Data File.bin/"));
}

TEST_F(ApplyCorrections, TimestampsThatDifferStopTheRunUnlessForced) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    Original later = o;
    later.timestamp = o.timestamp + 2;
    write_correction_for("data.cor", later, {3});
    std::string before = read_file("data.kmf");
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_TIME_DIFFERS);
    // The run must stop before it touches the metafile, so the bytes are compared whole and not
    // just the marks.
    EXPECT_TRUE(read_file("data.kmf") == before);
    EXPECT_TRUE(contains(run.messages(), "\aWARNING! The timestamps in the metafile and the "
                                         "correction file\n'data.cor' differ!\n"));
    // The same two files are used again; with -F the differing times no longer stop the run.
    run_settings.force = true;
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
}

TEST_F(ApplyCorrections, HeaderFieldsOfZeroAreNotCompared) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 4});
    // Length and lines per part are zero and the timestamp is left out, so just the name is
    // compared. The record's place then follows from the metafile's own 10 lines per part.
    write_correction("data.cor", "KAVRO correction: DATA.BIN 0 000", records(o, {3}));
    // A part file without a stop line carries no timestamp.
    Original stamped = o;
    stamped.timestamp = o.timestamp + 100;
    // Without the stop line the differing timestamp never reaches the file, so nothing can
    // contradict the metafile.
    write_file("data.p01", part_file(stamped, 1, 10, {}, "", false));
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("Data File.bin") == o.data);
}

TEST_F(ApplyCorrections, InputOfAnotherOriginalIsSkipped) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 4});
    Original renamed = o;
    renamed.name = "datb.bin";
    Original longer = o;
    longer.data += "x";
    write_correction_for("data.cor", renamed, {3});
    write_correction_for("data.c01", longer, {3});
    // The name starts with DATA.BIN, so a comparison that stopped at the length of the metafile's
    // name would accept it.
    write_correction("data.c02", "KAVRO correction: DATA.BIN.AND.MORE 2000 00A", records(o, {3}));
    write_correction_for("data.c03", o, {4});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{3});
    std::string m = run.messages();
    // All three notices quote data.cor, the file given in the call, so the text is expected three
    // times and not once per file name.
    const std::string mismatch = "\a\nCorrection file 'data.cor' and metafile 'data.kmf' do not "
                                 "refer\nto the same original file!\n";
    size_t first = m.find(mismatch);
    ASSERT_NE(first, std::string::npos);
    size_t second = m.find(mismatch, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(m.find(mismatch, second + 1), std::string::npos);
}

TEST_F(ApplyCorrections, ImpossibleHeadersAreRefused) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3, 4});
    // 201 is hexadecimal, 513 lines per part. The lines of data.c01 are still used afterwards, so
    // the refusal concerns this file alone.
    write_correction("data.cor", "KAVRO correction: DATA.BIN 2000 201", records(o, {3}));
    write_correction_for("data.c01", o, {4});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_STILL_MISSING);
    EXPECT_TRUE(contains(run.messages(), "\a\n'data.cor': invalid correction file. Break.\n"));
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{3});

    // Start lines that pass their header check but claim too many lines per
    // part, or a name longer than its field.
    for (const char *fields : {"001 of 001 DATA.BIN     0002000 0840 201",
                               "001 of 001 DATA.BIN.LONGER 0002000 0840 00A"}) {
        write_file("data.kav", raw_start_line(fields) + "\r\n" + data_line(o, 3) + "\r\n");
        // Cleared in each turn, so the second start line has to produce its own message.
        run.clear_messages();
        EXPECT_EQ(apply_corrections("data.kav", INPUT_PARTS, PASS_ALONE), RESULT_STILL_MISSING)
            << fields;
        EXPECT_TRUE(contains(run.messages(), "\a\n'data.kav': Header is corrupted. Break.\n"))
            << fields;
    }
    EXPECT_EQ(missing_lines("data.kmf"), std::set<int>{3});
}

// The steps build on each other: first there is no metafile, then one without a readable index
// block, then a good one but no data.cor. The first and the last give the same code for different
// files.
TEST_F(ApplyCorrections, MetafileProblems) {
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_CANT_OPEN);
    EXPECT_TRUE(contains(run.messages(), "\a\n'data.kmf': Can't open. Break.\n"));
    write_file("data.kmf", std::string(500, 'x'));
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_CORRUPT);
    EXPECT_TRUE(contains(run.messages(), "\aInvalid index info.\n"));
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_CANT_OPEN);
}

TEST_F(ApplyCorrections, MetafileFollowsOutputDirectory) {
    Original o = make_original(2000);
    make_dir("in");
    make_dir("out");
    make_metafile("out/data.kmf", o, {3});
    write_correction_for("in/data.cor", o, {3});
    // The metafile is looked for here and not beside the correction file in "in/", and the
    // restored file is written here too.
    run_settings.output_dir = "out/";
    EXPECT_EQ(apply_corrections("in/data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("out/Data File.bin") == o.data);
}

TEST_F(ApplyCorrections, KillRemovesExactlyTheObsoleteFiles) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    write_correction_for("data.cor", o, {3});
    // Unrelated names are mixed in: another extension and another base name have to survive.
    for (const char *name : {"data.kav", "data.p01", "data.p02", "data.c01", "data.err", "data.e01",
                             "data.e30", "data.txt", "other.p01", "data.c0d"})
        write_file(name, "x");
    run_settings.kill_obsolete = 1;
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    // c0d lies beyond eleven missing numbers in a row; "e" is the first
    // extension of its call and is searched through all numbers.
    EXPECT_EQ(list_dir(), "Data File.bin data.c0d data.txt other.p01");
}

TEST_F(ApplyCorrections, HostileNamesStayInsideTheDirectory) {
    // Only the separators of this platform cut a name ("\\" and ":" are
    // ordinary characters on POSIX).
    const bool windows = is_name_separator('\\');
    struct Case {
        const char *long_name;
        const char *name;
        const char *posix, *windows;
    };
    // The third case has nothing left of its long name once ".." is refused, so the short name
    // takes over.
    const std::vector<Case> cases = {
        {"../escaped.bin", "data.bin", "escaped.bin", "escaped.bin"},
        {"/tmp/abs.bin", "data.bin", "abs.bin", "abs.bin"},
        {"..", "data.bin", "data.bin", "data.bin"},
        {"sub\\..\\x:y.bin", "data.bin", "sub\\..\\x:y.bin", "y.bin"},
    };
    for (const Case &c : cases) {
        ScratchDir inner;
        Original o = make_original(500);
        o.long_name = c.long_name;
        o.name = c.name;
        make_metafile("data.kmf", o, {});
        EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_OK) << c.long_name;
        // Compares the whole listing, so the restored file must be the one file there: under the
        // cut name, with the metafile gone.
        EXPECT_EQ(list_dir(), windows ? c.windows : c.posix) << c.long_name;
    }
    // A metafile that names nothing usable is refused.
    Original o = make_original(500);
    o.long_name = "..";
    o.name = "..";
    make_metafile("data.kmf", o, {});
    // With both names refused there is nowhere to write, and the metafile has to stay because it
    // holds the data.
    EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_CORRUPT);
    EXPECT_TRUE(file_exists("data.kmf"));
}

TEST_F(ApplyCorrections, CompletedFileNamedLikeAFileTheRunDeletesIsSpared) {
    // An original whose name looks like one of the series "-K" deletes
    // (DATA.COR; data.p0a is part 10, data.cab correction file 0xab, data.e01
    // a further report) is restored under it and left alone by
    // the deletion; the run's own files give way to the short name.
    struct Case {
        const char *long_name;
        int kill;
        const char *expected;
    };
    // For kavro.fls, a name the run uses itself, the short name is expected; the other five keep
    // their long name.
    for (Case c : {Case{"kavro.fls", 0, "data.bin"}, Case{"DATA.COR", 1, "DATA.COR"},
                   Case{"data.p0a", 2, "data.p0a"}, Case{"data.cab", 2, "data.cab"},
                   Case{"data.e01", 2, "data.e01"}, Case{"data.cor", 0, "data.cor"}}) {
        ScratchDir inner;
        Original o = make_original(500);
        o.long_name = c.long_name;
        make_metafile("data.kmf", o, {});
        run_settings.kill_obsolete = c.kill;
        EXPECT_EQ(apply_corrections("data.kmf", INPUT_PARTS, PASS_ALONE), RESULT_OK) << c.long_name;
        EXPECT_TRUE(read_file(c.expected) == o.data) << c.long_name;
        // The listing must hold the restored file alone, which proves both that it was spared and
        // that the metafile was removed.
        EXPECT_EQ(list_dir(), c.expected) << c.long_name;
    }
}

TEST_F(ApplyCorrections, HostileExtendedNameStaysInsideTheDirectory) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {3});
    // Here the name arrives in the extended name line of part 1 instead of the metafile, and has
    // to be cut in the same way.
    write_file("data.p01", part_file(o, 1, 10, {}, "..\\..\\up.bin"));
    EXPECT_EQ(apply_corrections("data.p01", INPUT_PARTS, PASS_ALONE), RESULT_OK);
    // A plain name on POSIX, where the backslash is an ordinary character.
    EXPECT_TRUE(read_file(is_name_separator('\\') ? "up.bin" : "..\\..\\up.bin") == o.data);
}

TEST_F(ApplyCorrections, LongNameOfTheMetafileGivesWayToTheShortName) {
    Original o = make_original(700);
    // The restored file cannot take the name of the metafile it is made from while data.bin is
    // free, so the short name is used and the metafile goes.
    o.long_name = "data.kmf";
    make_metafile("data.kmf", o, {2});
    write_correction_for("data.cor", o, {2});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("data.bin") == o.data);
    EXPECT_FALSE(file_exists("data.kmf"));
}

TEST_F(ApplyCorrections, OriginalNamedLikeItsMetafileIsCompletedInPlace) {
    Original o = make_original(700);
    // Both names are now that of the metafile, so there is no other to fall back on.
    o.name = "data.kmf";
    o.long_name = "data.kmf";
    make_metafile("data.kmf", o, {2});
    write_correction_for("data.cor", o, {2});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    // The comparison covers the full contents, so the index info block must be gone from the end
    // and exactly the 700 bytes remain.
    EXPECT_TRUE(read_file("data.kmf") == o.data);
}

}  // namespace

TEST_F(ApplyCorrections, LongNameHeldByADirectoryGivesWayToTheShortName) {
    Original o = make_original(2000);
    make_metafile("data.kmf", o, {1});
    // An existing directory cannot be replaced by a file, so the long name is not available.
    make_dir("Data File.bin");
    write_correction_for("data.cor", o, {1});
    EXPECT_EQ(apply_corrections("data.cor", INPUT_CORRECTIONS, PASS_ALONE), RESULT_OK);
    EXPECT_TRUE(read_file("data.bin") == o.data);
    // The directory is neither removed nor written into.
    EXPECT_EQ(list_dir("Data File.bin"), "");
}
