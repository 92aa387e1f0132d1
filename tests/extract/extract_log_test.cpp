/*
 * Checks extract_from_log by feeding it small logs and comparing its result code, the files it
 * creates and the text of its messages. Helper functions build the lines of a log, crlf joins
 * them, and a test writes them as log.txt and runs the extraction. The expected table is then put
 * together from HEAD, row and total; since row measures the extracted file on disk, it can only be
 * used after the run. Messages pile up within a test, so clear_messages has to come before a
 * further run whose messages are compared.
 */
#include "extract/extract_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run_state.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

// Names log.txt as the scanned file, so a test that passes another spelling has to write out its
// own heading.
const char HEAD[] =
    "\n--------------------\nKAVRO file extractor\n--------------------\n"
    "\nScanning 'log.txt' for KAVRO-files.\n\n"
    "File         Length Lines\n------------ ------ -----\n";

std::string crlf(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// Names are padded to 12 columns; a longer one such as ABCDEFGHIJ.ZIP pushes the rest of the line
// along.
std::string start_line(int part, int parts, const std::string &name) {
    char line[128];
    snprintf(line, sizeof line, " go_KV. %03d of %03d %-12s 0010000 0800 020 (KAVRO v2.2) \xB0\xB1\xB2*xy",
             part, parts, name.c_str());
    return line;
}

// resize pads a short text or cuts a long one to 62 characters; the tail brings the line to 69,
// the same as a data line of a part.
std::string stop_line(const std::string &text) {
    std::string line = text;
    line.resize(62, ' ');
    return line + "\xB0\xB1\xB2\xDBxyz";
}

// A framed part: start line, two data lines, stop line.
std::vector<std::string> part_lines(int part, int parts, const std::string &name) {
    char stop[64];
    // Part numbers are hexadecimal here but decimal in the start line: part 10 of 12 reads 010 of
    // 012 there and P0A/0C here.
    snprintf(stop, sizeof stop, " stop_KV. (%s.P%02X/%02X) [2B7C6A40]", name.c_str(), part, parts);
    // The letter depends on the part, 'b' for part 1 and 'c' for part 2, so data that ends up in
    // the wrong file shows.
    return {start_line(part, parts, name), std::string(64, 'a' + part) + "12345",
            std::string(64, 'A' + part) + "67890", stop_line(stop)};
}

// The table row of an extracted file: the name, its real size and the lines.
std::string row(const std::string &name, int lines, bool complete = true) {
    // A trailing " -" marks a file that ended without its stop line.
    char text[64];
    snprintf(text, sizeof text, "%-12s %6zu %5d%s\n", name.c_str(), read_file(name).size(), lines,
             complete ? "" : " -");
    return text;
}

std::string total(unsigned long bytes) {
    char text[96];
    snprintf(text, sizeof text, "------------ ====== -----\n      Total: %6lu\n\nAll done!\n", bytes);
    return text;
}

class Extract : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;

    void append(std::vector<std::string> &log, const std::vector<std::string> &lines) {
        log.insert(log.end(), lines.begin(), lines.end());
    }
};

TEST_F(Extract, PartsOfOneFileWithTableAndTotal) {
    // Lines outside a start and stop pair, here and between the parts, must not reach a file.
    std::vector<std::string> log = {"Mailbox prompt >", "read 12"};
    for (int p = 1; p <= 3; p++) {
        append(log, part_lines(p, 3, "DATA.ZIP"));
        log.push_back("junk between the parts");
    }
    write_file("log.txt", crlf(log));

    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);

    EXPECT_EQ(list_dir(), "data.p01 data.p02 data.p03 log.txt");
    unsigned long sum = 0;
    std::string rows;
    for (int p = 1; p <= 3; p++) {
        std::string name = "data.p0" + std::to_string(p);
        ASSERT_TRUE(file_exists(name));
        // For parts the start and stop lines belong to the output, hence four lines each.
        EXPECT_EQ(read_file(name), crlf(part_lines(p, 3, "DATA.ZIP")));
        rows += row(name, 4);
        sum += read_file(name).size();
    }
    EXPECT_EQ(run.messages(), HEAD + rows + total(sum));
}

TEST_F(Extract, OutputNameFollowsTheStartLine) {
    // A single part of one becomes .kav; otherwise the part number is two hex digits, so 10 gives
    // p0a, while 256 is refused, as is 0. The base name is lower case, cut to eight characters,
    // without directories and with inner dots turned into underscores. A go_text frame yields .err
    // and .cor names but not .txt, while go_info accepts .txt or no extension.
    struct Case {
        std::string start;
        const char *name;  // nullptr: nothing extracted
    } cases[] = {
        {start_line(1, 1, "DATA.ZIP"), "data.kav"},
        {start_line(10, 12, "DATA.ZIP"), "data.p0a"},
        {start_line(2, 3, "ABCDEFGHIJ.ZIP"), "abcdefgh.p02"},
        {start_line(1, 3, "X.ERR"), "x.p01"},
        {start_line(0, 3, "DATA.ZIP"), nullptr},
        {start_line(256, 300, "DATA.ZIP"), nullptr},
        {" go_KV. 001 of", nullptr},
        {" go_text. DATA.ERR", "data.err"},
        {" go_text. My.Data.COR", "my_data.cor"},
        {" go_text. NOTES.TXT", nullptr},
        {" go_text. .ERR", nullptr},
        {" go_text. ../x/a.ERR", "a.err"},
        {" go_text. .. .ERR", nullptr},
        {" go_info. .", nullptr},
        {" go_info. README.TXT", "readme.txt"},
        {" go_info. README", "readme"},
        {" go_other. DATA.ERR", nullptr},
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps one case's output out of the next listing.
        ScratchDir inner;
        write_file("log.txt", crlf({c.start, "line one", " stop_text."}));
        ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK) << c.start;
        std::string expected = "log.txt";
        if (c.name)
            expected = std::string(c.name) < "log.txt" ? std::string(c.name) + " " + expected
                                                       : expected + " " + c.name;
        EXPECT_EQ(list_dir(), expected) << c.start;
    }
}

// Reports and corrections do not replace an existing file: with data.err and data.e01 taken, the
// next free name is data.e02. A part does replace its old file, after a message saying so, even
// when its start line names X.ERR.
TEST_F(Extract, FurtherReportsAndCorrectionsGetNumberedNames) {
    write_file("data.err", "first");
    write_file("data.e01", "second");
    write_file("data.cor", "cor");
    write_file("x.p01", "old part");
    std::vector<std::string> report = {" go_text. DATA.ERR", "KAVRO error report: DATA.ZIP 200",
                                       "00", " stop_text."};
    std::vector<std::string> correction = {" go_text. DATA.COR", "KAVRO correction: DATA.ZIP",
                                           " stop_text."};
    std::vector<std::string> log = report;
    append(log, correction);
    append(log, part_lines(1, 2, "X.ERR"));
    write_file("log.txt", crlf(log));

    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);

    EXPECT_EQ(read_file("data.err"), "first");
    EXPECT_EQ(read_file("data.e01"), "second");
    EXPECT_EQ(read_file("data.e02"), crlf(report));
    EXPECT_EQ(read_file("data.cor"), "cor");
    EXPECT_EQ(read_file("data.c01"), crlf(correction));
    EXPECT_EQ(read_file("x.p01"), crlf(part_lines(1, 2, "X.ERR")));
    EXPECT_EQ(run.messages(), HEAD + row("data.e02", 4) + row("data.c01", 3) +
                                  "Existing 'x.p01' overwritten with new file.\n" + row("x.p01", 4) +
                                  total(read_file("data.e02").size() + read_file("data.c01").size() +
                                        read_file("x.p01").size()));
}

TEST_F(Extract, NumberedNamesEndAtFF) {
    write_file("data.err", "first");
    for (int n = 1; n <= 255; n++) {
        char name[16];
        snprintf(name, sizeof name, "data.e%02x", n);
        write_file(name, "copy");
    }
    // The listing is taken before log.txt exists; that name sorts after the data names, so it can
    // simply be appended below.
    std::string before = list_dir();
    write_file("log.txt", crlf({" go_text. DATA.ERR", "00", " stop_text."}));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(list_dir(), before + " log.txt");
    EXPECT_EQ(read_file("data.eff"), "copy");
    // With e01 to eff all taken, the row shows the plain name data.err and no size.
    EXPECT_EQ(run.messages(), HEAD + std::string("data.err     ------ -----\nNo files found....\n"));
}

TEST_F(Extract, FilterSelectsByOutputName) {
    std::vector<std::string> log = part_lines(1, 2, "XABCY.ZIP");
    append(log, part_lines(1, 2, "OTHER.ZIP"));
    write_file("log.txt", crlf(log));
    // The filter ignores case and matches inside the name; a file it rejects still gets a row,
    // with dashes and outside the total.
    ASSERT_EQ(extract_from_log("log.txt", "ABC"), RESULT_OK);
    EXPECT_TRUE(file_exists("xabcy.p01"));
    EXPECT_FALSE(file_exists("other.p01"));
    EXPECT_EQ(run.messages(), HEAD + row("xabcy.p01", 4) + "other.p01    ------ -----\n" +
                                  total(read_file("xabcy.p01").size()));

    run.clear_messages();
    ASSERT_EQ(extract_from_log("log.txt", "zzz"), RESULT_OK);
    // When a filter matches nothing, the closing line speaks of matching files, unlike the plain
    // one for a log without files.
    EXPECT_EQ(run.messages(), HEAD + std::string("xabcy.p01    ------ -----\n"
                                                 "other.p01    ------ -----\n"
                                                 "No matching files found....\n"));
}

TEST_F(Extract, CutOffFilesKeepWhatWasCopied) {
    std::vector<std::string> first = part_lines(1, 2, "DATA.ZIP");
    first.pop_back();  // no stop line: the next start line interrupts it
    std::vector<std::string> log = first;
    std::vector<std::string> second = part_lines(2, 2, "DATA.ZIP");
    second.pop_back();
    append(log, second);
    // The log ends without a stop line and without a final line end.
    std::string text = crlf(log) + "last piece";
    write_file("log.txt", text);

    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);

    // The next start line ends the first file and opens the second, so it is missing from the
    // first.
    EXPECT_EQ(read_file("data.p01"), crlf(first));
    EXPECT_EQ(read_file("data.p02"), crlf(second) + "last piece");
    // Both rows carry the mark, and the piece without a line end counts as the fourth line and in
    // the total.
    EXPECT_EQ(run.messages(), HEAD + row("data.p01", 3, false) + row("data.p02", 4, false) +
                                  total(read_file("data.p01").size() +
                                        read_file("data.p02").size()));
}

TEST_F(Extract, InfoFileWithoutFrameLines) {
    write_file("log.txt", crlf({" go_info. README.TXT", "Hello,", "", "this is the info.",
                                " stop_info.", "after"}));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    // Unlike parts and reports, an info file leaves out its frame lines; the empty line counts,
    // giving three.
    EXPECT_EQ(read_file("readme.txt"), crlf({"Hello,", "", "this is the info."}));
    EXPECT_EQ(run.messages(), HEAD + row("readme.txt", 3) + total(read_file("readme.txt").size()));
}

TEST_F(Extract, LongLinesAndLoneLineEndsCountAsWritten) {
    // A 100-character line arrives in two pieces; CR and LF alone end lines
    // as well, and every line end reaches the file as CR LF.
    std::string long_line(100, 'q');
    write_file("log.txt", " go_text. DATA.ERR\n" + long_line + "\rshort\n stop_text.\r\n");
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("data.err"), crlf({" go_text. DATA.ERR", long_line, "short", " stop_text."}));
    // Five lines for four line ends: start, two pieces of the long line, short and stop.
    EXPECT_EQ(run.messages(), HEAD + row("data.err", 5) + total(read_file("data.err").size()));
}

TEST_F(Extract, FilesGoToTheOutputDirectory) {
    make_dir("out");
    run_settings.output_dir = "out/";
    write_file("log.txt", crlf(part_lines(1, 1, "DATA.ZIP")));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(list_dir("out"), "data.kav");
    EXPECT_EQ(list_dir(), "log.txt out");
}

TEST_F(Extract, LogIsNeverOverwritten) {
    std::string text = crlf({" go_info. LOG.TXT", "text", " stop_info."});
    write_file("log.txt", text);
    make_dir("sub");
    // The output log.txt is the log under every spelling of its name.
    const std::string names[] = {"log.txt", "./log.txt", "sub/../log.txt", dir.file("log.txt")};
    for (const std::string &name : names) {
        run.clear_messages();
        ASSERT_EQ(extract_from_log(name.c_str(), nullptr), RESULT_OK) << name;
        EXPECT_EQ(read_file("log.txt"), text) << name;
        EXPECT_EQ(run.messages(), "\n--------------------\nKAVRO file extractor\n--------------------\n"
                                  "\nScanning '" + name + "' for KAVRO-files.\n\n"
                                  "File         Length Lines\n------------ ------ -----\n"
                                  "log.txt      ------ -----\nNo files found....\n")
            << name;
    }
    // Another file of the same name is written as usual.
    make_dir("out");
    // The output is now out/log.txt, a different file, so sharing the log's name alone must not
    // cause a refusal.
    run_settings.output_dir = "out/";
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("out/log.txt"), "text\r\n");
    EXPECT_EQ(read_file("log.txt"), text);
}

TEST_F(Extract, RunFilesAreNeverWritten) {
    // With -Q the messages go to kavro.out here; a log must not write into it.
    write_file("kavro.out", "messages");
    // Case makes no difference: KAVRO.OUT and Kavro.Fls have to be refused just like kavro.tmp.
    write_file("log.txt", crlf({" go_info. KAVRO.OUT", "forged", " stop_info.", " go_info. kavro.tmp",
                                "x", " stop_info.", " go_info. Kavro.Fls", "y", " stop_info."}));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("kavro.out"), "messages");
    EXPECT_EQ(list_dir(), "kavro.out log.txt");
    EXPECT_TRUE(contains(run.messages(), "kavro.out    ------ -----\n")) << run.messages();
}

TEST_F(Extract, NulBytesKeepTheirLineAndItsEnd) {
    // Each NUL byte is copied, and the line end after it is kept.
    using namespace std::string_literals;
    // The s suffix keeps the full length; a string made from a plain literal would end at its
    // first NUL byte. The line of a single NUL ends in LF alone and is written with CR LF.
    const std::string log = " go_text. DATA.ERR\r\nab\0cd\r\n\0\nx\0\r\n stop_text.\r\n"s
                            " go_info. TAIL.TXT\r\ne\0nd"s;
    write_file("log.txt", log);
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("data.err"),
              " go_text. DATA.ERR\r\nab\0cd\r\n\0\r\nx\0\r\n stop_text.\r\n"s);
    EXPECT_EQ(read_file("tail.txt"), "e\0nd"s);
    // tail.txt holds four bytes with no line end or stop line, so it counts one line and is marked
    // as cut off.
    EXPECT_EQ(run.messages(), HEAD + row("data.err", 5) + row("tail.txt", 1, false) +
                                  total(read_file("data.err").size() + read_file("tail.txt").size()));
}

TEST_F(Extract, OutputThatCannotBeCreatedIsSkipped) {
    // A directory with the output's name makes creating the file fail; the run goes on and still
    // returns RESULT_OK.
    make_dir("data.kav");
    std::vector<std::string> log = part_lines(1, 1, "DATA.ZIP");
    append(log, part_lines(1, 2, "NEXT.ZIP"));
    write_file("log.txt", crlf(log));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(read_file("next.p01"), crlf(part_lines(1, 2, "NEXT.ZIP")));
    std::string messages = run.messages();
    EXPECT_NE(messages.find("data.kav     ------ -----\n"), std::string::npos);
    EXPECT_NE(messages.find(row("next.p01", 4) + total(read_file("next.p01").size())),
              std::string::npos);
}

TEST_F(Extract, LogWithoutFilesOrLog) {
    // A stop line with no open file is passed over, and a log without files is no error.
    write_file("log.txt", crlf({"nothing here", " stop_KV. stray stop line"}));
    ASSERT_EQ(extract_from_log("log.txt", nullptr), RESULT_OK);
    EXPECT_EQ(run.messages(), HEAD + std::string("No files found....\n"));
    EXPECT_EQ(list_dir(), "log.txt");

    run.clear_messages();
    // A log that can't be opened is reported right after the title, with no scanning line or table
    // head.
    EXPECT_EQ(extract_from_log("missing.txt", nullptr), RESULT_CANT_OPEN);
    EXPECT_EQ(run.messages(),
              "\n--------------------\nKAVRO file extractor\n--------------------\n"
              "\a\n'missing.txt': Can't open. Break.\n");
}

}  // namespace
