/*
 * Runs the command line tool through run_cli and checks its exit code, its output and the files it
 * leaves in the directory.
 */
#include <gtest/gtest.h>

#include "expected_text.h"
#include "support/cli_runner.h"
#include "support/scratch_dir.h"

TEST(KavroTool, AloneWritesBannerAndHelp) {
    ScratchDir dir;
    CliResult result = run_cli({}, dir.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, EXPECTED_BANNER + EXPECTED_HELP);
    // Showing the help must not create a message file or anything else.
    EXPECT_EQ(list_dir(), "");
}

TEST(KavroTool, HelpAndVersionSwitches) {
    CliResult help = run_cli({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output, EXPECTED_BANNER + EXPECTED_HELP);
    CliResult version = run_cli({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "kavro 2.25/LFN (20000320)\n");
}

TEST(KavroTool, QuietSwitchWritesLocalMessageFile) {
    ScratchDir dir;
    CliResult result = run_cli({"-q"}, dir.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
    // With -q the text goes to this file instead of the output, and its line ends become CR LF.
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
}

TEST(KavroTool, NameWithSpacesReachesTheModeAsOneArgument) {
    ScratchDir dir;
    write_file("my file.txt", random_bytes(2000, 3));
    CliResult result = run_cli({"my file.txt"}, dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The part is named after the whole argument, with the space turned into an underscore.
    EXPECT_TRUE(file_exists("my_file.kav")) << list_dir();
}
