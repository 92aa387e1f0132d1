#pragma once
// What a run of the tool sets up before a mode starts, for fuzz targets:
// default settings, the tables, a fresh IndexInfo, and messages thrown away.
// Also the private directory a target runs in: kavro-fuzz-<tag>-<random>
// in the temporary directory holds only "work", the current directory, so
// whatever a mode makes beside it shows.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"

// Messages are formatted as in a real run, then dropped.
inline void drop_fuzz_message(void *, const char *) {}

inline void begin_fuzz_run() {
    reset_run_settings();
    run_settings.messages = MessageSink{drop_fuzz_message, nullptr};
    run_settings.assume_yes = true;
    run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    delete run_index_info;
    run_index_info = new IndexInfo();
}

struct FuzzDirectory {
    std::filesystem::path root;
    std::filesystem::path work;  // as the current directory names it
};

inline FuzzDirectory fuzz_directory;

inline std::vector<std::string> fuzz_entries(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

inline bool is_fuzz_subdirectory(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

// Removes every file in work but those named in keep. A directory there
// means a mode made one, which none ever may.
inline void clear_fuzz_work(const std::vector<std::string> &keep = {}) {
    for (const std::string &name : fuzz_entries(fuzz_directory.work)) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        const std::filesystem::path path = fuzz_directory.work / name;
        std::error_code ec;
        if (is_fuzz_subdirectory(path) || !std::filesystem::remove(path, ec)) abort();
    }
}

// At exit: removes whatever is left, without judging it.
inline void remove_fuzz_directory() {
    std::error_code ec;
    std::filesystem::current_path(fuzz_directory.root.parent_path(), ec);
    if (!ec) std::filesystem::remove_all(fuzz_directory.root, ec);
}

// Once per process: makes the directory, enters work and removes it all at
// exit.
inline void enter_fuzz_directory(const char *tag) {
    if (!fuzz_directory.root.empty()) return;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) abort();
    std::random_device seed;
    std::filesystem::path root;
    for (int attempt = 0;; attempt++) {
        if (attempt == 1000) abort();
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(seed()));
        root = base / (std::string("kavro-fuzz-") + tag + "-" + suffix);
        if (std::filesystem::create_directory(root, ec)) break;
    }
    fuzz_directory.root = root;
    if (!std::filesystem::create_directory(root / "work", ec)) abort();
    std::filesystem::current_path(root / "work", ec);
    if (ec) abort();
    fuzz_directory.work = std::filesystem::current_path(ec);
    if (ec) abort();
    atexit(remove_fuzz_directory);
}

// After a run: the current directory is still work, nothing stands beside
// it and no directory has been made inside it.
inline void check_fuzz_confinement() {
    std::error_code ec;
    if (std::filesystem::current_path(ec) != fuzz_directory.work || ec) abort();
    const std::vector<std::string> beside = fuzz_entries(fuzz_directory.root);
    if (beside.size() != 1 || beside[0] != "work") abort();
    for (const std::string &name : fuzz_entries(fuzz_directory.work))
        if (is_fuzz_subdirectory(fuzz_directory.work / name)) abort();
}

// Every file a target writes with write_fuzz_file carries this time, so
// that the times the modes take from files (the encoder's stop lines, the
// correction writer's check against a report) are the same in every run.
constexpr time_t FUZZ_FILE_TIME = 1700000000;

inline void write_fuzz_file(const std::string &name, const std::string &data) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()) abort();
    if (fclose(f) != 0) abort();
    const struct timespec times[2] = {{FUZZ_FILE_TIME, 0}, {FUZZ_FILE_TIME, 0}};
    if (utimensat(AT_FDCWD, name.c_str(), times, 0) != 0) abort();
}

// The whole file; false when it cannot be opened.
inline bool read_fuzz_file(const std::string &name, std::string &data) {
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) return false;
    data.clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
    return true;
}
