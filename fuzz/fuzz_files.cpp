// The wrappers behind fuzz_files.h. Built with KAVRO_FUZZ_WRAP when the
// target is linked with -Wl,--wrap=<call> for each call below; without it
// the watch is inert.

#include "fuzz_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fileutil/platform.h"

namespace {

// The one instance below is shared by the file: watch_files fills it, each wrapper passes its path
// to judge, which reads it, and unwatch_files switches it off. Nothing locks it, so a new watch
// replaces the one before.
struct Watch {
    bool on = false;
    bool reads_too = false;
    std::string dir;
};

Watch watch;

// The path made absolute against the current directory, with "." and ".."
// resolved by their text.
std::string resolved(const char *path) {
    std::string full;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) abort();
        full = cwd;
        full += '/';
    }
    full += path;
    std::vector<std::string> parts;
    size_t start = 0;
    // The text is cut at each slash and rebuilt from the parts kept: "/w/a/../b//c" keeps w, drops
    // a at "..", skips the empty part and gives "/w/b/c". The last part ends at full.size(), so
    // start then passes the end and the loop stops.
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            // At the root there is nothing to remove, so "/.." stays "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string &part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// Prints the path as the caller gave it, before resolving, and aborts while the judged call is
// still on the stack.
[[noreturn]] void violation(const char *call, const char *path, const char *why) {
    fprintf(stderr, "\nkavro fuzz: %s(\"%s\") %s (watched directory %s)\n", call, path, why,
            watch.dir.c_str());
    abort();
}

// Judges one path of a call; writes is true for a call that may create,
// change or remove the file.
void judge(const char *call, const char *path, bool writes) {
    if (!watch.on || !path || !*path) return;
    if (!writes && !watch.reads_too) return;
    const std::string where = resolved(path);
    // The fuzzer's own artifacts (the input that crashed, written from
    // inside the call that crashed) go where KAVRO_FUZZ_ARTIFACTS says.
    static const char *artifacts = getenv("KAVRO_FUZZ_ARTIFACTS");
    if (artifacts && *artifacts) {
        const std::string dir = resolved(artifacts);
        // The added slash keeps a neighbour with the same beginning out: for "/w/art", "/w/art/x"
        // passes and "/w/art2/x" does not.
        if (where.compare(0, dir.size() + 1, dir + "/") == 0) return;
    }
    // Tested before the directory, so this file is refused even when it lies inside the watched
    // one.
    if (where == resolved(root_message_file())) violation(call, path, "names the root message file");
    // The directory itself passes too, so that it can be listed.
    if (where != watch.dir && where.compare(0, watch.dir.size() + 1, watch.dir + "/") != 0)
        violation(call, path, "lies outside the watched directory");
}

// "r" and "rb" only read, while "r+" can change the file. A null mode counts as reading.
bool mode_writes(const char *mode) {
    return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
}

}  // namespace

void watch_files(const std::string &dir, bool reads_too) {
    // Stored in the same resolved form as the judged paths, since judge compares plain text.
    watch.dir = resolved(dir.c_str());
    watch.reads_too = reads_too;
    watch.on = true;
}

void unwatch_files() { watch.on = false; }

#ifdef KAVRO_FUZZ_WRAP

bool file_watch_available() { return true; }

extern "C" {
// With --wrap=fopen the linker sends calls of fopen to __wrap_fopen and binds __real_fopen to the
// library's own function.
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_freopen(const char *path, const char *mode, FILE *stream);
DIR *__real_opendir(const char *path);
int __real_open(const char *path, int flags, ...);
int __real_unlink(const char *path);
int __real_remove(const char *path);
int __real_rename(const char *from, const char *to);
int __real_chmod(const char *path, mode_t mode);
int __real_truncate(const char *path, off_t length);
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);

FILE *__wrap_fopen(const char *path, const char *mode) {
    // Judging comes before the real call, so a refused call never takes effect.
    judge("fopen", path, mode_writes(mode));
    return __real_fopen(path, mode);
}
FILE *__wrap_freopen(const char *path, const char *mode, FILE *stream) {
    judge("freopen", path, mode_writes(mode));
    return __real_freopen(path, mode, stream);
}
DIR *__wrap_opendir(const char *path) {
    judge("opendir", path, false);
    return __real_opendir(path);
}
int __wrap_open(const char *path, int flags, ...) {
    // O_RDONLY has no bit of its own to test, so a call counts as reading when none of these flags
    // is set.
    judge("open", path, (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0);
    mode_t mode = 0;
    // The caller passes a mode only with O_CREAT; fetching an argument that was not passed would
    // be undefined.
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return __real_open(path, flags, mode);
}
int __wrap_unlink(const char *path) {
    judge("unlink", path, true);
    return __real_unlink(path);
}
int __wrap_remove(const char *path) {
    judge("remove", path, true);
    return __real_remove(path);
}
int __wrap_rename(const char *from, const char *to) {
    // Both names are judged because the old one disappears and a file at the new one may be
    // replaced.
    judge("rename", from, true);
    judge("rename", to, true);
    return __real_rename(from, to);
}
int __wrap_chmod(const char *path, mode_t mode) {
    judge("chmod", path, true);
    return __real_chmod(path, mode);
}
int __wrap_truncate(const char *path, off_t length) {
    judge("truncate", path, true);
    return __real_truncate(path, length);
}
int __wrap_mkdir(const char *path, mode_t mode) {
    judge("mkdir", path, true);
    return __real_mkdir(path, mode);
}
int __wrap_rmdir(const char *path) {
    judge("rmdir", path, true);
    return __real_rmdir(path);
}
}  // extern "C"

#else

// No wrapper calls judge in this build, so watch_files and unwatch_files merely set fields.
bool file_watch_available() { return false; }

#endif
