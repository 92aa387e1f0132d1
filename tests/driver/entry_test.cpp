// Do_kavro and kavro_run as a host calls them, in process. Every call of
// Do_kavro opens the message file in the root directory first, so these
// tests hold the resource lock for it and put back whatever stood there
// before.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "expected_text.h"
#include "kavro.h"
#include "root_message_guard.h"
#include "support/scratch_dir.h"

namespace {

class DoKavro : public RootMessageFileGuard {};

}  // namespace

TEST_F(DoKavro, HelpRunWritesMessageFileWithCrLf) {
    EXPECT_EQ(call(Do_kavro, "-y"), 0);
    const std::string expected = with_crlf(EXPECTED_BANNER + EXPECTED_HELP);
    if (root_writable) {
        EXPECT_EQ(read_file(ROOT_MESSAGE_FILE), expected);
        EXPECT_FALSE(file_exists("kavro.out"));
    } else {
        // Where the root cannot take the file, the current directory does.
        EXPECT_EQ(read_file("kavro.out"), expected);
    }
}

TEST_F(DoKavro, QuietSwitchLeavesRootFileEmpty) {
    if (!root_writable) GTEST_SKIP() << "the root directory is not writable here";
    write_file(ROOT_MESSAGE_FILE, "from an earlier run");
    EXPECT_EQ(call(Do_kavro, "-q"), 0);
    EXPECT_EQ(read_file(ROOT_MESSAGE_FILE), "");
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
}

TEST_F(DoKavro, EmptyCommandNamesAnEmptyFileInsteadOfAskingForHelp) {
    EXPECT_EQ(call(Do_kavro, ""), 2);
    const std::string messages = read_file(root_writable ? ROOT_MESSAGE_FILE : "kavro.out");
    EXPECT_EQ(messages.find("Commands (more exact descriptions"), std::string::npos) << messages;
    EXPECT_NE(messages.find("'.kav or .p01': Can't open. Break."), std::string::npos) << messages;
}

TEST_F(DoKavro, SplitsTheHostBufferInPlace) {
    char command[] = "-q \"-y\" -x";
    EXPECT_EQ(Do_kavro(command), 0);
    EXPECT_EQ(command[2], '\0');
    EXPECT_EQ(command[7], '\0');
    EXPECT_STREQ(command + 4, "-y");
}

TEST_F(DoKavro, EachCallIsItsOwnRun) {
    EXPECT_EQ(call(Do_kavro, "-q"), 0);
    // The second call opens and truncates the message file again.
    EXPECT_EQ(call(Do_kavro, "-q -k"), 0);
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
}

TEST_F(DoKavro, QuotedNameWithSpacesAndTrailingSpaceEncodesHere) {
    // The trailing space gives an empty second argument, which must not
    // send the parts to the root directory.
    write_file("my data.txt", random_bytes(1000, 7));
    EXPECT_EQ(call(Do_kavro, "-q \"my data.txt\" "), 0);
    EXPECT_TRUE(file_exists("my_data.kav")) << list_dir();
}

namespace {

// Collects the texts kavro_run hands to its callback.
struct Collected {
    std::string text;
    int calls = 0;
};

void KAVRO_CALL collect(void *context, const char *text) {
    Collected *c = static_cast<Collected *>(context);
    c->text += text;
    c->calls++;
}

std::string without_cr(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

TEST_F(DoKavro, RunWithCallbackReceivesWhatTheMessageFileHolds) {
    // The same command through both entries, each in a directory of its own
    // with the same files: the callback gets the message file's text, with
    // "\n" where the file has CR LF, and no message file is made.
    write_file("data.bin", random_bytes(20000, 3));
    call(Do_kavro, "-q data.bin -sp 3");
    std::remove("data.bin");
    struct Case {
        const char *command;
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        {"-q data.bin -sp 3", {"data.bin"}},
        {"-q data", {"data.p01", "data.p02", "data.p03"}},
        {"-q data", {"data.p01", "data.p03"}},
        {"-q -sysop data", {"data.p01", "data.p03"}},
        {"-q nosuch.err", {}},
        {"-q", {}},
    };
    write_file("data.bin", random_bytes(20000, 3));
    for (const Case &c : cases) {
        std::string texts[2];
        int32_t results[2];
        for (int way = 0; way < 2; ++way) {
            const std::string sub = std::string(way == 0 ? "by_string" : "by_words");
            make_dir(sub);
            for (const std::string &in : c.inputs) write_file(sub + "/" + in, read_file(in));
            std::filesystem::current_path(sub);
            if (way == 0) {
                results[0] = call(Do_kavro, c.command);
                texts[0] = without_cr(read_file("kavro.out"));
                std::remove("kavro.out");
            } else {
                std::vector<std::string> words;
                std::string w;
                for (const char *p = c.command;; ++p) {
                    if (*p == ' ' || *p == '\0') {
                        words.push_back(w);
                        w.clear();
                        if (*p == '\0') break;
                    } else {
                        w += *p;
                    }
                }
                std::vector<const char *> argv;
                for (const std::string &word : words) argv.push_back(word.c_str());
                Collected got;
                results[1] = kavro_run(static_cast<int>(argv.size()), argv.data(), collect, &got);
                texts[1] = got.text;
                EXPECT_GT(got.calls, 1) << c.command;
                EXPECT_FALSE(file_exists("kavro.out")) << c.command;
            }
            std::filesystem::current_path("..");
        }
        EXPECT_EQ(results[1], results[0]) << c.command;
        EXPECT_EQ(texts[1], texts[0]) << c.command;
        EXPECT_EQ(list_dir("by_words"), list_dir("by_string")) << c.command;
        std::filesystem::remove_all("by_string");
        std::filesystem::remove_all("by_words");
    }
}

TEST_F(DoKavro, RunWithoutCallbackDropsMessagesAndLeavesTheWordsAlone) {
    write_file("data.bin", random_bytes(100, 4));
    char first[] = "data.bin";
    char second[] = "-q";
    const char *argv[] = {first, second};
    EXPECT_EQ(kavro_run(2, argv, nullptr, nullptr), KAVRO_RESULT_OK);
    EXPECT_STREQ(first, "data.bin");
    EXPECT_STREQ(second, "-q");
    EXPECT_TRUE(file_exists("data.kav"));
    EXPECT_FALSE(file_exists("kavro.out"));
    Collected got;
    EXPECT_EQ(kavro_run(0, nullptr, collect, &got), KAVRO_RESULT_OK);
    EXPECT_EQ(got.text, EXPECTED_BANNER + EXPECTED_HELP);
    const char *with_null[] = {"data.bin", nullptr};
    EXPECT_EQ(kavro_run(2, with_null, collect, &got), KAVRO_RESULT_FAILED);
    EXPECT_STREQ(kavro_version(), "2.25.0");
}
