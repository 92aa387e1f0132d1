#pragma once
// A fresh temporary directory that becomes the current directory for one
// test and is removed afterwards.

#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

private:
    std::string path_;
    std::string previous_cwd_;
};

// Small file helpers for tests (binary, relative to the current directory
// unless the name is absolute).
void write_file(const std::string &name, const std::string &bytes);
std::string read_file(const std::string &name);
bool file_exists(const std::string &name);
void make_dir(const std::string &name);
// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, unsigned seed);
// Modification time in seconds, and setting it.
long long file_mtime(const std::string &name);
void set_file_mtime(const std::string &name, long long seconds);
// Names of the entries of a directory, sorted.
std::string list_dir(const std::string &dir = ".");
