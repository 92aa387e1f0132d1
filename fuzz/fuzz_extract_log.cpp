// Log extraction from arbitrary text: it must end, stay inside its
// buffers and create files only in its own working directory, under plain
// names.
//
// Input: byte 0 flags, then the log. Flag bit 0: use the filter "a".

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/run_state.h"
#include "extract/extract_log.h"

#include "fuzz_run.h"

namespace {

std::string work_dir;

// Removes every entry the extraction left; each must be a plain file of
// this directory.
void clear_work_dir() {
    DIR *d = opendir(work_dir.c_str());
    if (!d) abort();
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (e->d_type == DT_DIR) abort();
        unlink((work_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

void remove_work_dir() {
    if (work_dir.empty()) return;
    clear_work_dir();
    rmdir(work_dir.c_str());
}

bool set_up() {
    char path[] = "/tmp/kavro-fuzz-extract-XXXXXX";
    if (!mkdtemp(path) || chdir(path) != 0) abort();
    work_dir = path;
    atexit(remove_work_dir);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready || size < 1) return 0;
    const uint8_t flags = data[0];
    FILE *f = fopen("log.txt", "wb");
    if (!f) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
    fclose(f);

    begin_fuzz_run();
    extract_from_log("log.txt", (flags & 1) ? "a" : nullptr);

    clear_work_dir();
    return 0;
}
