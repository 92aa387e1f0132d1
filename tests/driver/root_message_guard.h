#pragma once
// For tests of Do_kavro: a scratch directory, and the message file in the
// root directory of the current drive as it stood before the test, put back
// afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kavro.h"
#include "support/scratch_dir.h"

// Runs an entry on a writable copy of the command.
inline int32_t call(int32_t(KAVRO_CALL *entry)(char *), const std::string &command) {
    std::vector<char> buffer(command.begin(), command.end());
    buffer.push_back('\0');
    return entry(buffer.data());
}

class RootMessageFileGuard : public ::testing::Test {
protected:
    ScratchDir dir;
    const bool root_writable = can_create_files_in(ROOT_DIRECTORY);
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
