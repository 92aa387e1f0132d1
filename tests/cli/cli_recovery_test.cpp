// Error recovery through the real tool: a sender and a receiver in separate
// directories exchange part files, error reports and correction files.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_format.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// expect_restored compares times for equality, so this value has to survive the trip through the
// part files without rounding.
const long long ORIGINAL_TIME = 1262349000;  // an even number of seconds

// The numbers run from 0 to n - 1, so all_lines(138) names every data line of a full part.
std::set<int> all_lines(int n) {
    std::set<int> s;
    for (int i = 0; i < n; i++) s.insert(i);
    return s;
}

// Plays both ends of an exchange. SetUp encodes the original in send and copies the parts to recv;
// a test then damages the receiver's copies, calls receive, has the sender answer the report, and
// delivers the correction files. Nothing moves between the directories unless a test or helper
// copies it, which lets a test withhold or alter any file on the way.
class CliRecovery : public ::testing::Test {
protected:
    ScratchDir top;
    std::string original;
    std::string send, recv;

    void SetUp() override {
        // The stamps and lines that the tests make themselves, outside the tool, need these tables
        // first.
        init_crc_table();
        init_decode_table();
        init_code_table();
        send = top.file("send");
        recv = top.file("recv");
        make_dir(send);
        make_dir(recv);
        // At 62 bytes a line this is 484 data lines: three full parts and 70 lines in the fourth.
        original = random_bytes(30000, 11);  // four parts of 138 lines
        write_file(send + "/MyReport.txt", original);
        set_file_mtime(send + "/MyReport.txt", ORIGINAL_TIME);
        CliResult r = run_cli({"MyReport.txt"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // Only the parts travel. The original never reaches recv, so a MyReport.txt found there
        // was written by the tool.
        for (const char *part : {"/myreport.p01", "/myreport.p02", "/myreport.p03", "/myreport.p04"})
            copy(send + part, recv + part);
    }

    // Copies the bytes and replaces an existing target, but does not carry the modification time
    // over; where the time matters it has to be set afterwards.
    static void copy(const std::string &from, const std::string &to) {
        write_file(to, read_file(from));
    }

    // The same command serves each stage: the first run decodes the parts, later ones fill the
    // metafile from correction files or from parts that arrived since.
    CliResult receive(const std::vector<std::string> &args = {"myreport"}) {
        return run_cli(args, recv);
    }

    // The receiver's report goes to the sender, who answers it.
    void answer_report() {
        // Replaces the report of an earlier round. The correction files stay in send until a test
        // calls deliver.
        copy(recv + "/myreport.err", send + "/myreport.err");
        CliResult r = run_cli({"myreport.err"}, send);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    void deliver(const std::string &name) { copy(send + "/" + name, recv + "/" + name); }

    void expect_restored() {
        // EXPECT_TRUE on the comparison keeps 30000 random bytes out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(read_file(recv + "/MyReport.txt") == original);
        EXPECT_EQ(file_mtime(recv + "/MyReport.txt"), ORIGINAL_TIME);
        // The metafile must be gone once no line is missing.
        EXPECT_FALSE(file_exists(recv + "/myreport.kmf"));
    }

    // An incomplete decode at the receiver, answered by the sender.
    void decode_with_losses() {
        damage_part(recv + "/myreport.p01", {0, 50});
        damage_part(recv + "/myreport.p02", {10, 11, 12}, {60});
        damage_part(recv + "/myreport.p03", {}, {5, 6});
        damage_part(recv + "/myreport.p04", {71});
        CliResult r = receive();
        // Result 11 means that lines are missing: the metafile keeps what arrived, and the report
        // lists the rest.
        ASSERT_EQ(r.exit_code, 11) << r.output;
        ASSERT_TRUE(file_exists(recv + "/myreport.kmf"));
        answer_report();
    }
};

TEST_F(CliRecovery, CorrectionRestoresTheFileByteForByte) {
    decode_with_losses();
    deliver("myreport.cor");
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
    EXPECT_TRUE(contains(r.output, "Correction successful! 'MyReport.txt', 30000 bytes."));
}

TEST_F(CliRecovery, LargeCorrectionSpansNumberedFilesAndASecondRoundFinishes) {
    // 138 + 138 + 30 = 306 lost lines, enough for the answer to fill .cor and .c01 and go on in
    // .c02.
    damage_part(recv + "/myreport.p02", all_lines(138));
    damage_part(recv + "/myreport.p03", all_lines(138));
    damage_part(recv + "/myreport.p01", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30});
    ASSERT_EQ(receive().exit_code, 11);
    answer_report();
    ASSERT_TRUE(file_exists(send + "/myreport.c01"));
    ASSERT_TRUE(file_exists(send + "/myreport.c02"));

    // The first round misses .c01: lines stay missing and a new report is due.
    deliver("myreport.cor");
    deliver("myreport.c02");
    // The gap in the numbering must not hide .c02. Result 16 says that corrections were read but
    // lines are still missing, and the run leaves a new report for the second round.
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_TRUE(contains(r.output, "corrupted lines left."));

    // The second answer is smaller and may need fewer files. A .c01 left from the first round
    // would pass the file_exists check below and be delivered as if it were new.
    for (const char *old : {"/myreport.cor", "/myreport.c01", "/myreport.c02"})
        remove((send + old).c_str());
    answer_report();
    for (const char *name : {"myreport.cor", "myreport.c01"})
        if (file_exists(send + "/" + name)) deliver(name);
    r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

TEST_F(CliRecovery, DamagedCorrectionFileIsUsedLineByLine) {
    // A character damaged inside the stamped region: the stamp no longer
    // matches, the file is used line by line and the damaged line repaired.
    decode_with_losses();
    deliver("myreport.cor");
    std::vector<std::string> lines = split_crlf(read_file(recv + "/myreport.cor"));
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].compare(0, 2, " L") == 0) {
            // The line after an " L" line is its data line. Swapping to 'B' only where an 'A'
            // stands guarantees a change, and both are ordinary letters, so only the checks can
            // show the damage.
            lines[i + 1][20] = lines[i + 1][20] == 'A' ? 'B' : 'A';
            break;
        }
    write_file(recv + "/myreport.cor", join_crlf(lines));
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "'myreport.cor' is corrupted."));
    EXPECT_TRUE(contains(r.output, "'myreport.cor' is damaged: its lines are used one by one."));
    expect_restored();
}

TEST_F(CliRecovery, DamageOutsideTheStampedRegionLeavesTheFileWhole) {
    decode_with_losses();
    deliver("myreport.cor");
    std::vector<std::string> lines = split_crlf(read_file(recv + "/myreport.cor"));
    // Makes sure that index 12 lies in the file name behind the 10 characters of " go_text. ",
    // ahead of the header line where the stamped region starts.
    ASSERT_EQ(lines[0].compare(0, 10, " go_text. "), 0);
    lines[0][12] = '#';
    lines.back() += "~";
    write_file(recv + "/myreport.cor", join_crlf(lines));
    const CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The stamp still matches, so the file is taken whole, without the line-by-line message.
    EXPECT_FALSE(contains(r.output, "damaged")) << r.output;
    expect_restored();
}

TEST_F(CliRecovery, CorrectionWithoutStampIsUsedLineByLineOrWholeWithForce) {
    decode_with_losses();
    deliver("myreport.cor");
    std::string text = read_file(recv + "/myreport.cor");
    size_t stamp = text.find("\r\nCRC ");
    ASSERT_NE(stamp, std::string::npos);
    // stamp + 2 steps over the CRLF, and the 8 characters replaced are "CRC " and its four digits.
    // This puts back the placeholder of an unstamped file; a missing stamp is treated like one
    // that does not match.
    text.replace(stamp + 2, 8, "________");
    write_file(recv + "/myreport.cor", text);
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "is damaged: its lines are used one by one."));
    expect_restored();
}

TEST_F(CliRecovery, CorrectionForAnotherFileIsSkipped) {
    decode_with_losses();
    deliver("myreport.cor");
    std::string text = read_file(recv + "/myreport.cor");
    size_t header = text.find("KAVRO correction: MYREPORT.TXT");
    ASSERT_NE(header, std::string::npos);
    // "KAVRO correction: " is 18 characters long, so this replaces exactly the 12 of the name.
    text.replace(header + 18, 12, "MYREPORX.TXT");
    write_file(recv + "/myreport.cor", text);
    // Stamped again after the change, so that the file counts as intact and the other name is the
    // only reason to skip it.
    ASSERT_EQ(crc_stamp((recv + "/myreport.cor").c_str(), "KAVRO correction:", " P00:\n",
                        STAMP_WRITE),
              0);
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_TRUE(contains(r.output, "do not refer\nto the same original file!"));
}

TEST_F(CliRecovery, CorrectionWithAnotherTimestampStops) {
    damage_part(recv + "/myreport.p02", {3});
    ASSERT_EQ(receive().exit_code, 11);
    // The sender puts the time of its own file into the correction, which now differs by an hour
    // from the one in the receiver's metafile.
    set_file_mtime(send + "/MyReport.txt", ORIGINAL_TIME + 3600);
    answer_report();
    deliver("myreport.cor");
    std::string before = read_file(recv + "/myreport.kmf");
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 18) << r.output;
    EXPECT_TRUE(contains(r.output, "\aWARNING! The timestamps in the metafile and the correction"));
    // The run has to stop before it writes a single line into the metafile.
    EXPECT_TRUE(read_file(recv + "/myreport.kmf") == before);
    // -F uses the correction in spite of the time; the bytes are still the original's, so the
    // restore succeeds.
    r = receive({"myreport", "-F"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();  // the time the receiver was told first
}

TEST_F(CliRecovery, PartFilesAtHandFillTheMetafile) {
    damage_part(recv + "/myreport.p02", {3, 4});
    damage_part(recv + "/myreport.p04", {}, {9});
    ASSERT_EQ(receive().exit_code, 11);
    // No report is answered in this test: the intact part overwrites the damaged copy, and the
    // next run takes the missing lines from it.
    deliver("myreport.p02");
    CliResult r = receive();
    EXPECT_EQ(r.exit_code, 11) << r.output;  // part 4 is still damaged
    deliver("myreport.p04");
    r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
}

TEST_F(CliRecovery, KillDeletesExactlyTheObsoleteFiles) {
    decode_with_losses();
    deliver("myreport.cor");
    write_file(recv + "/notes.txt", "keep");
    write_file(recv + "/other.p01", "keep");
    // Shares the base name and so must go, while other.p01 has a part file's extension but another
    // base and must stay.
    write_file(recv + "/myreport.e01", "an older report");
    CliResult r = receive({"myreport", "-K"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_restored();
    EXPECT_EQ(list_dir(recv), "MyReport.txt notes.txt other.p01");
}

TEST_F(CliRecovery, HostileNamesInReceivedFilesStayInsideTheDirectory) {
    write_file(top.file("outside.txt"), "not to be touched");
    // Lists the top level only, so files added inside send and recv do not change it, but one
    // written above them would.
    const std::string outside_before = list_dir(top.path());

    // A part 1 whose extended name climbs out of the directory.
    std::vector<std::string> lines = split_crlf(read_file(recv + "/myreport.p01"));
    char line[LINE_BUFFER_SIZE + 1] = {};
    format_extended_name_line(line, "..\\..\\outside.txt");
    // In part 1 the extended-filename line stands directly before the first data line.
    lines[first_data_line(lines) - 1] = std::string(line, LINE_LENGTH);
    write_file(recv + "/myreport.p01", join_crlf(lines));
    // One lost line keeps the decode incomplete, so that a report carrying the long name is
    // written.
    damage_part(recv + "/myreport.p03", {8});
    CliResult r = receive();
    ASSERT_EQ(r.exit_code, 11) << r.output;

    // The report carries the long name as received. On Windows, where the
    // backslashes separate directories, that is no plain name: the sender
    // refuses the report and nothing outside changes.
    if (is_name_separator('\\')) {
        copy(recv + "/myreport.err", send + "/myreport.err");
        r = run_cli({"myreport.err"}, send);
        EXPECT_EQ(r.exit_code, 7) << r.output;
        EXPECT_NE(r.output.find("invalid error report"), std::string::npos) << r.output;
        EXPECT_EQ(list_dir(top.path()), outside_before);
        EXPECT_EQ(read_file(top.file("outside.txt")), "not to be touched");
        return;
    }

    // On POSIX the backslashes are ordinary characters: the sender finds its
    // original under that name. A correction file whose header names a path
    // elsewhere is not used.
    const std::string plain = plain_file_name("..\\..\\outside.txt");
    copy(send + "/MyReport.txt", send + "/" + plain);
    // copy gave the file a new time; with that time the correction would not match the metafile.
    set_file_mtime(send + "/" + plain, ORIGINAL_TIME);
    answer_report();
    deliver("myreport.cor");
    std::string good = read_file(recv + "/myreport.cor");
    std::string text = good;
    size_t header = text.find("KAVRO correction: ");
    text.insert(header + 18, "../../");
    write_file(recv + "/myreport.cor", text);
    // With a fresh stamp the refusal can only come from the path in the header.
    ASSERT_EQ(crc_stamp((recv + "/myreport.cor").c_str(), "KAVRO correction:", " P00:\n",
                        STAMP_WRITE),
              0);
    r = receive();
    EXPECT_EQ(r.exit_code, 16) << r.output;

    // The unaltered correction shows that the metafile was still usable after the refused one.
    write_file(recv + "/myreport.cor", good);
    r = receive();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read_file(recv + "/" + plain) == original) << list_dir(recv) << r.output;
    EXPECT_EQ(list_dir(top.path()), outside_before);
    EXPECT_EQ(read_file(top.file("outside.txt")), "not to be touched");
}

TEST_F(CliRecovery, HostileReportReadsNothingOutsideTheDirectory) {
    // The file a hostile report points at, one level above the sender.
    write_file(top.file("secret.txt"), "secret data");
    const std::string before = list_dir(top.path());
    // A name with a directory part is refused; "//" reads as an empty long
    // name, so the short name is looked for here, and is not found.
    struct Case {
        // Each header gives the length 11, the size of "secret data", so a wrong length cannot be
        // what stops the sender.
        const char *header;
        int result;
        const char *said;
    } cases[] = {
        {"KAVRO error report: ../SECRET.TXT 08A /../secret.txt/ 11", 7, "invalid error report"},
        {"KAVRO error report: SECRET.TXT 08A /" "/tmp/../secret.txt/ 11", 2, "'secret.txt' not found"},
        {"KAVRO error report: ../../X.TXT 08A 11", 7, "invalid error report"},
    };
    for (const Case &c : cases) {
        const char *header = c.header;
        std::string report = std::string(" go_text. X.ERR\r\n") + header + "\r\n01\r\n000 FFF\r\n" +
                             "[0]\r\n00\r\n________\r\n stop_text.\r\n";
        write_file(send + "/evil.err", report);
        ASSERT_EQ(crc_stamp((send + "/evil.err").c_str(), "KA", "00\n", STAMP_WRITE), 0);
        CliResult r = run_cli({"evil.err"}, send);
        EXPECT_EQ(r.exit_code, c.result) << header << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.said)) << r.output;
        EXPECT_EQ(list_dir(top.path()), before) << header;
        // A refused report must not leave a correction file in the sender's own directory either.
        EXPECT_EQ(list_dir(send).find(".cor"), std::string::npos) << list_dir(send);
    }
}

}  // namespace
