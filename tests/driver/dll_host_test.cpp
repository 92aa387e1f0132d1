// kavro.dll as a Windows host loads it: LoadLibrary and GetProcAddress
// with the names undecorated and the entries declared in the Windows API's
// calling convention, as a host that does not include kavro.h does.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "expected_text.h"
#include "root_message_guard.h"
#include "support/scratch_dir.h"

namespace {

typedef int32_t(__stdcall *DoKavroFn)(char *);
typedef void(__stdcall *MessageFn)(void *, const char *);
typedef int32_t(__stdcall *RunFn)(int, const char *const *, MessageFn, void *);
typedef const char *(__stdcall *VersionFn)(void);

void __stdcall collect(void *context, const char *text) { *static_cast<std::string *>(context) += text; }

class Dll : public RootMessageFileGuard {
protected:
    HMODULE library = nullptr;
    void SetUp() override {
        RootMessageFileGuard::SetUp();
        library = LoadLibraryA(build_tree_path(KAVRO_SHARED_LIBRARY).c_str());
        ASSERT_NE(library, nullptr) << "LoadLibrary failed, error " << GetLastError();
    }
    void TearDown() override {
        if (library) FreeLibrary(library);
        RootMessageFileGuard::TearDown();
    }
    template <typename Fn>
    Fn entry(const char *name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    }
};

}  // namespace

TEST_F(Dll, ExportsTheEntriesUndecoratedAndNothingElse) {
    EXPECT_NE(entry<DoKavroFn>("Do_kavro"), nullptr);
    EXPECT_NE(entry<RunFn>("kavro_run"), nullptr);
    EXPECT_NE(entry<VersionFn>("kavro_version"), nullptr);
    // The names the 32-bit compiler gives __stdcall functions, and the
    // library's inner functions, stay unexported.
    for (const char *name : {"Do_kavro@4", "_Do_kavro@4", "kavro_run@16", "kavro_version@0",
                             "run_command", "message"})
        EXPECT_EQ(GetProcAddress(library, name), nullptr) << name;
}

TEST_F(Dll, HostCallsEveryEntry) {
    DoKavroFn do_kavro = entry<DoKavroFn>("Do_kavro");
    RunFn run = entry<RunFn>("kavro_run");
    VersionFn version = entry<VersionFn>("kavro_version");
    ASSERT_TRUE(do_kavro && run && version);
    EXPECT_STREQ(version(), "2.25.0");

    // Do_kavro: messages in the message file, with CR LF.
    char command[] = "-y";
    EXPECT_EQ(do_kavro(command), 0);
    const std::string expected = with_crlf(EXPECTED_BANNER + EXPECTED_HELP);
    EXPECT_EQ(read_file(root_writable ? ROOT_MESSAGE_FILE : "kavro.out"), expected);
    char quiet[] = "-q";
    EXPECT_EQ(do_kavro(quiet), 0);
    EXPECT_EQ(read_file("kavro.out"), expected);

    // kavro_run: an encode whose messages reach the callback; a wrong
    // calling convention would have broken the stack by now.
    write_file("data.bin", random_bytes(5000, 9));
    const char *words[] = {"data.bin", "-sp", "2"};
    std::string messages;
    EXPECT_EQ(run(3, words, collect, &messages), KAVRO_RESULT_OK);
    EXPECT_NE(messages.find("Encoded 'data.p01' through 'data.p02'."), std::string::npos) << messages;
    EXPECT_TRUE(file_exists("data.p01") && file_exists("data.p02")) << list_dir();
}
