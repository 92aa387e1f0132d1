/*
 * Runs run_automatic on received part files and checks its result code, the restored file and the
 * messages. Each test starts in "recv", which holds copies of the parts that "send" made from one
 * random file. Most tests damage a part, run once to leave a metafile and an error report, then
 * supply a correction or a good part and run again. Sender and receiver share the global
 * run_settings, so the inputs and the output directory have to be cleared when the role changes.
 */
#include "driver/automatic_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "encoder/encode_file.h"
#include "fileutil/crc_stamp.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

const long long ORIGINAL_TIME = 1262349000;  // an even number of seconds

class AutomaticMode : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;
    std::string original;

    // Takes a path below the scratch directory; an empty one means the scratch directory itself. A
    // failed assertion leaves only this helper, and the caller goes on.
    void in(const std::string &sub) {
        ASSERT_EQ(chdir((dir.path() + "/" + sub).c_str()), 0);
    }

    void SetUp() override {
        make_dir("send");
        make_dir("recv");
        // 138 lines of 62 bytes make the 8556 bytes given to encode_file, so 30000 bytes fill
        // three parts and leave 4332 bytes for the fourth.
        original = random_bytes(30000, 5);  // four parts of 138 lines
        in("send");
        write_file("MyReport.txt", original);
        set_file_mtime("MyReport.txt", ORIGINAL_TIME);
        ASSERT_EQ(encode_file("MyReport.txt", 8556, nullptr, false, FormatFileChoice()), 0);
        for (const char *part : {"myreport.p01", "myreport.p02", "myreport.p03", "myreport.p04"}) {
            write_file("../recv/" + std::string(part), read_file(part));
        }
        in("recv");
        run.clear_messages();
        // The receiver's runs are runs of their own: the sender's input is
        // none of theirs.
        run_settings.inputs.clear();
    }

    void TearDown() override { in(""); }

    // The sender answers the receiver's error report with correction files.
    void make_correction(const std::string &report_dir = "recv", const std::string &to = "recv") {
        write_file(dir.path() + "/send/myreport.err",
                   read_file(dir.path() + "/" + report_dir + "/myreport.err"));
        // The correction is read back from "send" below, so the receiver's output directory must
        // not apply to the sender's encode. It is put back at the end.
        std::string back = run_settings.output_dir;
        run_settings.output_dir.clear();
        // The sender's run, and the receiver's next one, read files of their own.
        run_settings.inputs.clear();
        in("send");
        ASSERT_EQ(encode_file("myreport.err", 8556, nullptr, false, FormatFileChoice()), 0);
        write_file(dir.path() + "/" + to + "/myreport.cor", read_file("myreport.cor"));
        run_settings.inputs.clear();
        // The helper ends in "recv" wherever it was called from, so a test that works from the
        // scratch directory has to change back.
        in("recv");
        run_settings.output_dir = back;
    }

    // The name is relative to the current directory. The modification time must come back as well
    // as the bytes.
    void expect_restored(const std::string &name = "MyReport.txt") {
        EXPECT_TRUE(read_file(name) == original);
        EXPECT_EQ(file_mtime(name), ORIGINAL_TIME);
    }
};

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST_F(AutomaticMode, CompleteDecodeWritesTheFileListLine) {
    run_settings.write_file_list = true;
    EXPECT_EQ(run_automatic("myreport"), RESULT_OK);
    expect_restored();
    EXPECT_EQ(read_file("kavro.fls"), "myreport.txt MyReport.txt\r\n");
}

// An old list goes away in both cases: after a complete decode without the option, and after an
// incomplete one with it.
TEST_F(AutomaticMode, FileListIsDeletedWhenNotWritten) {
    write_file("kavro.fls", "old list\r\n");
    EXPECT_EQ(run_automatic("myreport"), RESULT_OK);
    EXPECT_FALSE(file_exists("kavro.fls"));

    // With "-#" but an incomplete decode.
    for (const char *part : {"myreport.p01", "myreport.p02", "myreport.p03", "myreport.p04"})
        write_file(part, read_file(dir.path() + "/send/" + part));
    damage_part("myreport.p02", {4});
    write_file("kavro.fls", "old list\r\n");
    run_settings.write_file_list = true;
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE) << run.messages();
    EXPECT_FALSE(file_exists("kavro.fls"));
    EXPECT_TRUE(file_exists("myreport.kmf"));
}

TEST_F(AutomaticMode, WaitingMetafileWithoutCorrectionFile) {
    damage_part("myreport.p02", {4, 5});
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE);
    run.clear_messages();
    // The metafile is corrected alone; lines still missing read as 11.
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE);
    EXPECT_TRUE(run.messages().find("\n2 corrupted lines left.\n") != std::string::npos);
    // A good copy of the part completes it.
    write_file("myreport.p02", read_file(dir.path() + "/send/myreport.p02"));
    EXPECT_EQ(run_automatic("myreport"), RESULT_OK);
    expect_restored();
}

TEST_F(AutomaticMode, CorrectionFileFollowsTheMetafilePass) {
    damage_part("myreport.p01", {0, 137});
    damage_part("myreport.p03", {}, {7});
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE);
    make_correction();
    run.clear_messages();
    EXPECT_EQ(run_automatic("myreport"), RESULT_OK);
    expect_restored();
    const std::string m = run.messages();
    // The metafile pass and the correction file share one run, so the heading may appear only once
    // and the pass that finds no parts must not complain.
    EXPECT_EQ(count_of(m, "Correcting..."), 1u) << m;
    EXPECT_EQ(count_of(m, "None of the required files have been found."), 0u) << m;
    EXPECT_EQ(count_of(m, "Correction successful!"), 1u) << m;
}

// Two lines are missing and the correction repairs one, so the result has to come from the
// correction pass and not from the metafile pass before it.
TEST_F(AutomaticMode, ContinuedPassResultIsReturned) {
    damage_part("myreport.p02", {1, 2});
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE);
    make_correction();
    // Spoil one carried line beyond repair and stamp the file again.
    std::vector<std::string> lines = split_crlf(read_file("myreport.cor"));
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == " L001:") lines[i + 1].replace(3, 3, "@@@");
    write_file("myreport.cor", join_crlf(lines));
    // With a fresh checksum the file as a whole is accepted, and only the spoiled line is
    // rejected.
    ASSERT_EQ(crc_stamp("myreport.cor", "KAVRO correction:", " P00:\n", STAMP_WRITE), 0);
    run.clear_messages();
    EXPECT_EQ(run_automatic("myreport"), RESULT_STILL_MISSING);
    const std::string m = run.messages();
    EXPECT_EQ(count_of(m, "Correcting..."), 1u);
    EXPECT_EQ(count_of(m, "\n1 corrupted line left.\n"), 1u) << m;
}

TEST_F(AutomaticMode, TimestampMismatchEndsTheChain) {
    damage_part("myreport.p02", {1});
    EXPECT_EQ(run_automatic("myreport"), RESULT_INCOMPLETE);
    {
        std::unique_ptr<IndexInfo> info(new IndexInfo());
        FILE *f = fopen("myreport.kmf", "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(read_index_info(f, *info), 0);
        info->timestamp += 2;
        write_index_info(f, *info, INDEX_STORE);
        // Closing the file writes out the changed timestamp before the next run opens the
        // metafile.
        fclose(f);
    }
    // An unstamped correction file would stop the run with 7 if it were read.
    write_file("myreport.cor", "KAVRO correction: MYREPORT.TXT 30000 08A\r\n P00:\r\n");
    EXPECT_EQ(run_automatic("myreport"), RESULT_TIME_DIFFERS);
    EXPECT_EQ(run.messages().find("force usage). Bear in mind"), std::string::npos);
}

TEST_F(AutomaticMode, CorrectionFileIsTakenFromTheDirectoryOfTheGivenName) {
    in("");
    make_dir("out");
    run_settings.output_dir = "out/";
    damage_part("recv/myreport.p04", {3});
    EXPECT_EQ(run_automatic("recv/myreport"), RESULT_INCOMPLETE);
    ASSERT_TRUE(file_exists("out/myreport.kmf"));
    make_correction("out", "recv");
    in("");
    // This decoy lies beside the metafile in the output directory. The run can succeed only by
    // taking the correction file from "recv", the directory in the given name.
    write_file("out/myreport.cor", "not a correction file\r\n");
    EXPECT_EQ(run_automatic("recv/myreport"), RESULT_OK);
    expect_restored("out/MyReport.txt");
}

}  // namespace

// The files on disk have lower-case names, so the typed base must be matched to them in both runs.
// The metafile is gone once the decode is complete.
TEST_F(AutomaticMode, BaseTypedInUpperCaseFindsItsOwnMetafile) {
    damage_part("myreport.p02", {4, 5});
    EXPECT_EQ(run_automatic("MYREPORT"), RESULT_INCOMPLETE);
    EXPECT_TRUE(file_exists("myreport.kmf"));
    EXPECT_TRUE(file_exists("myreport.err"));
    make_correction();
    run.clear_messages();
    // The second run finds the metafile and the correction of the first.
    EXPECT_EQ(run_automatic("MYREPORT"), RESULT_OK) << run.messages();
    expect_restored();
    EXPECT_FALSE(file_exists("myreport.kmf"));
}
