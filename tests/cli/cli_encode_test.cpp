/*
 * Runs the tool as a sender and checks the parts it writes, its messages and its exit codes.
 * Several tests go on to decode, because only a restored original proves that the parts are right.
 * Every test works in a scratch directory of its own, whose full listing also reveals files that
 * should not have been made.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/cli_runner.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

TEST(CliEncode, EncodesAFileIntoParts) {
    ScratchDir dir;
    // 20000 bytes make 323 lines; at 138 lines a part that is 138, 138 and 47, hence three parts.
    write_file("data.bin", random_bytes(20000, 1));
    CliResult r = run_cli({"data.bin"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir(), "data.bin data.p01 data.p02 data.p03");
    EXPECT_TRUE(contains(r.output, "Encoded 'data.p01' through 'data.p03'.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Encoding successful!")) << r.output;
}

TEST(CliEncode, NameWithSpaceGivesSafePartName) {
    ScratchDir dir;
    write_file("my file.txt", "hello world\n");
    CliResult r = run_cli({"my file.txt", "-sp", "3"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(list_dir(), "my file.txt my_file.kav");
    const std::string part = read_file("my_file.kav");
    // The start line has the part-safe name in upper case, the 12 bytes of the content and its
    // single data line. The name with the space survives only in the line after it.
    EXPECT_TRUE(contains(part, " go_KV. 001 of 001 MY_FILE.TXT  0000012 0040 001 (KAVRO v2.2) ")) << part;
    EXPECT_TRUE(contains(part, "\r\n/my file.txt/")) << part;
}

TEST(CliEncode, EmptyFileEndsWithStatus20) {
    ScratchDir dir;
    write_file("empty.bin", "");
    CliResult r = run_cli({"empty.bin"}, dir.path());
    EXPECT_EQ(r.exit_code, 20);
    EXPECT_TRUE(contains(r.output, "Sorry. Can't encode files with zero filelength!")) << r.output;
    EXPECT_EQ(list_dir(), "empty.bin");
}

TEST(CliEncode, PartsDecodeBackToTheOriginal) {
    ScratchDir dir;
    const std::string original = random_bytes(20000, 2);
    write_file("data.bin", original);
    // At 100 lines a part the 323 lines make four parts. This run writes 1, 3 and 4, the next one
    // adds 2, and the two runs must fit together.
    ASSERT_EQ(run_cli({"data.bin", "-r", "1,3-", "-s", "100"}, dir.path()).exit_code, 0);
    ASSERT_EQ(run_cli({"data.bin", "-r", "2", "-s", "100"}, dir.path()).exit_code, 0);
    remove(dir.file("data.bin").c_str());
    CliResult r = run_cli({"data"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("data.bin"), original);
}

TEST(CliEncode, CorrectionFileMendsAnIncompleteDecode) {
    ScratchDir dir;
    const std::string original = random_bytes(20000, 3);
    write_file("data.bin", original);
    ASSERT_EQ(run_cli({"data.bin"}, dir.path()).exit_code, 0);
    make_dir("recv");
    // Part 2 arrives without two of its data lines.
    std::string p02 = read_file("data.p02");
    size_t third = 0;
    for (int i = 0; i < 3; ++i) third = p02.find("\r\n", third) + 2;
    size_t fifth = third;
    for (int i = 0; i < 2; ++i) fifth = p02.find("\r\n", fifth) + 2;
    p02.erase(third, fifth - third);
    write_file("recv/data.p01", read_file("data.p01"));
    write_file("recv/data.p02", p02);
    write_file("recv/data.p03", read_file("data.p03"));

    CliResult r = run_cli({"data"}, dir.file("recv"));
    ASSERT_EQ(r.exit_code, 11) << r.output;
    ASSERT_TRUE(file_exists("recv/data.err"));

    // The sender answers the report with a correction file.
    write_file("data.err", read_file("recv/data.err"));
    r = run_cli({"data.err"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Compiled correction file 'data.cor'.\n")) << r.output;
    const std::string cor = read_file("data.cor");
    EXPECT_TRUE(contains(cor, "\r\n P02:\r\n L002:\r\n")) << cor;
    EXPECT_TRUE(contains(cor, "\r\n L003:\r\n")) << cor;

    write_file("recv/data.cor", cor);
    r = run_cli({"data"}, dir.file("recv"));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file("recv/data.bin"), original);
}

}  // namespace

TEST(CliEncode, DirectoryIsNoInputFile) {
    ScratchDir dir;
    make_dir("sub");
    make_dir("dir.txt");
    for (const char *name : {"sub", "dir.txt", "sub/"}) {
        CliResult r = run_cli({name});
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_TRUE(contains(r.output, "not found. Break.")) << r.output;
    }
    // No part may have been made from a directory name.
    EXPECT_EQ(list_dir(), "dir.txt sub");
    EXPECT_EQ(list_dir("sub"), "");
}
