/*
 * Checks how two error reports are merged, and how a numbered series of them is joined into one.
 * The tests build texts with report_text, write them with write_report and run the join; a
 * successful result is compared byte for byte with the expected text after stamping, so layout and
 * CRC are checked together. The first argument of a join is the target that takes the result.
 * Where a join is refused, the target must be unchanged. Messages gather in the run object, so
 * loops that look at them clear them before each join.
 */
#include "recovery/join_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

// Compared with the whole message output, so the bell character in front and the closing break
// line count too.
const char DIFFER[] = "\aThe two error reports do not refer to the same original file!\nBreak.\n";
const char TIMES_DIFFER[] =
    "\aThe two error reports do not refer to the same original file!\n"
    "The timestamps contained are different!\nBreak.\n";

// Every line gets sep, the last one included, so the text ends with a line end.
std::string lines_of(const std::vector<std::string> &lines, const std::string &sep = "\r\n") {
    std::string text;
    for (const std::string &line : lines) text += line + sep;
    return text;
}

// An error report as the report writer lays it out: the header fields after
// "KAVRO error report: ", the list lines and the timestamp line (empty for
// none).
std::string report_text(const std::string &fields, const std::vector<std::string> &list,
                        const std::string &timestamp, const std::string &sep = "\r\n") {
    // crc_stamp is given "00\n" as its end mark, and the eight underscores after that line hold
    // the place of the stamp.
    std::vector<std::string> lines = {" go_text. DATA.ERR", "KAVRO error report: " + fields};
    lines.insert(lines.end(), list.begin(), list.end());
    if (!timestamp.empty()) lines.push_back(timestamp);
    lines.push_back("00");
    lines.push_back("________");
    lines.push_back(" stop_text.");
    return lines_of(lines, sep);
}

// With stamp false the underscores stay in the file. An ASSERT needs a function returning void,
// and its failure leaves only this function: the calling test runs on with the file as it is.
void write_report(const std::string &name, const std::string &text, bool stamp = true) {
    write_file(name, text);
    if (stamp) {
        ASSERT_EQ(crc_stamp(name.c_str(), "KA", "00\n", STAMP_WRITE), RESULT_OK);
    }
}

// The stamped bytes a report with this content must have.
std::string stamped(const std::string &text) {
    // Goes through a real file because crc_stamp works on a named one. The name differs from those
    // of the reports and of kavro.tmp, so this can be called while they exist.
    write_report("expected.tmp", text);
    std::string bytes = read_file("expected.tmp");
    remove("expected.tmp");
    return bytes;
}

// gtest makes a new fixture for each test. Members are built in order and destroyed in reverse, so
// dir outlives run.
class JoinTwo : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;
};

// Part 01 is in both reports: 001 002 and 002 003 give 001 002 003, with the shared 002 written
// once. Part 02 comes from b.err alone and is sorted in before 04. FFF ends the list of each part.
TEST_F(JoinTwo, MergesListsPartByPart) {
    write_report("a.err", report_text("DATA.ZIP 200 100000",
                                      {"01", "001 002 FFF", "04", "005 FFF"}, "[2B7C6A40]"));
    write_report("b.err", report_text("DATA.ZIP 200 100000",
                                      {"01", "002 003 FFF", "02", "1FF FFF"}, "[2B7C6A40]"));
    std::string other_before = read_file("b.err");

    ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);

    EXPECT_EQ(read_file("a.err"),
              stamped(report_text("DATA.ZIP 200 100000",
                                  {"01", "001 002 003 FFF", "02", "1FF FFF", "04", "005 FFF"},
                                  "[2B7C6A40]")));
    // The longer start mark begins at the same place as the "KA" that write_report uses, so the
    // stamp holds for either.
    EXPECT_EQ(crc_stamp("a.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
    EXPECT_EQ(read_file("b.err"), other_before);
    EXPECT_FALSE(file_exists("kavro.tmp"));
    EXPECT_EQ(run.messages(), "'b.err' has been joined to 'a.err'.\n");
}

// A line takes 18 entries, and the closing FFF counts as one. With 18 missing lines, 000 to 011 in
// hex, the line is full and FFF stands alone on the next; with 19, 012 and FFF share the second
// line.
TEST_F(JoinTwo, EighteenNumbersFillALine) {
    struct Case {
        int count;
        std::vector<std::string> expected;
    } cases[] = {
        {18, {"01", "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011",
              "FFF"}},
        {19, {"01", "000 001 002 003 004 005 006 007 008 009 00A 00B 00C 00D 00E 00F 010 011",
              "012 FFF"}},
    };
    for (const Case &c : cases) {
        // The numbers are split between the reports: even ones in the target,
        // odd ones in the other.
        std::string even, odd;
        // Of 18 numbers each report gets nine, so neither input fills a line and the break comes
        // from writing the merged list. As the numbers alternate, putting one list after the other
        // would give the wrong order.
        for (int n = 0; n < c.count; n++) {
            char number[16];
            snprintf(number, sizeof number, "%03X ", n);
            (n % 2 ? odd : even) += number;
        }
        write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", even + "FFF"}, "[1]"));
        write_report("b.err", report_text("DATA.ZIP 200 100000", {"01", odd + "FFF"}, "[1]"));
        ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK) << c.count;
        EXPECT_EQ(read_file("a.err"), stamped(report_text("DATA.ZIP 200 100000", c.expected, "[1]")))
            << c.count;
    }
}

// A field that one report lacks is no conflict: it is filled in from the other, whichever of them
// is the target. The name between slashes goes before the length, even when the target had only
// the length.
TEST_F(JoinTwo, MissingHeaderFieldsAreTakenFromTheOther) {
    // With this name the header line is 20 + 14 + 46 + 8 = 88 characters long.
    const std::string long_name = "A rather long file name of forty-six chars.zip";
    struct Case {
        std::string target;
        std::string other;
        std::string joined;
    } cases[] = {
        {"DATA.ZIP 200", "DATA.ZIP 200 100000", "DATA.ZIP 200 100000"},
        {"DATA.ZIP 200 100000", "DATA.ZIP 200", "DATA.ZIP 200 100000"},
        {"DATA.ZIP 200", "DATA.ZIP 200", "DATA.ZIP 200"},
        {"DATA.ZIP 200 100000", "DATA.ZIP 200 /Data File.zip/ 100000",
         "DATA.ZIP 200 /Data File.zip/ 100000"},
        {"DATA.ZIP 200 /Data File.zip/", "DATA.ZIP 200 100000",
         "DATA.ZIP 200 /Data File.zip/ 100000"},
        // A header line longer than 80 characters is read whole.
        {"DATA.ZIP 200 100000", "DATA.ZIP 200 /" + long_name + "/ 100000",
         "DATA.ZIP 200 /" + long_name + "/ 100000"},
    };
    // The reports list different parts, so each case also shows that both lists arrive in the
    // result.
    for (const Case &c : cases) {
        write_report("a.err", report_text(c.target, {"01", "001 FFF"}, "[1]"));
        write_report("b.err", report_text(c.other, {"02", "002 FFF"}, "[1]"));
        ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK) << c.joined;
        EXPECT_EQ(read_file("a.err"),
                  stamped(report_text(c.joined, {"01", "001 FFF", "02", "002 FFF"}, "[1]")))
            << c.joined;
    }
}

TEST_F(JoinTwo, LongNamesAreKeptWholeWithTheLength) {
    const std::string name_200(200, 'n');
    // 250 plus the 7 of ".tar.gz" makes 257, so the cut to 256 below drops the last z and leaves a
    // name of exactly the greatest length kept.
    const std::string name_256 = std::string(250, 'm') + ".tar.gz";
    const std::string name_300(300, 'o');
    struct Case {
        std::string target;
        std::string joined;
    } cases[] = {
        {"DATA.ZIP 200 /" + name_200 + "/ 100000", "DATA.ZIP 200 /" + name_200 + "/ 100000"},
        {"DATA.ZIP 200 /" + name_256.substr(0, 256) + "/ 100000",
         "DATA.ZIP 200 /" + name_256.substr(0, 256) + "/ 100000"},
        // Beyond what a report's reader keeps, the name is cut, but the
        // length after it is still read.
        {"DATA.ZIP 200 /" + name_300 + "/ 100000",
         "DATA.ZIP 200 /" + name_300.substr(0, 256) + "/ 100000"},
        // Without its closing "/" there is no long name (and no length).
        {"DATA.ZIP 200 /a name 100000", "DATA.ZIP 200 100000"},
    };
    // In the last case the length in the joined header comes from b.err, as the target's own is
    // lost with the unclosed name.
    for (const Case &c : cases) {
        write_report("a.err", report_text(c.target, {"01", "001 FFF"}, "[1]"));
        write_report("b.err", report_text("DATA.ZIP 200 100000", {"02", "002 FFF"}, "[1]"));
        ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK) << c.target;
        EXPECT_EQ(read_file("a.err"),
                  stamped(report_text(c.joined, {"01", "001 FFF", "02", "002 FFF"}, "[1]")))
            << c.target;
    }
    // A long name with its length in the other report only: both are taken.
    write_report("a.err", report_text("DATA.ZIP 200", {"01", "001 FFF"}, "[1]"));
    write_report("b.err",
                 report_text("DATA.ZIP 200 /" + name_200 + "/ 100000", {"02", "002 FFF"}, "[1]"));
    ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);
    EXPECT_EQ(read_file("a.err"),
              stamped(report_text("DATA.ZIP 200 /" + name_200 + "/ 100000",
                                  {"01", "001 FFF", "02", "002 FFF"}, "[1]")));
    // Lengths still must agree when the long name is long.
    write_report("b.err",
                 report_text("DATA.ZIP 200 /" + name_200 + "/ 100001", {"02", "002 FFF"}, "[1]"));
    // a.err still carries the length 100000 from the join just made, which 100001 contradicts.
    EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_REPORTS_DIFFER);
}

TEST_F(JoinTwo, ReportWithoutMissingLinesStillHasItsTimestampRead) {
    // "FFF" alone is the list of a report with no missing lines.
    struct Case {
        std::vector<std::string> target;
        std::vector<std::string> other;
        // Empty when neither report misses a line: the result then has no list lines at all, not
        // even an FFF.
        std::vector<std::string> joined;
    } cases[] = {
        {{"FFF"}, {"01", "001 FFF"}, {"01", "001 FFF"}},
        {{"01", "001 FFF"}, {"FFF"}, {"01", "001 FFF"}},
        {{"FFF"}, {"FFF"}, {}},
    };
    for (const Case &c : cases) {
        write_report("a.err", report_text("DATA.ZIP 200 100000", c.target, "[2B7C6A40]"));
        write_report("b.err", report_text("DATA.ZIP 200 100000", c.other, "[2B7C6A40]"));
        ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);
        EXPECT_EQ(read_file("a.err"),
                  stamped(report_text("DATA.ZIP 200 100000", c.joined, "[2B7C6A40]")));
    }
    // So differing timestamps are found behind it.
    for (int swap = 0; swap < 2; swap++) {
        // The empty report is the target in one round and the other report in the next, since in
        // both roles the reader has to get past the lone FFF to the timestamp. 2B7C6A40 against
        // 2B7C6A42 then refuses the join.
        std::string empty = report_text("DATA.ZIP 200 100000", {"FFF"}, "[2B7C6A40]");
        std::string listed = report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[2B7C6A42]");
        write_report("a.err", swap ? listed : empty);
        write_report("b.err", swap ? empty : listed);
        std::string before = read_file("a.err");
        run.clear_messages();
        EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_REPORTS_DIFFER) << swap;
        EXPECT_EQ(run.messages(), TIMES_DIFFER);
        EXPECT_EQ(read_file("a.err"), before);
        EXPECT_FALSE(file_exists("kavro.tmp"));
    }
}

// Hex digits in either case, some leading zeros, a missing closing bracket and values up to
// FFFFFFFF are accepted, and written back in upper case, without leading zeros and with both
// brackets. 100000000 is one too large. Signs, blanks, an empty bracket and stray characters in or
// after it are refused, and so is the very long run of zeros, though its value would be 1.
TEST_F(JoinTwo, TimestampsMustBeUnsigned32BitHex) {
    struct Case {
        const char *token;
        const char *written;  // nullptr: the report is invalid
    } cases[] = {
        {"[FFFFFFFF]", "[FFFFFFFF]"},
        {"[00000002B7C6A40]", "[2B7C6A40]"},
        {"[2b7c6a40", "[2B7C6A40]"},
        {"[-1]", nullptr},
        {"[+1]", nullptr},
        {"[100000000]", nullptr},
        {"[]", nullptr},
        {"[12G]", nullptr},
        {"[1]x", nullptr},
        {"[ 1]", nullptr},
        {"[0000000000000000000000000000000000001]", nullptr},
    };
    for (const Case &c : cases) {
        // Both roles are tried, since the message has to name the file that holds the bad token.
        for (int in_target = 0; in_target < 2; in_target++) {
            std::string bad = report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, c.token);
            // This report has no timestamp, so the one in the result can only come from the token.
            std::string good = report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, "");
            // Unstamped, so that the token itself is what is judged.
            write_report("a.err", in_target ? bad : good, false);
            write_report("b.err", in_target ? good : bad, false);
            std::string before = read_file("a.err");
            run.clear_messages();
            ResultCode result = join_two_error_reports("a.err", "b.err");
            if (c.written) {
                EXPECT_EQ(result, RESULT_OK) << c.token;
                // The result is stamped although neither input was.
                EXPECT_EQ(read_file("a.err"),
                          stamped(report_text("DATA.ZIP 200 100000", {"01", "001 002 FFF"},
                                              c.written)))
                    << c.token;
            } else {
                EXPECT_EQ(result, RESULT_CORRUPT) << c.token << in_target;
                EXPECT_NE(run.messages().find(std::string("\aInvalid error report: '") +
                                              (in_target ? "a.err" : "b.err") + "'\n"),
                          std::string::npos)
                    << c.token << in_target;
                EXPECT_EQ(read_file("a.err"), before) << c.token;
                EXPECT_FALSE(file_exists("kavro.tmp")) << c.token;
            }
        }
    }
}

// One field differs in each case: the name twice, then the lines per part, then the length. Equal
// timestamps keep the extra line of TIMES_DIFFER out of the message.
TEST_F(JoinTwo, ReportsOfDifferentFilesDoNotJoin) {
    const char *others[] = {
        "data.zip 200 100000",  // short names differ in case only
        "DATA.ZI 200 100000",
        "DATA.ZIP 1FF 100000",
        "DATA.ZIP 200 100001",
    };
    std::string target = report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]");
    for (const char *other : others) {
        write_report("a.err", target);
        std::string before = read_file("a.err");
        write_report("b.err", report_text(other, {"01", "002 FFF"}, "[1]"));
        run.clear_messages();
        EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_REPORTS_DIFFER) << other;
        EXPECT_EQ(run.messages(), DIFFER) << other;
        EXPECT_EQ(read_file("a.err"), before) << other;
        EXPECT_FALSE(file_exists("kavro.tmp"));
    }
}

// A timestamp of 0 counts as none: [0] is not written back and does not conflict with a real one.
// Where only one report has a real timestamp, the result takes it.
TEST_F(JoinTwo, TimestampOfEitherReportIsKept) {
    struct Case {
        const char *target;
        const char *other;
        const char *joined;
    } cases[] = {
        {"", "", ""},
        {"[0]", "", ""},
        {"", "[2B7C6A40]", "[2B7C6A40]"},
        {"[2B7C6A40]", "[0]", "[2B7C6A40]"},
        {"[2B7C6A40]", "[2B7C6A40]", "[2B7C6A40]"},
    };
    for (const Case &c : cases) {
        write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, c.target));
        write_report("b.err", report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, c.other));
        ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK) << c.target << c.other;
        EXPECT_EQ(read_file("a.err"),
                  stamped(report_text("DATA.ZIP 200 100000", {"01", "001 002 FFF"}, c.joined)))
            << c.target << "|" << c.other;
    }
}

// Header and lists would merge without trouble, so the timestamps alone cause the refusal.
TEST_F(JoinTwo, DifferentTimestampsLeaveTargetUnchanged) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[2B7C6A40]"));
    write_report("b.err", report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, "[2B7C6A42]"));
    std::string before = read_file("a.err");
    EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_REPORTS_DIFFER);
    EXPECT_EQ(run.messages(), TIMES_DIFFER);
    EXPECT_EQ(read_file("a.err"), before);
    EXPECT_FALSE(file_exists("kavro.tmp"));
}

// Merging a list with itself changes nothing, so the bytes come out equal, stamp included. This
// needs the second report to be read before the target is replaced, as both are one file.
TEST_F(JoinTwo, JoiningIntoItselfKeepsListAndRewritesStamp) {
    std::string text = report_text("DATA.ZIP 200 100000", {"01", "001 00A FFF", "03", "000 FFF"},
                                   "[2B7C6A40]");
    write_report("a.err", text);
    std::string before = read_file("a.err");
    ASSERT_EQ(join_two_error_reports("a.err", "a.err"), RESULT_OK);
    EXPECT_EQ(read_file("a.err"), before);
    // Still holding its placeholder, the report gets its stamp written.
    write_report("a.err", text, false);
    ASSERT_EQ(join_two_error_reports("a.err", "a.err"), RESULT_OK);
    // Equal bytes show that the join put the same stamp in place of the underscores as crc_stamp
    // did before.
    EXPECT_EQ(read_file("a.err"), before);
}

TEST_F(JoinTwo, UnusableReportsGiveCorrupt) {
    std::string good = report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]");
    write_report("a.err", good);
    std::string before = read_file("a.err");

    std::string damaged = before;
    // The stamp was made for 001, so with 201 in its place the CRC no longer matches.
    damaged[damaged.find("001 FFF")] = '2';
    write_file("b.err", damaged);
    EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_CORRUPT);
    EXPECT_NE(run.messages().find("\a\n'b.err' is corrupted.\n"), std::string::npos);

    // There is no header line here, and no file at all in the next call; both give the same code
    // as a wrong CRC.
    write_file("b.err", "no report in here\r\n");
    EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_CORRUPT);
    EXPECT_EQ(join_two_error_reports("a.err", "missing.err"), RESULT_CORRUPT);

    // Unstamped, so it passes on to the header, which has no usable fields.
    const char *bad_headers[] = {"", "DATA.ZIP", "DATA.ZIP 0 100", "DATA.ZIP 201 100",
                                 "DATA.ZIP 200 -5"};
    // In turn: no fields, no lines per part, zero lines, 201 hex (513, one more than the 512 lines
    // a part can have) and a negative length.
    for (const char *header : bad_headers) {
        write_file("b.err", report_text(header, {"01", "001 FFF"}, "[1]"));
        run.clear_messages();
        EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_CORRUPT) << header;
        EXPECT_NE(run.messages().find("\aInvalid error report: 'b.err'\n"), std::string::npos)
            << header;
    }
    // Checked once at the end, so it covers every refused join above.
    EXPECT_EQ(read_file("a.err"), before);
    EXPECT_FALSE(file_exists("kavro.tmp"));
}

// A missing stamp brings only a notice, unlike a wrong one: the lists are merged and the target is
// stamped as usual.
TEST_F(JoinTwo, UnstampedReportJoinsAfterNotice) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    // Without its placeholder line the report carries no stamp at all.
    write_file("b.err", lines_of({" go_text. DATA.ERR", "KAVRO error report: DATA.ZIP 200 100000",
                                  "01", "002 FFF", "[1]", "00", " stop_text."}));
    ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);
    EXPECT_NE(run.messages().find("'b.err': no CRC found."), std::string::npos);
    EXPECT_EQ(read_file("a.err"),
              stamped(report_text("DATA.ZIP 200 100000", {"01", "001 002 FFF"}, "[1]")));
}

TEST_F(JoinTwo, TokensOutOfRangeAreIgnored) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "005 FFF", "FF", "1FF FFF"},
                                      ""));
    // Line 200 (512) lies beyond a part; part 01 after part 02 and part 1FF
    // beyond the last part are dropped with their lists; the timestamp after
    // them is still found.
    write_file("b.err", lines_of({"KAVRO error report: DATA.ZIP 200", "02", "001 200 FFF", "01",
                                  "009 FFF", "1FF", "003 FFF", "[2B7C6A40]", "00"}));
    ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);
    EXPECT_EQ(read_file("a.err"),
              stamped(report_text("DATA.ZIP 200 100000",
                                  {"01", "005 FFF", "02", "001 FFF", "FF", "1FF FFF"},
                                  "[2B7C6A40]")));
}

// FF is the last part, so the reader must go on past its list to find the timestamp. a.err is the
// second argument here, so the timestamp has to pass from the other report into the target.
TEST_F(JoinTwo, TimestampAfterLastPartIsRead) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"FF", "000 FFF"}, "[2B7C6A40]"));
    write_report("b.err", report_text("DATA.ZIP 200 100000", {"FF", "001 FFF"}, ""));
    ASSERT_EQ(join_two_error_reports("b.err", "a.err"), RESULT_OK);
    EXPECT_EQ(read_file("b.err"),
              stamped(report_text("DATA.ZIP 200 100000", {"FF", "000 001 FFF"}, "[2B7C6A40]")));
}

TEST_F(JoinTwo, PacketSeparatorEndsEveryLine) {
    // The join takes the line end for its output from these shared settings, so this must be set
    // before it runs. The inputs are built with the same "\r".
    run_settings.line_separator = "\r";
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]", "\r"));
    write_report("b.err", report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, "[1]", "\r"));
    ASSERT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_OK);
    // write_report gives crc_stamp the end mark "00\n" here too, and stamping has to succeed
    // though these lines end in "\r".
    write_report("expected.err",
                 report_text("DATA.ZIP 200 100000", {"01", "001 002 FFF"}, "[1]", "\r"));
    EXPECT_EQ(read_file("a.err"), read_file("expected.err"));
}

TEST_F(JoinTwo, TemporaryFileThatCannotBeWrittenGivesFailed) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    write_report("b.err", report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, "[1]"));
    std::string before = read_file("a.err");
    // A directory under the name of the temporary file keeps it from being opened for writing,
    // without depending on access rights.
    make_dir("kavro.tmp");
    EXPECT_EQ(join_two_error_reports("a.err", "b.err"), RESULT_FAILED);
    EXPECT_EQ(run.messages(), "\aCan't write new error report.\nBreak.\n");
    // The new report goes to kavro.tmp first, so a failure there leaves the target whole.
    EXPECT_EQ(read_file("a.err"), before);
}

TEST_F(JoinTwo, ReportNamedLikeTheTemporaryFileIsNotWiped) {
    write_report("a.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    write_report("kavro.tmp", report_text("DATA.ZIP 200 100000", {"01", "002 FFF"}, "[1]"));
    std::string before = read_file("kavro.tmp");
    // "./kavro.tmp" and "kavro.tmp" are different strings for the same file, so comparing the
    // names as text would miss the clash. Opening the temporary file for writing would then empty
    // the report that is to be joined.
    EXPECT_EQ(join_two_error_reports("a.err", "./kavro.tmp"), RESULT_FAILED);
    EXPECT_EQ(read_file("kavro.tmp"), before);
}

// Gives the tests of join_error_reports a suite name of their own, with the same scratch directory
// and message capture.
class MultipleJoin : public JoinTwo {};

TEST_F(MultipleJoin, JoinsNumberedReportsUntilFiveAreMissing) {
    write_report("data.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    write_report("data.e01", report_text("DATA.ZIP 200 100000", {"02", "002 FFF"}, "[1]"));
    write_report("data.e03", report_text("DATA.ZIP 200 100000", {"03", "003 FFF"}, "[1]"));
    // e04 to e08 are missing, so e09 is never reached.
    write_report("data.e09", report_text("DATA.ZIP 200 100000", {"04", "004 FFF"}, "[1]"));
    ASSERT_EQ(join_error_reports("data.err", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("data.err"),
              stamped(report_text("DATA.ZIP 200 100000",
                                  {"01", "001 FFF", "02", "002 FFF", "03", "003 FFF"}, "[1]")));
    EXPECT_EQ(run.messages(),
              "'data.e01' has been joined to 'data.err'.\n"
              "'data.e03' has been joined to 'data.err'.\n");
}

// data.e02 would fit, but data.err keeps its bytes and the output holds just the one refusal: the
// series stops at data.e01 and returns the code of that join.
TEST_F(MultipleJoin, FailedJoinEndsTheSeries) {
    write_report("data.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    write_report("data.e01", report_text("OTHER.ZIP 200 100000", {"02", "002 FFF"}, "[1]"));
    write_report("data.e02", report_text("DATA.ZIP 200 100000", {"03", "003 FFF"}, "[1]"));
    std::string before = read_file("data.err");
    EXPECT_EQ(join_error_reports("data.err", nullptr), RESULT_REPORTS_DIFFER);
    EXPECT_EQ(read_file("data.err"), before);
    EXPECT_EQ(run.messages(), DIFFER);
}

// data.e01 is there to be ignored: with a second name given, numbered reports are not looked for,
// so part 02 must be absent from the result.
TEST_F(MultipleJoin, SecondNameJoinsJustThatReport) {
    write_report("data.err", report_text("DATA.ZIP 200 100000", {"01", "001 FFF"}, "[1]"));
    write_report("data.e01", report_text("DATA.ZIP 200 100000", {"02", "002 FFF"}, "[1]"));
    write_report("x.err", report_text("DATA.ZIP 200 100000", {"03", "003 FFF"}, "[1]"));
    ASSERT_EQ(join_error_reports("data.err", "x.err"), RESULT_OK);
    EXPECT_EQ(read_file("data.err"),
              stamped(report_text("DATA.ZIP 200 100000", {"01", "001 FFF", "03", "003 FFF"},
                                  "[1]")));
}

}  // namespace
