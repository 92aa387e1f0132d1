// Fuzz target: an error report as received from a remote station, answered
// by the correction-file writer. The input is written as data.err beside a
// small original file data.zip in a private directory; whatever the report
// says, the writer must neither crash nor touch anything outside it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/correction_writer.h"

#include "fuzz_run.h"

namespace {

char root_directory[] = "/tmp/kavro-fuzz-report-XXXXXX";
std::string work_directory;

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Removes what a run wrote; the writer never makes a directory.
void clear_work_directory(bool keep_original) {
    for (const std::string &name : entries_of(work_directory)) {
        if (keep_original && name == "data.zip") continue;
        const std::string path = work_directory + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) abort();
        if (unlink(path.c_str()) != 0) abort();
    }
}

void remove_directories() {
    clear_work_directory(false);
    if (chdir("/") == 0) {
        rmdir(work_directory.c_str());
        rmdir(root_directory);
    }
}

void enter_work_directory() {
    static bool ready = false;
    if (ready) return;
    if (!mkdtemp(root_directory)) abort();
    work_directory = std::string(root_directory) + "/work";
    if (mkdir(work_directory.c_str(), 0700) != 0 || chdir(work_directory.c_str()) != 0) abort();
    atexit(remove_directories);
    FILE *original = fopen("data.zip", "wb");
    if (!original) abort();
    for (int i = 0; i < 20000; i++) putc((i * 7919) & 0xFF, original);
    fclose(original);
    ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    enter_work_directory();
    FILE *report = fopen("data.err", "wb");
    if (!report) abort();
    if (size) fwrite(data, 1, size, report);
    fclose(report);
    begin_fuzz_run();
    write_correction_files("data.err", 8556, nullptr, FormatFileChoice());

    // Nothing may have appeared beside the work directory.
    const std::vector<std::string> beside = entries_of(root_directory);
    if (beside.size() != 1 || beside[0] != "work") abort();
    clear_work_directory(true);
    return 0;
}
