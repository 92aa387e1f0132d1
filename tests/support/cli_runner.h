#pragma once
// Runs the real kavro command-line tool as a child process.

#include <string>
#include <vector>

struct CliResult {
    int exit_code;        // exit status, or -1 when the child did not exit normally
    std::string output;   // everything it wrote to standard output
};

// Runs kavro with the given arguments in directory cwd (empty: the current
// directory).
CliResult run_cli(const std::vector<std::string> &args, const std::string &cwd = "");

// Path of the built kavro tool.
std::string cli_path();
