#include "support/scratch_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <stdexcept>
#include <vector>

namespace {
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    chmod(path, 0700);
    return ::remove(path);
}
}  // namespace

ScratchDir::ScratchDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous_cwd_ = cwd;
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    path_ = buf.data();
    if (chdir(path_.c_str()) != 0) abort();
}

ScratchDir::~ScratchDir() {
    if (!previous_cwd_.empty() && chdir(previous_cwd_.c_str()) != 0) abort();
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::file(const std::string &name) const { return path_ + "/" + name; }

void write_file(const std::string &name, const std::string &bytes) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
}

std::string read_file(const std::string &name) {
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) return std::string();
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool file_exists(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

void make_dir(const std::string &name) {
    if (mkdir(name.c_str(), 0755) != 0) abort();
}

std::string random_bytes(size_t n, unsigned seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

long long file_mtime(const std::string &name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtime);
}

void set_file_mtime(const std::string &name, long long seconds) {
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(seconds);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    if (utimes(name.c_str(), tv) != 0) abort();
}

std::string list_dir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return std::string();
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}
