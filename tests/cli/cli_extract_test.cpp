#include <gtest/gtest.h>

#include <string>

#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

// A log that captured the three parts of data.bin between mailbox chatter.
std::string capture_parts() {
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
    std::string parts[3] = {read_file("data.p01"), read_file("data.p02"), read_file("data.p03")};
    write_file("log.txt", capture_parts());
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
    CliResult r = run_cli({"log.x"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("note.txt"), "hello\r\n");
    EXPECT_TRUE(contains(r.output, "note.txt          7     1\n")) << r.output;
}

TEST(CliExtract, FilterAndOutputDirectory) {
    ScratchDir dir;
    make_dir("in");
    write_file("in/log.txt",
               " go_text. ABC.ERR\r\nKAVRO error report: ABC.ZIP 200\r\n stop_text.\r\n"
               " go_text. OTHER.ERR\r\nKAVRO error report: OTHER.ZIP 200\r\n stop_text.\r\n");
    CliResult r = run_cli({"in/log.txt", "-x", "Abc", "-g"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir("in"), "abc.err log.txt");
    EXPECT_TRUE(contains(r.output, "other.err    ------ -----\n")) << r.output;

    r = run_cli({"in/log.txt", "-x", "none"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "No matching files found....\n")) << r.output;
    EXPECT_EQ(list_dir(), "in");
}

TEST(CliExtract, MissingLogGivesResult2) {
    ScratchDir dir;
    CliResult r = run_cli({"nolog.txt", "-x"}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.output, "'nolog.txt': Can't open. Break.\n")) << r.output;
}

}  // namespace
