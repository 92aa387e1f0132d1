// Fuzz target: received part files, decoded. The first input byte chooses
// the run: bit 0 -SYSOP, bit 1 -K, bit 2 name the file "f.kav" instead of
// "f". The rest is written as f.kav, or, when it holds the byte 0x1E (never
// part of an encoded line), cut there into f.p01, f.p02, ... Every run
// happens in a private directory; whatever the parts say, the decoder must
// neither crash nor create anything outside it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/decode_parts.h"
#include "decoder/index_info.h"
#include "driver/run_state.h"

#include "fuzz_run.h"

namespace {

constexpr char PART_SEPARATOR = '\x1E';
constexpr int MAX_FUZZ_PARTS = 8;

char root_directory[] = "/tmp/kavro-fuzz-decode-XXXXXX";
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

// Empties the work directory; a directory inside it means the decoder made
// one, which it never may.
void clear_work_directory() {
    for (const std::string &name : entries_of(work_directory)) {
        const std::string path = work_directory + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) abort();
        if (unlink(path.c_str()) != 0) abort();
    }
}

void remove_directories() {
    clear_work_directory();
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
    ready = true;
}

void write_part(const std::string &name, const uint8_t *data, size_t size) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

void begin_run(uint8_t flags) {
    begin_fuzz_run();
    run_settings.sysop = flags & 1;
    run_settings.kill_obsolete = (flags >> 1) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    enter_work_directory();
    clear_work_directory();
    const uint8_t flags = data[0];
    const uint8_t *rest = data + 1;
    const size_t rest_size = size - 1;

    if (!memchr(rest, PART_SEPARATOR, rest_size)) {
        write_part("f.kav", rest, rest_size);
    } else {
        size_t start = 0;
        for (int part = 1; part <= MAX_FUZZ_PARTS && start <= rest_size; ++part) {
            const void *mark = memchr(rest + start, PART_SEPARATOR, rest_size - start);
            const size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t *>(mark) - rest)
                                    : rest_size;
            char name[16];
            snprintf(name, sizeof name, "f.p%02x", part);
            write_part(name, rest + start, end - start);
            start = end + 1;
        }
    }

    begin_run(flags);
    decode_parts(flags & 4 ? "f.kav" : "f");

    // Nothing may have appeared beside the work directory.
    const std::vector<std::string> beside = entries_of(root_directory);
    if (beside.size() != 1 || beside[0] != "work") abort();
    clear_work_directory();
    return 0;
}
