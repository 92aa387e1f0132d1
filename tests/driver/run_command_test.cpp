#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "decoder/index_info.h"
#include "driver/run_command.h"
#include "runtime/run_state.h"
#include "expected_text.h"
#include "support/scratch_dir.h"

namespace {

// Runs one command in process with its messages in a temporary stream.
class InProcessRun {
public:
    InProcessRun() : stream_(temporary_stream()) {}
    ~InProcessRun() {
        if (sink_stream(run_settings.messages) == stream_) set_message_stream(nullptr);
        fclose(stream_);
    }

    ResultCode run(std::vector<std::string> words) {
        std::vector<const char *> argv;
        for (std::string &w : words) argv.push_back(w.c_str());
        argv.push_back(nullptr);
        const MessageSink sink = stream_sink(stream_);
        return run_command(static_cast<int>(words.size()), argv.data(), &sink);
    }

    std::string messages() {
        fflush(stream_);
        std::string out;
        rewind(stream_);
        int c;
        while ((c = fgetc(stream_)) != EOF) out += static_cast<char>(c);
        return out;
    }

    FILE *stream() const { return stream_; }

private:
    FILE *stream_;
};

}  // namespace

TEST(RunCommand, NoFileNamedWritesBannerAndHelp) {
    InProcessRun run;
    EXPECT_EQ(run.run({}), RESULT_OK);
    EXPECT_EQ(run.messages(), EXPECTED_BANNER + EXPECTED_HELP);
}

TEST(RunCommand, OptionsAloneWriteHelpAndObtainNoIndexInfo) {
    const std::vector<std::vector<std::string>> commands = {{"-x"}, {"-y"}, {"-s", "30", "-k"}};
    for (const auto &words : commands) {
        IndexInfo untouched{};
        run_index_info = &untouched;  // a run that obtained its own would replace it
        InProcessRun run;
        EXPECT_EQ(run.run(words), RESULT_OK) << words[0];
        EXPECT_EQ(run.messages(), EXPECTED_BANNER + EXPECTED_HELP) << words[0];
        EXPECT_EQ(run_index_info, &untouched) << words[0];
        run_index_info = nullptr;
    }
}

TEST(RunCommand, RunWithFileReleasesItsIndexInfo) {
    ScratchDir dir;
    IndexInfo earlier{};
    run_index_info = &earlier;
    InProcessRun run;
    run.run({"nosuchfile"});
    EXPECT_EQ(run_index_info, nullptr);
    EXPECT_EQ(run.messages().substr(0, EXPECTED_BANNER.size()), EXPECTED_BANNER);
}

TEST(RunCommand, StreamIsTreatedAsAFileAndNotOwned) {
    InProcessRun run;
    run.run({"-x"});
    EXPECT_TRUE(run_settings.quiet);
    EXPECT_TRUE(run_settings.assume_yes);
    EXPECT_EQ(sink_stream(run_settings.messages), run.stream());
    close_message_stream();  // must leave a caller's stream open
    EXPECT_EQ(run_settings.messages.write, nullptr);
    EXPECT_GE(fputs("still open", run.stream()), 0);
    EXPECT_EQ(fflush(run.stream()), 0);
}

TEST(RunCommand, SettingsDoNotCarryIntoTheNextRun) {
    struct Case {
        std::vector<std::string> words;
        std::function<bool()> is_set;
    };
    const Case cases[] = {
        {{"-p"}, [] { return std::string(run_settings.line_separator) == "\r"; }},
        {{"-k"}, [] { return run_settings.kill_obsolete == 1; }},
        {{"-ka"}, [] { return run_settings.kill_obsolete == 2; }},
        {{"-u", "out/base"}, [] { return !run_settings.output_base.empty(); }},
        {{"-f"}, [] { return run_settings.force; }},
        {{"-#"}, [] { return run_settings.write_file_list; }},
        {{"-sim"}, [] { return run_settings.simulate; }},
        {{"-sysop"}, [] { return run_settings.sysop != 0; }},
        {{"-t", "/ex"}, [] { return run_settings.has_termination; }},
        {{"-send2", "sp x"}, [] { return run_settings.has_send_command || run_settings.two_line_send; }},
        {{"-r", "3"}, [] { return !run_settings.part_selection[1]; }},
    };
    for (const Case &c : cases) {
        InProcessRun with_option;
        with_option.run(c.words);
        EXPECT_TRUE(c.is_set()) << c.words[0] << " not applied";
        InProcessRun without;
        without.run({});
        EXPECT_FALSE(c.is_set()) << c.words[0] << " carried over";
    }
    EXPECT_STREQ(run_settings.line_separator, "\n");
    for (int p = 1; p <= 255; ++p) EXPECT_TRUE(run_settings.part_selection[p]) << p;
}

TEST(RunCommand, QuietSwitchMovesMessagesToLocalFile) {
    ScratchDir dir;
    InProcessRun run;
    EXPECT_EQ(run.run({"-q"}), RESULT_OK);
    EXPECT_NE(sink_stream(run_settings.messages), nullptr);
    EXPECT_NE(sink_stream(run_settings.messages), run.stream());
    close_message_stream();
    EXPECT_EQ(run.messages(), "");
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
    EXPECT_GE(fputs("caller's stream stays open", run.stream()), 0);
}

TEST(RunCommand, DirectoryFlagTakesOutputDirFromTheFile) {
    ScratchDir dir;
    make_dir("sub");
    InProcessRun run;
    run.run({"-g", "sub/nosuch.kmf"});
    EXPECT_EQ(run_settings.output_dir, "sub/");
    run.run({"sub/nosuch.kmf"});
    EXPECT_EQ(run_settings.output_dir, "");
}

TEST(NameCompletion, UsesTheNameAsTheDirectoryStoresIt) {
    ScratchDir dir;
    write_file("Data.TXT", "x");
    make_dir("sub");
    write_file("sub/Report.Err", "x");
    make_dir("Folder");
    EXPECT_EQ(complete_file_name("data.txt"), "Data.TXT");
    EXPECT_EQ(complete_file_name("DATA.TXT"), "Data.TXT");
    EXPECT_EQ(complete_file_name("sub/report.err"), "sub/Report.Err");
    EXPECT_EQ(complete_file_name("*.txt"), "Data.TXT");
    EXPECT_EQ(complete_file_name("sub/rep?rt.*"), "sub/Report.Err");
    EXPECT_EQ(complete_file_name("missing"), "missing");
    EXPECT_EQ(complete_file_name("sub/missing.kav"), "sub/missing.kav");
    EXPECT_EQ(complete_file_name("folder"), "folder");  // directories do not count
    EXPECT_EQ(complete_file_name(""), "");
}
