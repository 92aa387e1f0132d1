/*
 * Checks the deletion of files left from earlier runs, named by a base and a list of extensions.
 * Some extensions are whole, others are series numbered with two hex digits. The setting
 * kill_obsolete must be set before the call, as it decides how far a series is searched.
 */
#include "fileutil/obsolete_files.h"

#include <gtest/gtest.h>

#include "runtime/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {
void touch(std::initializer_list<const char *> names) {
    for (const char *n : names) write_file(n, "x");
}
}  // namespace

TEST(RemoveObsoleteFiles, DecoderListWithK) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 1;
    touch({"b.p01", "b.p02", "b.p03", "b.p04", "b.cor", "b.c01", "b.c02", "b.c0e", "b.err",
           "b.e01", "keep.p01"});
    // In series c, 01 and 02 are deleted, then 03 to 0d are eleven misses, so the search ends just
    // before c0e.
    remove_obsolete_files("b", "", {"p", "cor", "c", "err", "e"}, 3, 0);
    // The first series stops at the count, later series after 11 misses in a row.
    EXPECT_EQ(list_dir(), "b.c0e b.p04 keep.p01");
    EXPECT_EQ(run.messages(), "\nObsolete files deleted!\n\n");
}

TEST(RemoveObsoleteFiles, KaSearchesEveryNumber) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 2;
    touch({"b.p01", "b.c01", "b.c02", "b.c0e", "b.cff", "b.e80"});
    remove_obsolete_files("b", "", {"p", "c", "e"}, 1, 0);
    EXPECT_EQ(list_dir(), "");
}

TEST(RemoveObsoleteFiles, FirstExtensionIgnoresGapsAndDirectoryIsUsed) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 1;
    make_dir("in");
    touch({"in/b.e01", "in/b.e40", "in/b.eff", "b.e02"});
    // A gap from 02 to 3f does not stop the first series, and with count 0 it runs on to ff. The
    // last argument, 2, leaves out the leading line feed of the message.
    remove_obsolete_files("b", "in/", {"e"}, 0, 2);
    EXPECT_EQ(list_dir("in"), "");
    EXPECT_TRUE(file_exists("b.e02"));
    EXPECT_EQ(run.messages(), "Obsolete files deleted!\n\n");
}

TEST(RemoveObsoleteFiles, LineModesWithNothingToDelete) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 1;
    remove_obsolete_files("none", "", {"kav"}, 0, 1);
    EXPECT_EQ(run.messages(), "\nObsolete files deleted!\n");
    run.clear_messages();
    remove_obsolete_files("none", "", {"kav"}, 0, 0);
    EXPECT_EQ(run.messages(), "\nObsolete files deleted!\n\n");
}

TEST(RemoveObsoleteFiles, KeptNamesAreSparedAndCountAsPresent) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 1;
    touch({"b.p01", "b.c01", "b.c0c", "b.c17", "b.c23"});
    // b.c0c is spared and keeps the series going to b.c17; eleven misses
    // after that end it before b.c23.
    remove_obsolete_files("b", "", {"p", "c"}, 1, 0, {"b.p01", "b.c0c"});
    EXPECT_EQ(list_dir(), "b.c0c b.c23 b.p01");
}

TEST(RemoveObsoleteFiles, FilesStoredInAnotherCaseAreDeletedToo) {
    ScratchDir dir;
    TestRun run;
    run_settings.kill_obsolete = 1;
    touch({"DATA.P01", "Data.p02", "data.ERR"});
    remove_obsolete_files("data", "", {"p", "err"}, 2, 0);
    EXPECT_EQ(list_dir(), "");
}
