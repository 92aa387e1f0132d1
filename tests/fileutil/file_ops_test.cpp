/*
 * Checks the operations on whole files: announcing an overwrite, replacing, copying, carrying time
 * stamps over, and remembering which files a run has read. Tests work in a scratch directory with
 * relative names and compare contents, modification times and the messages collected by TestRun.
 * Times pass through a packed 32-bit form that counts seconds in twos, so an odd second is lost on
 * the way.
 */
#include "fileutil/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fileutil/platform.h"
#include "runtime/result_codes.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "support/text_files.h"

namespace {
// 2021-06-15 14:30:20, packed.
constexpr uint32_t PACKED_TIME = (41u << 25) | (6u << 21) | (15u << 16) | (14u << 11) | (30u << 5) | 10u;
}  // namespace

TEST(ConfirmOverwrite, AnnouncesOnlyAnExistingFile) {
    ScratchDir dir;
    TestRun run;
    // The return value is 0 with and without an existing file; only the message tells the two
    // apart.
    EXPECT_EQ(confirm_overwrite("new.txt"), 0);
    EXPECT_EQ(run.messages(), "");
    write_file("old.txt", "x");
    EXPECT_EQ(confirm_overwrite("old.txt"), 0);
    EXPECT_EQ(run.messages(), "Existing 'old.txt' overwritten with new file.\n");
}

TEST(FileMissing, DirectoriesCountAsPresent) {
    ScratchDir dir;
    make_dir("sub");
    EXPECT_EQ(file_missing("sub"), 0);
    EXPECT_EQ(file_missing("none"), 1);
}

TEST(ReplaceFile, ReplacesAReadOnlyTargetAndSetsTheTime) {
    ScratchDir dir;
    TestRun run;
    write_file("target", "old contents");
    // The target loses its write permission, so replace_file must succeed without being able to
    // open it for writing in the ordinary way.
    chmod("target", 0444);
    write_file("source", "new");
    replace_file("target", "source", PACKED_TIME);
    EXPECT_EQ(read_file("target"), "new");
    EXPECT_FALSE(file_exists("source"));
    EXPECT_EQ(file_mtime("target"), static_cast<long long>(unpack_file_time(PACKED_TIME)));
}

TEST(ReplaceFile, TimeZeroKeepsTheSourceTime) {
    ScratchDir dir;
    TestRun run;
    write_file("source", "abc");
    set_file_mtime("source", 1000000000);
    replace_file("target", "source", 0);
    EXPECT_EQ(read_file("target"), "abc");
    EXPECT_EQ(file_mtime("target"), 1000000000);
}

TEST(ReplaceFile, AcrossFileSystemsCopiesWithTheTime) {
    ScratchDir dir;
    TestRun run;
    struct stat here, shm;
    // A rename cannot cross file systems, so only a target on another device makes replace_file
    // copy the data and then delete the source. Equal device numbers would test the plain case
    // again.
    if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    std::string target = "/dev/shm/kavro-replace-test-" + std::to_string(getpid());
    std::string data = random_bytes(40000, 3);
    write_file("source", data);
    replace_file(target.c_str(), "source", PACKED_TIME);
    EXPECT_EQ(read_file(target), data);
    EXPECT_FALSE(file_exists("source"));
    EXPECT_EQ(file_mtime(target), static_cast<long long>(unpack_file_time(PACKED_TIME)));
    // The target lies outside the scratch directory and has to be deleted here; the process id in
    // its name keeps parallel runs apart.
    remove(target.c_str());
}

TEST(CopyFile, EmptySourceGivesEmptyTarget) {
    ScratchDir dir;
    TestRun run;
    write_file("empty", "");
    EXPECT_EQ(copy_file("copy", "empty", 0), 0);
    EXPECT_TRUE(file_exists("copy"));
    EXPECT_EQ(read_file("copy"), "");
}

TEST(CopyFile, MissingSourceCreatesNoTarget) {
    ScratchDir dir;
    TestRun run;
    // The source has to be opened before the target is created, or a failed copy would leave an
    // empty file behind.
    EXPECT_EQ(copy_file("copy", "no-such-source", 0), RESULT_CANT_OPEN);
    EXPECT_FALSE(file_exists("copy"));
}

TEST(FileTime, TimeReadFromOneFileSetsAnother) {
    ScratchDir dir;
    TestRun run;
    write_file("a", "1");
    write_file("b", "2");
    // One second past an even time: 14:30:21 is packed as 10 units of two seconds and comes back
    // as 14:30:20. File b therefore ends up one second behind a, which the last comparison allows.
    set_file_mtime("a", static_cast<long long>(unpack_file_time(PACKED_TIME)) + 1);
    FILE *a = fopen("a", "rb");
    uint32_t packed = get_file_time(a);
    fclose(a);
    EXPECT_EQ(packed, PACKED_TIME);
    FILE *b = fopen("b", "r+b");
    set_file_time(b, packed);
    fclose(b);
    EXPECT_LE(std::llabs(file_mtime("a") - file_mtime("b")), 1);
    EXPECT_EQ(run.messages(), "");
}

TEST(FileTime, InvalidPackedTimeIsReportedAndChangesNothing) {
    ScratchDir dir;
    TestRun run;
    write_file("a", "1");
    set_file_mtime("a", 1000000000);
    FILE *a = fopen("a", "r+b");
    // All four month bits are set, giving 15, so no time can be formed and the file must keep the
    // one set above.
    set_file_time(a, 0xFFFFFFFFu);  // month 15
    fclose(a);
    EXPECT_EQ(file_mtime("a"), 1000000000);
    EXPECT_EQ(run.messages(), "\a\nCan't set file's timestamp!");
}

TEST(CloseAndRemove, ClosesStreamsAndDeletesTheName) {
    ScratchDir dir;
    FILE *one = fopen("one", "wb");
    FILE *two = fopen("two", "wb");
    // Both streams are closed but only the given name is deleted. The last call shows that null
    // streams and an empty name are accepted.
    close_and_remove(one, two, "one");
    EXPECT_FALSE(file_exists("one"));
    EXPECT_TRUE(file_exists("two"));
    close_and_remove(nullptr, nullptr, "");
}

// The files a run reads are known by which file they are, under any name;
// one deleted since is no longer among them.
TEST(RunInputs, KnownByTheFileNotTheName) {
    ScratchDir dir;
    TestRun run;
    write_file("part.p01", "x");
    write_file("other.txt", "y");
    make_dir("sub");
    FILE *in = open_input_file("part.p01");
    ASSERT_NE(in, nullptr);
    // The file remains an input of the run after its stream is closed.
    fclose(in);
    EXPECT_TRUE(is_run_input("part.p01"));
    EXPECT_TRUE(is_run_input("./sub/../part.p01"));
    EXPECT_FALSE(is_run_input("other.txt"));
    EXPECT_FALSE(is_run_input("missing.txt"));
    EXPECT_TRUE(refuse_overwriting_input("part.p01"));
    EXPECT_NE(run.messages().find("'part.p01' is read by this run and is not overwritten"), std::string::npos);
    // Deleted: a new file is not the one that was read, also where it got
    // the deleted file's index.
    ASSERT_TRUE(remove_file("part.p01"));
    write_file("fresh.txt", "new");
    EXPECT_FALSE(is_run_input("fresh.txt"));
}
