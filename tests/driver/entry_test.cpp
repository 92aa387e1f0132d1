// Do_kavro as a host calls it: in process, through the shared library, and
// the export list of that library. Every call opens the message file in the
// root directory first, so these tests hold the resource lock for it and
// put back whatever stood there before.

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "expected_text.h"
#include "kavro.h"
#include "support/scratch_dir.h"

namespace {

const char ROOT_MESSAGE_FILE[] = "/kavro.out";

int32_t call(int32_t (*entry)(char *), const std::string &command) {
    std::vector<char> buffer(command.begin(), command.end());
    buffer.push_back('\0');
    return entry(buffer.data());
}

// A scratch directory, and the root message file as it was before the test.
class RootMessageFileGuard : public ::testing::Test {
protected:
    ScratchDir dir;
    const bool root_writable = access("/", W_OK) == 0;
    bool had_root_file = false;
    std::string root_file_before;

    void SetUp() override {
        had_root_file = file_exists(ROOT_MESSAGE_FILE);
        if (had_root_file) root_file_before = read_file(ROOT_MESSAGE_FILE);
    }
    void TearDown() override {
        if (!root_writable) return;
        if (had_root_file)
            write_file(ROOT_MESSAGE_FILE, root_file_before);
        else
            std::remove(ROOT_MESSAGE_FILE);
    }
};

class DoKavro : public RootMessageFileGuard {};
class SharedLibrary : public RootMessageFileGuard {};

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

TEST_F(SharedLibrary, HostLoadsAndCallsDoKavro) {
    void *library = dlopen(KAVRO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = int32_t (*)(char *);
    Entry entry = reinterpret_cast<Entry>(dlsym(library, "Do_kavro"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(library, "run_command"), nullptr);
    EXPECT_EQ(call(entry, "-q"), 0);
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
    EXPECT_EQ(call(entry, "-q -x"), 0);
    EXPECT_EQ(read_file("kavro.out"), with_crlf(EXPECTED_BANNER + EXPECTED_HELP));
    dlclose(library);
}

TEST_F(SharedLibrary, ExportsOnlyDoKavro) {
    std::string command = std::string("nm -D --defined-only '") + KAVRO_SHARED_LIBRARY + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::set<std::string> loader_symbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::string name = text.substr(text.find_last_of(' ') + 1);
        size_t at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        if (!loader_symbols.count(name)) exported.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, std::set<std::string>{"Do_kavro"});
}
