/*
 * Runs the command-line tool with -j or -J on small error reports and checks how they are merged
 * into the first one. The helpers write reports into a scratch directory and stamp them, the tool
 * joins them, and the tests then look at the target's list, its new stamp, the exit code and the
 * files left behind. A report is stamped only once its text is complete, since the stamp covers
 * that text. A refused join must end with result 13 and leave the target as it was. The last test
 * takes its reports from actual decodes instead of the helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/result_codes.h"
#include "fileutil/crc_stamp.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

// A stamped error report of DATA.ZIP with one list part.
void write_report(const std::string &name, const std::string &part, const std::string &lines,
                  const std::string &short_name = "DATA.ZIP") {
    // The eight underscores hold the place of the stamp line, which crc_stamp turns into one
    // starting with "CRC ". FFF closes the number list and is added here, so callers pass the
    // numbers without it.
    write_file(name, " go_text. DATA.ERR\r\nKAVRO error report: " + short_name +
                         " 200 100000\r\n" + part + "\r\n" + lines +
                         " FFF\r\n[2B7C6A40]\r\n00\r\n________\r\n stop_text.\r\n");
    // A failed ASSERT here ends only this helper, not the test that called it.
    ASSERT_EQ(crc_stamp(name.c_str(), "KA", "00\n", STAMP_WRITE), RESULT_OK);
}

// A stamped error report of DATA.ZIP with the given list lines and
// timestamp line.
void write_listed_report(const std::string &name, const Lines &list,
                         const std::string &timestamp = "[2B7C6A40]") {
    Lines lines = {" go_text. DATA.ERR", "KAVRO error report: DATA.ZIP 200 100000"};
    lines.insert(lines.end(), list.begin(), list.end());
    for (const char *line : {"00", "________", " stop_text."}) lines.push_back(line);
    // The three closing lines are already in place, so end() - 3 points at "00" and the timestamp
    // lands between the last list line and it.
    lines.insert(lines.end() - 3, timestamp);
    put_lines(name, lines);
    ASSERT_EQ(crc_stamp(name.c_str(), "KA", "00\n", STAMP_WRITE), RESULT_OK);
}

// The numbers from..to (hex, three digits), separated by spaces.
std::string numbers(int from, int to, int step = 1) {
    std::string text;
    for (int n = from; n <= to; n += step) {
        char number[8];
        // The separator depends on whether text is still empty, so the result has no space at
        // either end: numbers(0, 4, 2) gives "000 002 004".
        snprintf(number, sizeof number, "%s%03X", text.empty() ? "" : " ", n);
        text += number;
    }
    return text;
}

// The text of a report from its header line on, without the stamp line.
std::string list_part(const std::string &report) {
    size_t start = report.find("\r\n") + 2;
    // The + 2 keeps the line end in front of the stamp line, so the result ends in CRLF and can be
    // compared with join_crlf.
    return report.substr(start, report.find("\r\nCRC ") + 2 - start);
}

// A part file (no extended-filename line) without data lines 0 and 1.
std::string without_first_data_lines(const std::string &part) {
    size_t first = part.find("\r\n") + 2;
    size_t third = part.find("\r\n", part.find("\r\n", first) + 2) + 2;
    return part.substr(0, first) + part.substr(third);
}

class CliJoin : public ::testing::Test {
protected:
    // The tests use bare file names while the tool is started in dir.path(); both have to mean
    // this same directory.
    ScratchDir dir;
    TestRun run;  // tables for the stamps written and tested here
};

TEST_F(CliJoin, JoinsTheSecondNamedReport) {
    write_report("a.err", "01", "001 002");
    write_report("b.err", "01", "002 003");
    CliResult r = run_cli({"a.err", "b.err", "-j"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "'b.err' has been joined to 'a.err'.\n")) << r.output;
    EXPECT_TRUE(contains(read_file("a.err"), "\r\n01\r\n001 002 003 FFF\r\n"));
    // The list has changed, so the stamp matches only if the tool computed it anew.
    EXPECT_EQ(crc_stamp("a.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
    EXPECT_EQ(list_dir(), "a.err b.err");
}

TEST_F(CliJoin, WithoutSecondNameJoinsTheNumberedReports) {
    write_report("data.err", "01", "001");
    write_report("data.e01", "02", "002");
    write_report("data.e02", "03", "003");
    // The missing second name selects the numbered reports, not the capital letter: the last test
    // gets the same with -j.
    CliResult r = run_cli({"data.err", "-J"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // One string holds both messages, so they must follow each other directly, in the order of the
    // numbers.
    EXPECT_TRUE(contains(r.output, "'data.e01' has been joined to 'data.err'.\n"
                                   "'data.e02' has been joined to 'data.err'.\n"))
        << r.output;
    EXPECT_TRUE(contains(read_file("data.err"), "\r\n01\r\n001 FFF\r\n02\r\n002 FFF\r\n03\r\n003 FFF\r\n"));
}

TEST_F(CliJoin, ReportsOfDifferentFilesGiveResult13) {
    write_report("a.err", "01", "001");
    write_report("b.err", "01", "002", "OTHER.ZIP");
    std::string before = read_file("a.err");
    CliResult r = run_cli({"a.err", "b.err", "-j"}, dir.path());
    EXPECT_EQ(r.exit_code, 13) << r.output;
    EXPECT_EQ(read_file("a.err"), before);
}

TEST_F(CliJoin, JoinedListIsTheUnionEighteenNumbersToALine) {
    // Part 01: even numbers here, odd ones there, 19 in all; part 02 in the
    // target only; part 03 in both, 18 numbers in all; part 04 in the other.
    write_listed_report("a.err", {"01", numbers(0, 0x12, 2) + " FFF", "02", "1FF FFF", "03",
                                  numbers(0, 0x0B) + " FFF"});
    write_listed_report("b.err", {"01", numbers(1, 0x11, 2) + " FFF", "03",
                                  numbers(0x06, 0x11) + " FFF", "04", "000 FFF"});
    std::string other = read_file("b.err");
    CliResult r = run_cli({"a.err", "b.err", "-j"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A line takes 18 entries, and FFF counts as one. Part 01 has 19 numbers, so 012 opens a
    // second line with FFF behind it; part 03 has exactly 18, which pushes FFF onto a line of its
    // own.
    EXPECT_EQ(list_part(read_file("a.err")),
              join_crlf({"KAVRO error report: DATA.ZIP 200 100000", "01",
                         "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011",
                         "012 FFF", "02", "1FF FFF", "03",
                         "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011",
                         "FFF", "04", "000 FFF", "[2B7C6A40]", "00"}));
    EXPECT_EQ(crc_stamp("a.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
    EXPECT_EQ(read_file("b.err"), other);
    EXPECT_EQ(list_dir(), "a.err b.err");
}

TEST_F(CliJoin, MultipleJoinPassesOverGaps) {
    write_listed_report("data.err", {"01", "001 FFF"});
    write_listed_report("data.e01", {"01", "002 FFF"});
    // There is no data.e02, yet data.e03 must still be joined: a single missing number does not
    // end the search.
    write_listed_report("data.e03", {"02", "003 FFF"});
    // data.e04 to data.e08 are missing, so data.e09 is not reached.
    write_listed_report("data.e09", {"03", "004 FFF"});
    CliResult r = run_cli({"data.err", "-J"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "'data.e01' has been joined to 'data.err'.\n"
                                   "'data.e03' has been joined to 'data.err'.\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "data.e09")) << r.output;
    EXPECT_EQ(list_part(read_file("data.err")),
              join_crlf({"KAVRO error report: DATA.ZIP 200 100000", "01", "001 002 FFF", "02",
                         "003 FFF", "[2B7C6A40]", "00"}));
    EXPECT_EQ(list_dir(), "data.e01 data.e03 data.e09 data.err");
}

TEST_F(CliJoin, DifferentTimestampsGiveResult13) {
    // Name, lengths and part number agree in both reports, so the timestamp alone stops the join.
    write_listed_report("a.err", {"01", "001 FFF"}, "[2B7C6A40]");
    write_listed_report("b.err", {"01", "002 FFF"}, "[2B7C6A42]");
    std::string before = read_file("a.err");
    CliResult r = run_cli({"a.err", "b.err", "-j"}, dir.path());
    EXPECT_EQ(r.exit_code, 13) << r.output;
    EXPECT_TRUE(contains(r.output, "The timestamps contained are different!\nBreak.\n"))
        << r.output;
    EXPECT_EQ(read_file("a.err"), before);
    EXPECT_EQ(list_dir(), "a.err b.err");  // no kavro.tmp left
}

TEST_F(CliJoin, JoinedReportsOfTwoReceiversListBothGaps) {
    // 20000 bytes at 62 a line are 323 lines, which at 138 a part make three part files.
    write_file("data.bin", random_bytes(20000, 7));
    ASSERT_EQ(run_cli({"data.bin"}, dir.path()).exit_code, 0);
    make_dir("a");
    make_dir("b");
    // Receiver a lost the first two data lines of part 2, receiver b those
    // of part 3.
    for (const char *part : {"data.p01", "data.p02", "data.p03"}) {
        write_file(std::string("a/") + part, read_file(part));
        write_file(std::string("b/") + part, read_file(part));
    }
    write_file("a/data.p02", without_first_data_lines(read_file("data.p02")));
    write_file("b/data.p03", without_first_data_lines(read_file("data.p03")));
    ASSERT_EQ(run_cli({"data"}, dir.file("a")).exit_code, 11);
    ASSERT_EQ(run_cli({"data"}, dir.file("b")).exit_code, 11);
    write_file("data.err", read_file("a/data.err"));
    // Receiver b's report gets the number .e01 because the join below is given no second name.
    write_file("data.e01", read_file("b/data.err"));

    CliResult r = run_cli({"data.err", "-j"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string joined = read_file("data.err");
    EXPECT_TRUE(contains(joined, "\r\n02\r\n000 001 ")) << joined;
    EXPECT_TRUE(contains(joined, "\r\n03\r\n000 001 ")) << joined;
    // Both receivers got part 1 whole, so the joined list has no section for it.
    EXPECT_FALSE(contains(joined, "\r\n01\r\n")) << joined;
    EXPECT_EQ(crc_stamp("data.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
}

}  // namespace
