// Write failures on a device that refuses every byte (/dev/full): a text
// output stream, a single byte written, and a copy.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fileutil/file_ops.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"
#include "runtime/result_codes.h"
#include "runtime/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "support/text_files.h"

// Opening /dev/full succeeds and only writing fails. The flush pushes out what is still buffered,
// so the error must be visible in ferror before the stream is closed.
TEST(TextOutput, WriteErrorsShowInTheStreamState) {
    FILE *f = open_text_output("/dev/full");
    ASSERT_NE(f, nullptr);
    std::string line(70000, 'y');
    fputs(line.c_str(), f);
    fflush(f);
    EXPECT_TRUE(ferror(f));
    fclose(f);
}

TEST(TextOutput, VerbatimWriteFailureIsSeen) {
    FILE *full = open_text_output("/dev/full");
    ASSERT_NE(full, nullptr);
    // The failure has to come back from this call itself, not first from fclose.
    EXPECT_FALSE(write_text_verbatim(full, "x\r\n", 3));
    fclose(full);
}

TEST(WriteAt, FailsOnAFullDevice) {
    FILE *f = fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(write_at(f, 0, "x", 1));
    fclose(f);
}

TEST(WriteByte, FailedWriteIsReportedOnceAndStopsFurtherWrites) {
    TestRun run;
    FILE *f = fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    // Without a buffer the byte goes to the device at once. With one, write_byte would seem to
    // succeed and the failure would show only at a later flush.
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_FALSE(write_has_failed());
    write_byte('x', f);
    EXPECT_TRUE(write_has_failed());
    // These two calls come after the failure and must add no message; the comparison below expects
    // the text exactly once.
    write_bytes("more", 4, f);
    write_u32_le(f, 7);
    fclose(f);
    EXPECT_EQ(run.messages(), "\a\nWrite error! Can't continue.\n");
    reset_run_settings();
    EXPECT_FALSE(write_has_failed()) << "the next run starts without the failure";
}

TEST(CopyFile, UnwritableTargetFailsAndKeepsTheSource) {
    ScratchDir dir;
    TestRun run;
    write_file("src", "abc");
    EXPECT_EQ(copy_file("/dev/full", "src", 0), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\a\nFatal error. Can't write '/dev/full'! Break.\n"));
    // A failed copy must not cost the user the source.
    EXPECT_EQ(read_file("src"), "abc");
}
