#pragma once
// What a run of the tool sets up before a mode starts, for fuzz targets:
// default settings, the tables, a fresh IndexInfo, and messages thrown away.
// Also the private directory a target runs in: /tmp/kavro-fuzz-<tag>-XXXXXX
// holds only "work", the current directory, so whatever a mode makes
// beside it shows.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"

inline void begin_fuzz_run() {
    reset_run_settings();
    static FILE *sink = fopen("/dev/null", "w");
    set_message_stream(sink);
    run_settings.assume_yes = true;
    run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    delete run_index_info;
    run_index_info = new IndexInfo();
}

struct FuzzDirectory {
    std::string root;
    std::string work;  // as getcwd() names it
};

inline FuzzDirectory fuzz_directory;

inline std::vector<std::string> fuzz_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

inline bool is_fuzz_subdirectory(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes every file in work but those named in keep. A directory there
// means a mode made one, which none ever may.
inline void clear_fuzz_work(const std::vector<std::string> &keep = {}) {
    for (const std::string &name : fuzz_entries(fuzz_directory.work)) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        const std::string path = fuzz_directory.work + "/" + name;
        if (is_fuzz_subdirectory(path) || unlink(path.c_str()) != 0) abort();
    }
}

// At exit: removes whatever is left, without judging it.
inline void remove_fuzz_directory() {
    for (const std::string &name : fuzz_entries(fuzz_directory.work)) {
        const std::string path = fuzz_directory.work + "/" + name;
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    }
    if (chdir("/") == 0) {
        rmdir(fuzz_directory.work.c_str());
        rmdir(fuzz_directory.root.c_str());
    }
}

// Once per process: makes the directory, enters work and removes it all at
// exit.
inline void enter_fuzz_directory(const char *tag) {
    if (!fuzz_directory.root.empty()) return;
    std::string root = std::string("/tmp/kavro-fuzz-") + tag + "-XXXXXX";
    if (!mkdtemp(&root[0])) abort();
    fuzz_directory.root = root;
    const std::string work = root + "/work";
    if (mkdir(work.c_str(), 0700) != 0 || chdir(work.c_str()) != 0) abort();
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) abort();
    fuzz_directory.work = cwd;
    atexit(remove_fuzz_directory);
}

// After a run: the current directory is still work, nothing stands beside
// it and no directory has been made inside it.
inline void check_fuzz_confinement() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || fuzz_directory.work != cwd) abort();
    const std::vector<std::string> beside = fuzz_entries(fuzz_directory.root);
    if (beside.size() != 1 || beside[0] != "work") abort();
    for (const std::string &name : fuzz_entries(fuzz_directory.work))
        if (is_fuzz_subdirectory(fuzz_directory.work + "/" + name)) abort();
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
