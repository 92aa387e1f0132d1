// The portable part of the test support's file helpers; what needs the
// operating system is in host_posix.cpp and host_win32.cpp.

#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Taken before main, while the current directory is still the one the
// test program was started in.
const fs::path starting_directory = fs::current_path();

// Write permission for everything below dir (not following links), so that
// read-only files and directories made by a test can be removed.
void allow_removal(const fs::path &dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

}  // namespace

ScratchDir::ScratchDir() {
    std::error_code ec;
    previous_cwd_ = fs::current_path(ec).string();
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) abort();
    // A name that no other test program running at the same time takes:
    // creating the directory is the test.
    std::random_device seed;
    for (int attempt = 0;; attempt++) {
        if (attempt == 1000) abort();
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(seed()));
        const fs::path candidate = base / (std::string("kavro-test-") + suffix);
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            break;
        }
    }
    fs::current_path(path_, ec);
    if (ec) abort();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!previous_cwd_.empty()) {
        fs::current_path(previous_cwd_, ec);
        if (ec) abort();
    }
    allow_removal(path_);
    fs::remove_all(path_, ec);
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

void make_dir(const std::string &name) {
    std::error_code ec;
    if (!fs::create_directory(name, ec)) abort();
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

bool names_differ_by_case() {
    const std::string probe = "kavro-case-probe";
    write_file(probe, "lower");
    const bool differ = !file_exists("KAVRO-CASE-PROBE");
    std::remove(probe.c_str());
    return differ;
}

std::string list_dir(const std::string &dir) {
    std::string out;
    for (const std::string &n : directory_entries(dir)) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

bool directory_holds(const std::string &name) {
    const std::vector<std::string> names = directory_entries();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool can_create_files_in(const std::string &dir) {
    std::string probe = dir;
    if (!probe.empty() && probe.back() != '/' && probe.back() != '\\') probe += '/';
    probe += "kavro-write-probe.tmp";
    FILE *f = fopen(probe.c_str(), "wb");
    if (!f) return false;
    fclose(f);
    std::remove(probe.c_str());
    return true;
}

std::string build_tree_path(const std::string &path) {
    return (starting_directory / fs::path(path)).string();
}
