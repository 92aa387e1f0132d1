#pragma once
// A fresh temporary directory that becomes the current directory for one
// test and is removed afterwards.

#include <cstdio>
#include <string>
#include <vector>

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
// Names of the entries of a directory, sorted (without "." and ".."), as a
// list and as one text with a space between names.
std::vector<std::string> directory_entries(const std::string &dir = ".");
std::string list_dir(const std::string &dir = ".");

// An anonymous stream for reading and writing bytes, removed when closed:
// tmpfile(), but on Windows in the temporary directory (the C runtime's
// tmpfile() creates its file in the root of the current drive).
FILE *temporary_stream();

// Makes local time UTC for the rest of the process (TZ=UTC0).
void use_utc_time_zone();

// True where the file system of the current directory keeps apart names
// that differ only in letter case (as POSIX systems do); false where such
// names lead to one file (as on Windows).
bool names_differ_by_case();

// How the system the tests run on names files, stated here apart from the
// platform layer under test: the separator it writes ('/' on POSIX
// systems, '\\' on Windows, which also takes '/'), and whether a path
// can begin with a drive ("C:").
extern const char NATIVE_SEPARATOR;
extern const bool HAS_DRIVE_LETTERS;

// True when the current directory has an entry of exactly this name,
// letter case included (a file system that ignores case finds "DATA" by
// the name "data"; this does not).
bool directory_holds(const std::string &name);

// The root directory of the current drive and the message file Do_kavro
// writes there, as the system names them ("/" and "/kavro.out" on POSIX
// systems, "\\" and "\\kavro.out" on Windows).
extern const char ROOT_DIRECTORY[];
extern const char ROOT_MESSAGE_FILE[];

// True when a file can be created in dir (a probe file is made and removed).
bool can_create_files_in(const std::string &dir);

// A path handed to the test program by the build (the tool, the library,
// a corpus), made absolute against the directory the program started in,
// so that a root-relative name ("/build/kavro.exe" run under an emulator)
// keeps its drive after a test has entered a directory on another drive.
std::string build_tree_path(const std::string &path);
