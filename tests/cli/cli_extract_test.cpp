/*
 * Feeds captured logs to the extract mode and checks which files come out of them, byte for byte
 * where it matters. Most logs are written by hand; the larger ones are built from parts that the
 * tool itself encoded, and the extracted parts are then decoded to compare with the original. The
 * helpers take texts apart into lines and join them again to drop lines or change line ends.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>

#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// A log that captured the three parts of data.bin between mailbox chatter.
std::string capture_parts() {
    // Reads the parts from the current directory, so it has to run before a test removes them.
    std::string log = "Connected to the mailbox.\r\n";
    for (const char *part : {"data.p01", "data.p02", "data.p03"})
        log += "Msg #12 from sender\r\n" + read_file(part) + "\r\n>\r\n";
    return log;
}

TEST(CliExtract, ExtractedPartsDecodeToTheOriginal) {
    ScratchDir dir;
    const std::string original = random_bytes(20000, 3);
    write_file("data.bin", original);
    ASSERT_EQ(run_cli({"data.bin"}, dir.path()).exit_code, 0);
    // Kept in memory, because the files are deleted before the extraction that must reproduce
    // them.
    std::string parts[3] = {read_file("data.p01"), read_file("data.p02"), read_file("data.p03")};
    write_file("log.txt", capture_parts());
    // data.bin goes as well, so the final comparison can only succeed with a newly decoded file.
    for (const char *part : {"data.p01", "data.p02", "data.p03", "data.bin"}) remove(part);

    CliResult r = run_cli({"log.txt", "-x"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir(), "data.p01 data.p02 data.p03 log.txt");
    EXPECT_EQ(read_file("data.p01"), parts[0]);
    EXPECT_EQ(read_file("data.p03"), parts[2]);
    EXPECT_TRUE(contains(r.output, "\nAll done!\n")) << r.output;

    ASSERT_EQ(run_cli({"data"}, dir.path()).exit_code, 0);
    EXPECT_EQ(read_file("data.bin"), original);
}

TEST(CliExtract, LogWithExtensionXIsExtracted) {
    ScratchDir dir;
    write_file("log.x", " go_info. NOTE.TXT\r\nhello\r\n stop_info.\r\n");
    // No -x is given here: the extension .x alone selects extraction.
    CliResult r = run_cli({"log.x"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("note.txt"), "hello\r\n");
    // The summary gives bytes and lines: "hello" with its CRLF is 7 bytes in 1 line.
    EXPECT_TRUE(contains(r.output, "note.txt          7     1\n")) << r.output;
}

TEST(CliExtract, FilterAndOutputDirectory) {
    ScratchDir dir;
    make_dir("in");
    write_file("in/log.txt",
               " go_text. ABC.ERR\r\nKAVRO error report: ABC.ZIP 200\r\n stop_text.\r\n"
               " go_text. OTHER.ERR\r\nKAVRO error report: OTHER.ZIP 200\r\n stop_text.\r\n");
    // The filter ignores case, as Abc matches ABC.ERR. With -g the output goes to the directory of
    // the log instead of the working directory.
    CliResult r = run_cli({"in/log.txt", "-x", "Abc", "-g"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir("in"), "abc.err log.txt");
    // An entry that the filter rejects is still listed, with dashes in place of its size and line
    // count.
    EXPECT_TRUE(contains(r.output, "other.err    ------ -----\n")) << r.output;

    // A filter without a match is no error, and nothing is written.
    r = run_cli({"in/log.txt", "-x", "none"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "No matching files found....\n")) << r.output;
    EXPECT_EQ(list_dir(), "in");
}

TEST(CliExtract, LogNamedByItsFullPathIsNotOverwritten) {
    ScratchDir dir;
    // The first entry has the name of the log itself. The command line gives the full path and the
    // entry only a bare name, so comparing the two texts would not show that they mean the same
    // file.
    const std::string log =
        " go_info. LOG.TXT\r\ntext\r\n stop_info.\r\n go_info. NOTE.TXT\r\nhello\r\n stop_info.\r\n";
    write_file("log.txt", log);
    CliResult r = run_cli({dir.file("log.txt"), "-x"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("log.txt"), log);
    EXPECT_EQ(read_file("note.txt"), "hello\r\n");
    // The entry is skipped with dashes, and extraction goes on with the next one.
    EXPECT_TRUE(contains(r.output, "log.txt      ------ -----\nnote.txt")) << r.output;
}

// The text with the lines at the given indexes (0: the start line) left out.
std::string without_lines(const std::string &text, std::initializer_list<size_t> dropped) {
    Lines lines = split_crlf(text);
    for (auto it = std::rbegin(dropped); it != std::rend(dropped); ++it) {
        EXPECT_LT(*it + 1, lines.size());  // never the stop line
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return join_crlf(lines);
}

std::string with_line_ends(const std::string &text, const std::string &end) {
    Lines lines = split_crlf(text);
    std::string out;
    // The last line gets the line end too.
    for (const std::string &line : lines) out += line + end;
    return out;
}

TEST(CliExtract, LogOfAMailboxSessionRestoresBothFiles) {
    ScratchDir dir;
    const std::string alpha = random_bytes(40000, 21);  // five parts
    const std::string beta = random_bytes(3000, 22);    // one .kav
    make_dir("sender");
    make_dir("receiver");
    make_dir("fresh");
    write_file("sender/alpha.bin", alpha);
    write_file("sender/beta.dat", beta);
    ASSERT_EQ(run_cli({"alpha.bin"}, dir.file("sender")).exit_code, 0);
    ASSERT_EQ(run_cli({"beta.dat"}, dir.file("sender")).exit_code, 0);
    ASSERT_EQ(list_dir("sender"),
              "alpha.bin alpha.p01 alpha.p02 alpha.p03 alpha.p04 alpha.p05 beta.dat beta.kav");

    // The receiver got the second and fourth part with data lines missing,
    // reported them, and the sender answered with a correction file.
    std::string parts[6];
    // Indexed by part number, so parts[0] stays empty.
    for (int p = 1; p <= 5; p++) parts[p] = read_file("sender/alpha.p0" + std::to_string(p));
    parts[2] = without_lines(parts[2], {3, 4});
    parts[4] = without_lines(parts[4], {10});
    for (int p = 1; p <= 5; p++) write_file("receiver/alpha.p0" + std::to_string(p), parts[p]);
    // The incomplete decode is wanted here, since it writes the report that the sender needs.
    ASSERT_EQ(run_cli({"alpha"}, dir.file("receiver")).exit_code, 11);
    const std::string report = read_file("receiver/alpha.err");
    write_file("sender/alpha.err", report);
    ASSERT_EQ(run_cli({"alpha.err"}, dir.file("sender")).exit_code, 0);
    const std::string correction = read_file("sender/alpha.cor");

    // One data line of beta.kav has one character changed.
    Lines beta_lines = split_crlf(read_file("sender/beta.kav"));
    // Guards the fixed index 5 used next.
    ASSERT_GT(beta_lines.size(), 7u);
    // A reference into beta_lines, so the change is part of the text joined below.
    char &changed = beta_lines[5][20];
    changed = changed == 'A' ? 'B' : 'A';
    const std::string garbled_beta = join_crlf(beta_lines);

    // The captured session: mail headers and chatter around the files;
    // beta.kav came with LF line ends, the second and fourth part of alpha
    // with CR alone.
    std::string log = "*** Connected to the mailbox\r\nFrom: sender@mailbox\r\nTo: all\r\n"
                      "Subject: beta\r\n\r\nHere is beta.\r\n";
    log += with_line_ends(garbled_beta, "\n");
    log += "73 de sender\r\n>\r\nFrom: sender@mailbox\r\nSubject: alpha\r\n\r\n";
    // Odd parts keep their CRLF line ends, even ones get CR alone, so one log mixes all three
    // kinds of line end.
    for (int p = 1; p <= 5; p++)
        log += (p % 2 == 0 ? with_line_ends(parts[p], "\r") : parts[p]) + "more follows...\r\n";
    log += ">\nFrom: receiver@mailbox\nSubject: missing lines\n\n" + report +
           "Bye\r\n>\r\nFrom: sender@mailbox\r\nSubject: correction\r\n\r\n" + correction +
           "*** Disconnected\r\n";
    write_file("fresh/log.txt", log);

    CliResult r = run_cli({"log.txt", "-x"}, dir.file("fresh"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir("fresh"),
              "alpha.cor alpha.err alpha.p01 alpha.p02 alpha.p03 alpha.p04 alpha.p05 beta.kav "
              "log.txt");
    // The log had this part with LF, but it comes out with CRLF. The changed character is still
    // there: extraction copies it and leaves the repair to the decoder.
    EXPECT_EQ(read_file("fresh/beta.kav"), garbled_beta);
    // Likewise, the part captured with CR alone has its CRLF line ends back, and its dropped line
    // is still absent.
    EXPECT_EQ(read_file("fresh/alpha.p04"), parts[4]);
    EXPECT_EQ(read_file("fresh/alpha.cor"), correction);
    EXPECT_TRUE(contains(r.output, "\nAll done!\n")) << r.output;

    // Decoding alpha finds lines missing and applies the waiting correction.
    r = run_cli({"alpha"}, dir.file("fresh"));
    // One run does both steps, so the exit code is 0 although the output first calls the decoding
    // not successful.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Decoding of 'alpha.bin' not successful.")) << r.output;
    EXPECT_TRUE(contains(r.output, "Processing 'alpha.cor'.")) << r.output;
    // Here the decoder repairs the changed character without any correction file.
    r = run_cli({"beta"}, dir.file("fresh"));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("fresh/alpha.bin"), alpha);
    EXPECT_EQ(read_file("fresh/beta.dat"), beta);
}

TEST(CliExtract, MissingLogGivesResult2) {
    ScratchDir dir;
    CliResult r = run_cli({"nolog.txt", "-x"}, dir.path());
    // This is RESULT_CANT_OPEN, unlike the filter without a match, which ends with 0.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.output, "'nolog.txt': Can't open. Break.\n")) << r.output;
}

}  // namespace
