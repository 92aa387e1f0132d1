#pragma once
// Sets up the process-wide run state the way run_command does, with the
// messages captured in memory, for tests that call a mode directly.

#include <cstdio>
#include <string>

class TestRun {
public:
    TestRun();   // defaults, tables built, IndexInfo obtained, messages captured
    ~TestRun();  // releases the IndexInfo and the capture stream
    TestRun(const TestRun &) = delete;
    TestRun &operator=(const TestRun &) = delete;

    // Everything written to the message stream so far.
    std::string messages() const;
    // Clears the captured messages.
    void clear_messages();

private:
    FILE *stream_;
};
