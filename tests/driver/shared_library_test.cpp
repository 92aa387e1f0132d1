// The shared library as a host loads it (dlopen), and its export list.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "expected_text.h"
#include "root_message_guard.h"
#include "support/scratch_dir.h"

namespace {

class SharedLibrary : public RootMessageFileGuard {};

}  // namespace

TEST_F(SharedLibrary, HostLoadsAndCallsDoKavro) {
    void *library = dlopen(build_tree_path(KAVRO_SHARED_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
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

TEST_F(SharedLibrary, ExportsExactlyTheThreeEntries) {
    std::string command = "nm -D --defined-only '" + build_tree_path(KAVRO_SHARED_LIBRARY) + "'";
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
    EXPECT_EQ(exported, (std::set<std::string>{"Do_kavro", "kavro_run", "kavro_version"}));
}
