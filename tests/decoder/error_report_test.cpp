/*
 * Checks the error report that lists the missing lines of a damaged file, both when it is written
 * from the run's record and when it is recreated from a metafile. A test fills the global
 * run_index_info, adjusts run_settings if needed, calls the writer with relative file names, and
 * compares the bytes on disk, the result code and the captured messages. The same record is stored
 * as a block behind the metafile's data, which is what recreation later reads. Expected text is
 * built with plain newlines first, because the CRC is taken over that form, and converted to the
 * separator in use afterwards.
 */
#include <gtest/gtest.h>

#include "fileutil/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec/crc.h"
#include "decoder/error_report.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

class ErrorReport : public ::testing::Test {
protected:
    // The run's record, set up as the decoder leaves it.
    IndexInfo &info(const char *name, const char *long_name, int32_t length, uint32_t timestamp,
                    int32_t lines_per_part) {
        // The record is the shared global one, so a second call wipes whatever an earlier call set
        // up. Tests that loop over cases rely on this to start each case with an empty bitmap and
        // a zero count.
        IndexInfo &i = *run_index_info;
        memset(&i, 0, sizeof i);
        snprintf(i.name, sizeof i.name, "%s", name);
        snprintf(i.long_name, sizeof i.long_name, "%s", long_name);
        i.length = length;
        i.timestamp = timestamp;
        i.lines_per_part = lines_per_part;
        return i;
    }
    void missing(IndexInfo &i, int part, int line) {
        set_line_missing(i, (part - 1) * i.lines_per_part + line);
        // The count goes up even if the bit was already set, so a caller must mark each line once
        // to keep count and bitmap in step.
        i.missing_count++;
    }
    // The example file: data.zip, lines 5 and 6 of part 1 and 0 of part 2.
    IndexInfo &example() {
        IndexInfo &i = info("data.zip", "data.zip", 100000, 0x2B7C6A40, 512);
        missing(i, 1, 5);
        missing(i, 1, 6);
        missing(i, 2, 0);
        return i;
    }

    TestRun run_;
    ScratchDir dir_;
};

// Runs over the text with bare newlines and starts from 0, so the result does not depend on the
// separator used in the file.
uint16_t crc_of_lines(const std::string &text) {
    uint16_t crc = 0;
    for (char c : text) crc = crc_update(crc, static_cast<uint8_t>(c));
    return crc;
}

// Gives the stamp line without its line end, as four upper-case hex digits padded with zeros. The
// region passed in must reach from the header line through the newline after "00".
std::string crc_line(const std::string &region) {
    char stamp[16];
    snprintf(stamp, sizeof stamp, "CRC %04X", crc_of_lines(region));
    return stamp;
}

// The lines of a report between the header line and the timestamp line.
std::string list_part(const std::string &report) {
    // Skips the start line here and the header line in the next step, each by its line end, so the
    // result begins with the first part number, or with FFF if nothing is missing.
    size_t start = report.find("\r\n") + 2;
    start = report.find("\r\n", start) + 2;
    size_t end = report.find("\r\n[", start);
    // The + 2 keeps the line end before the bracket, so the last line of the list is returned
    // complete.
    return report.substr(start, end + 2 - start);
}

TEST_F(ErrorReport, WritesWorkedExampleWithCrLfAndValidStamp) {
    // The metafile has to exist beforehand, because passing false makes the writer store the index
    // block in it as well as write the report.
    write_file("data.kmf", std::string(100000, '\x11'));
    EXPECT_EQ(write_error_report(example(), "data", false), RESULT_OK);

    // Numbers other than the file length are hexadecimal: 200 stands for 512 lines per part, and
    // bits 5, 6 and 512 become 005 and 006 under part 01 and 000 under part 02. FFF closes the
    // list of each part.
    const std::string region =
        "KAVRO error report: DATA.ZIP 200 100000\n01\n005 006 FFF\n02\n000 FFF\n[2B7C6A40]\n00\n";
    std::string expected = " go_text. DATA.ERR\n" + region + crc_line(region) + "\n stop_text.\n";
    std::string crlf;
    // The conversion comes after crc_line has used the region, since the stamp covers the newline
    // form and not the CR LF bytes in the file.
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read_file("data.err"), crlf);
    EXPECT_EQ(crc_stamp("data.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);

    // The block went into the metafile right after the file's bytes.
    std::string meta = read_file("data.kmf");
    ASSERT_GT(meta.size(), 100000u);
    EXPECT_EQ(meta.substr(100000, 12), "KAVRO-index\n");
    // The block ends with the data length, 100000 = 0x000186A0, low byte first. The explicit size
    // 4 is needed because the literal contains a zero byte, which would otherwise end the string
    // early.
    EXPECT_EQ(meta.substr(meta.size() - 4), std::string("\xA0\x86\x01\x00", 4));
}

// The comparison is case-sensitive: "Data.Zip" differs from the stored "data.zip" and so appears
// between slashes, although the header prints the short name in upper case anyway.
TEST_F(ErrorReport, HeaderLineCarriesLongNameOnlyWhenItDiffers) {
    struct Case {
        const char *long_name;
        uint32_t timestamp;
        const char *header;
    };
    const Case cases[] = {
        {"data.zip", 0x1F, "KAVRO error report: DATA.ZIP 200 100000\r\n"},
        {"Data.Zip", 0x1F, "KAVRO error report: DATA.ZIP 200 /Data.Zip/ 100000\r\n"},
        {"My Big Data File.zip", 0, "KAVRO error report: DATA.ZIP 200 /My Big Data File.zip/ 100000\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.long_name);
        // Sets up the record afresh for each case before the long name and timestamp are
        // overridden, so no missing lines or counts carry over.
        IndexInfo &i = example();
        snprintf(i.long_name, sizeof i.long_name, "%s", c.long_name);
        i.timestamp = c.timestamp;
        // With true the report is written without a metafile, and none exists in this test.
        ASSERT_EQ(write_error_report(i, "data", true), RESULT_OK);
        std::string report = read_file("data.err");
        size_t header = report.find("KAVRO");
        EXPECT_EQ(report.substr(header, strlen(c.header)), c.header);
        char stamp_line[32];
        // The timestamp is printed without leading zeros, so 0x1F gives [1F] and 0 gives [0].
        snprintf(stamp_line, sizeof stamp_line, "\r\n[%X]\r\n00\r\n", c.timestamp);
        EXPECT_NE(report.find(stamp_line), std::string::npos) << report;
        EXPECT_EQ(crc_stamp("data.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
    }
}

// FFF does not count towards the eighteen numbers of a row: after exactly 18 lines it stands alone
// on the next row, after 19 it follows 012. The row count restarts with each part.
TEST_F(ErrorReport, ListGroupsLinesByPartEighteenToALine) {
    struct Case {
        const char *what;
        int lines_per_part;
        std::vector<std::pair<int, int>> lines;  // part, line; {0, n}: lines 0..n-1 of part 1
        std::string list;
    };
    std::string eighteen = "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011";
    const Case cases[] = {
        {"no missing lines", 512, {}, "FFF\r\n"},
        {"exactly 18 lines", 512, {{0, 18}}, "01\r\n" + eighteen + "\r\nFFF\r\n"},
        {"19 lines", 512, {{0, 19}}, "01\r\n" + eighteen + "\r\n012 FFF\r\n"},
        {"36 lines", 512, {{0, 36}},
         "01\r\n" + eighteen +
             "\r\n012 013 014 015 016 017 018 019 01A 01B 01C 01D 01E 01F 020 021 022 023\r\nFFF\r\n"},
        {"count starts again in each part", 20, {{0, 19}, {2, 3}},
         "01\r\n" + eighteen + "\r\n012 FFF\r\n02\r\n003 FFF\r\n"},
        {"run across two parts", 4, {{1, 3}, {2, 0}, {2, 1}}, "01\r\n003 FFF\r\n02\r\n000 001 FFF\r\n"},
        {"last part of the bitmap", 512, {{255, 511}}, "FF\r\n1FF FFF\r\n"},
        {"lines beyond part 255 are left out", 1, {{255, 0}, {256, 0}, {300, 0}}, "FF\r\n000 FFF\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IndexInfo &i = info("f.bin", "f.bin", 62, 0, c.lines_per_part);
        for (auto pl : c.lines) {
            // Part 0 does not exist, so it can serve as shorthand for the first n lines of part 1.
            if (pl.first == 0)
                for (int l = 0; l < pl.second; l++) missing(i, 1, l);
            else
                missing(i, pl.first, pl.second);
        }
        ASSERT_EQ(write_error_report(i, "f", true), RESULT_OK);
        std::string report = read_file("f.err");
        EXPECT_EQ(list_part(report), c.list);
        EXPECT_EQ(crc_stamp("f.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
    }
}

// The separator changes the file's bytes but not the stamp: the CRC line expected here is computed
// from the same newline text as in the CR LF test.
TEST_F(ErrorReport, SeparatorOptionEndsEveryLineWithLoneCarriageReturn) {
    run_settings.line_separator = "\r";
    write_file("data.kmf", std::string(100000, '\0'));
    ASSERT_EQ(write_error_report(example(), "data", false), RESULT_OK);
    const std::string region =
        "KAVRO error report: DATA.ZIP 200 100000\n01\n005 006 FFF\n02\n000 FFF\n[2B7C6A40]\n00\n";
    std::string expected = " go_text. DATA.ERR\n" + region + crc_line(region) + "\n stop_text.\n";
    // Replaces in place, one character for one, so no line feed may be left anywhere in the
    // report, the start and stop lines included.
    for (char &c : expected)
        if (c == '\n') c = '\r';
    EXPECT_EQ(read_file("data.err"), expected);
    EXPECT_EQ(crc_stamp("data.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
}

// The termination string is written after the CRC line and the stop line, so the stamp still tests
// as valid with it present.
TEST_F(ErrorReport, TerminationStringFollowsStopLineOutsideTheStamp) {
    run_settings.has_termination = true;
    run_settings.termination = "/EX";
    ASSERT_EQ(write_error_report(example(), "data", true), RESULT_OK);
    std::string report = read_file("data.err");
    const std::string tail = "\r\n stop_text.\r\n/EX\r\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    EXPECT_EQ(crc_stamp("data.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
}

TEST_F(ErrorReport, FileNamesUseLowerCaseNameAndOutputDirectory) {
    make_dir("out");
    // The directory is put in front of the file name as it stands, which is why it carries its own
    // trailing slash.
    run_settings.output_dir = "out/";
    write_file("out/mydata.kmf", std::string(100000, '\0'));
    ASSERT_EQ(write_error_report(example(), "MyData", false), RESULT_OK);
    // Both names come from the "MyData" argument in lower case, whereas the start line inside the
    // report uses the record's short name.
    EXPECT_EQ(list_dir("out"), "mydata.err mydata.kmf");
    EXPECT_EQ(list_dir("."), "out");
    EXPECT_GT(read_file("out/mydata.kmf").size(), 100000u);
    // The start line names the report after the short name.
    EXPECT_EQ(read_file("out/mydata.err").substr(0, 20), " go_text. DATA.ERR\r\n");
}

TEST_F(ErrorReport, UnopenableFilesAreReportedAndNothingIsWritten) {
    // No metafile to store the block into.
    EXPECT_EQ(write_error_report(example(), "data", false), RESULT_CANT_OPEN);
    EXPECT_EQ(run_.messages(), "\a\n'data.kmf': Can't open. Break.\n");
    EXPECT_FALSE(file_exists("data.err"));
    EXPECT_FALSE(file_exists("data.kmf"));

    // A report in a directory that does not exist.
    run_.clear_messages();
    run_settings.output_dir = "nowhere/";
    // Passing true skips the metafile, so the report itself is the first file that fails to open
    // and the one the message names.
    EXPECT_EQ(write_error_report(example(), "data", true), RESULT_CANT_OPEN);
    EXPECT_EQ(run_.messages(), "\a\n'nowhere/data.err': Can't open. Break.\n");
}

TEST_F(ErrorReport, RecreatedReportIsNamedAfterTheStoredShortName) {
    write_file("data.kmf", std::string(100000, '\0'));
    ASSERT_EQ(write_error_report(example(), "data", false), RESULT_OK);
    std::string original = read_file("data.err");
    ASSERT_EQ(rename("data.kmf", "other.kmf"), 0);
    ASSERT_EQ(remove("data.err"), 0);

    // Clears the record in memory, so the recreated report can match the original only if
    // everything in it was read back from the block.
    memset(run_index_info, 0, sizeof(IndexInfo));
    run_.clear_messages();
    EXPECT_EQ(recreate_error_report("other.kmf"), RESULT_OK);
    // The report takes its name from the stored "data.zip", not from other.kmf, the metafile it is
    // recreated from.
    EXPECT_EQ(read_file("data.err"), original);
    EXPECT_FALSE(file_exists("other.err"));
    EXPECT_EQ(run_.messages(),
              "\n-----------------------\nRecreating error report\n-----------------------\n\n"
              "Error report has been recreated from 'other.kmf'.\n");
}

TEST_F(ErrorReport, RecreateRefusesMissingFilesAndBlocks) {
    const std::string banner =
        "\n-----------------------\nRecreating error report\n-----------------------\n\n";
    EXPECT_EQ(recreate_error_report("absent.kmf"), RESULT_CANT_OPEN);
    EXPECT_EQ(run_.messages(), banner + "\a\n'absent.kmf': Can't open. Break.\n");

    run_.clear_messages();
    write_file("plain.kmf", std::string(5000, 'q'));
    // A file that opens but holds no block gives a different result from one that cannot be
    // opened. It also prints two messages: the index reader's own, then the one from the
    // recreation.
    EXPECT_EQ(recreate_error_report("plain.kmf"), RESULT_CORRUPT);
    EXPECT_EQ(run_.messages(), banner + "\aNo index info found.\n\aInvalid index info.\n");
    EXPECT_EQ(list_dir(), "plain.kmf");
}

TEST_F(ErrorReport, HostileStoredNameCannotLeaveTheDirectory) {
    make_dir("work");
    // Working one level down makes an escape visible: a report written to "../evil.err" would
    // appear beside "work", where the listing of ".." at the end of each case looks.
    ASSERT_EQ(chdir("work"), 0);
    // On POSIX "\\" and ":" are ordinary characters: such a stored name is a
    // plain name and its report is written in this directory.
    const bool windows = is_name_separator('\\');
    struct Case {
        const char *name;
        const char *posix_report;  // null: refused on every platform
    } cases[] = {{"../evil.zip", nullptr}, {"..", nullptr},          {".", nullptr},
                 {"", nullptr},            {"a\\..\\b.zip", "a\\..\\b.err"},
                 {"c:x.zip", "c:x.err"}, {"/evil.zip", nullptr}};
    for (const Case &c : cases) {
        const char *name = c.name;
        SCOPED_TRACE(name);
        // A metafile made with a good name, whose stored name is then
        // replaced by the hostile one.
        IndexInfo &i = info("zzzzzzzzzzzz", "zzzzzzzzzzzz", 10, 0, 512);
        missing(i, 1, 0);
        write_file("zzzzzzzzzzzz.kmf", std::string(10, '\0'));
        ASSERT_EQ(write_error_report(i, "zzzzzzzzzzzz", false), RESULT_OK);
        std::string meta = read_file("zzzzzzzzzzzz.kmf");
        size_t at = meta.find("\nzzzzzzzzzzzz\n");
        ASSERT_NE(at, std::string::npos);
        // The first match is the short name's line, since it comes before the long name. Its
        // length may change here without harming the rest: the block's last field gives the offset
        // where the block starts, 10, and that does not move.
        meta.replace(at + 1, 12, name);
        write_file("bad.kmf", meta);
        remove("zzzzzzzzzzzz.kmf");
        // The good metafile and its report must go, or the listings below would not show bad.kmf
        // alone.
        remove("zzzzzzzzzzzz.err");

        run_.clear_messages();
        if (c.posix_report && !windows) {
            EXPECT_EQ(recreate_error_report("bad.kmf"), RESULT_OK);
            EXPECT_TRUE(file_exists(c.posix_report));
            remove(c.posix_report);
            EXPECT_EQ(list_dir("."), "bad.kmf");
        } else {
            // A refused name counts as a corrupt block, and no report may be created under any
            // name.
            EXPECT_EQ(recreate_error_report("bad.kmf"), RESULT_CORRUPT);
            EXPECT_NE(run_.messages().find("\aInvalid index info.\n"), std::string::npos);
            EXPECT_EQ(list_dir("."), "bad.kmf");
        }
        EXPECT_EQ(list_dir(".."), "work");
        remove("bad.kmf");
    }
}

}  // namespace
