/*
 * Opens, compares, copies and replaces files for the rest of the program, and remembers which
 * files the run reads. open_input_file adds each file it opens to the list in run_settings, and
 * is_run_input later checks a path against that list by file identity, so another spelling of the
 * name is still recognised. The functions that write files remove an incomplete result before they
 * report failure.
 */
#include "fileutil/file_ops.h"

#include <cstdio>
#include <cstring>

#include "runtime/run_state.h"
#include "fileutil/platform.h"

int file_missing(const char *name) { return path_exists(name) ? 0 : 1; }

FILE *open_regular_file(const char *name, const char *mode) {
    if (!name || !is_regular_file(name)) return nullptr;
    return fopen(name, mode);
}

FILE *open_input_file(const char *name, const char *mode) {
    FILE *f = open_regular_file(name, mode);
    if (f) {
        // Recorded only after a successful open. The identity is left for is_run_input to look up.
        RunInput input;
        input.name = name;
        run_settings.inputs.push_back(input);
    }
    return f;
}

bool is_run_input(const char *path) {
    // One look at the path; an input's identity is looked up once, at the
    // first question. One that matches is looked at again under its name:
    // a file deleted since may have left its index to a new one.
    FileIdentity id;
    if (run_settings.inputs.empty() || !file_identity(path, &id)) return false;
    for (RunInput &input : run_settings.inputs) {
        FileIdentity known;
        if (!input.identified) {
            // An input that cannot be identified now stays unidentified and is tried again at the
            // next question.
            if (!file_identity(input.name.c_str(), &known)) continue;
            input.identified = true;
            input.volume = known.volume;
            input.index = known.index;
            if (same_identity(known, id)) return true;
            continue;
        }
        FileIdentity now;
        // The remembered numbers are compared first, so the file system is asked again only about
        // a likely match.
        if (input.volume == id.volume && input.index == id.index && file_identity(input.name.c_str(), &now) &&
            same_identity(now, id))
            return true;
    }
    return false;
}

bool refuse_overwriting_input(const char *path) {
    if (!is_run_input(path)) return false;
    message("\a'%s' is read by this run and is not overwritten. Break.\n", path);
    return true;
}

bool read_failed_on(FILE *stream) { return stream && ferror(stream) != 0; }

ResultCode read_error(const char *name) {
    message("\a\n'%s': Read error. Break.\n", name);
    return RESULT_CANT_OPEN;
}

// Asks nothing and stops nothing: it only prints a notice, and the result is always 0.
int confirm_overwrite(const char *name) {
    if (path_exists(name)) message("Existing '%s' overwritten with new file.\n", name);
    return 0;
}

bool replace_file(const char *target, const char *source, uint32_t time) {
    // The old target is made writable and removed first, so that the rename finds the name free.
    if (!is_writable(target)) make_read_write(target);
    remove_file(target);
    if (rename_file(source, target)) {
        // A time of 0 means none is set. Failing to reopen the file for its time does not undo the
        // move, which still counts as a success.
        if (time != 0) {
            // "r+b" rather than append: it gives the same access without
            // creating anything, and the time is set on the moved file.
            if (FILE *f = fopen(target, "r+b")) {
                set_file_time(f, time);
                fclose(f);
            }
        }
        return true;
    }
    // The source goes only once its copy is complete.
    if (copy_file(target, source, time) != 0) return false;
    remove_file(source);
    return true;
}

int copy_file(const char *target, const char *source, uint32_t time) {
    FILE *in = fopen(source, "rb");
    if (!in) return RESULT_CANT_OPEN;
    FILE *out = fopen(target, "wb");
    // A target that cannot be created takes the same path as a failed write, so the source is
    // closed and the message printed in one place.
    bool failed = out == nullptr;
    if (out) {
        char buffer[16384];
        size_t n;
        while (!failed && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
            if (fwrite(buffer, 1, n, out) != n) failed = true;
        // Flushing here brings out late write errors, and it comes before the time is set because
        // data written afterwards would change that time again.
        if (!failed && (ferror(in) || fflush(out) != 0)) failed = true;
    }
    fclose(in);
    if (!failed && time != 0) set_file_time(out, time);
    if (out && fclose(out) != 0) failed = true;
    if (failed) {
        // A partial copy is no copy: it is removed, the source stays.
        if (out && is_regular_file(target)) remove_file(target);
        message("\a\nFatal error. Can't write '%s'! Break.\n", target);
        return RESULT_FAILED;
    }
    return RESULT_OK;
}

bool same_bytes(const char *a, const char *b) {
    FILE *x = open_regular_file(a, "rb");
    FILE *y = x ? open_regular_file(b, "rb") : nullptr;
    bool same = x && y;
    while (same) {
        char p[16384], q[16384];
        const size_t n = fread(p, 1, sizeof p, x);
        const size_t m = fread(q, 1, sizeof q, y);
        // Unequal piece lengths settle it before memcmp runs: files of 16384 and 20000 bytes agree
        // on the first round, then read 0 against 3616. Two empty files count as the same.
        if (n != m || memcmp(p, q, n) != 0 || ferror(x) || ferror(y)) same = false;
        if (n == 0) break;
    }
    if (x) fclose(x);
    if (y) fclose(y);
    return same;
}

bool read_small_file(const char *path, size_t most, std::string &out) {
    out.clear();
    FILE *in = open_regular_file(path, "rb");
    if (!in) return false;
    char buffer[4096];
    size_t n;
    bool fits = true;
    while (fits && (n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        // Tested before appending, so out never grows past most, and a file of exactly that size
        // still fits. On failure out may hold the pieces read so far.
        if (out.size() + n > most) fits = false;
        else out.append(buffer, n);
    }
    const bool ok = fits && !ferror(in);
    fclose(in);
    return ok;
}

bool replace_small_file(const char *path, const std::string &bytes) {
    // Empty content is represented by having no file, not by a file of length zero.
    if (bytes.empty()) {
        if (is_regular_file(path)) remove_file(path);
        return true;
    }
    FILE *out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so its result counts as much as that of
    // fwrite.
    if (fclose(out) != 0) ok = false;
    if (!ok) remove_file(path);  // half a file is no file
    return ok;
}

void close_and_remove(FILE *first, FILE *second, const char *name) {
    // Both streams are closed before the removal, since Windows normally refuses to delete an open
    // file. Either stream may be null.
    if (second) fclose(second);
    if (first) fclose(first);
    if (name && *name) remove_file(name);
}

uint32_t get_file_time(FILE *stream) {
    uint32_t packed = 0;
    if (!get_stream_time(stream, packed)) {
        message("\a\nCan't get file's timestamp!\n");
        // The 0 returned on failure is also the value that makes copy_file and replace_file leave
        // the time alone.
        return 0;
    }
    return packed;
}

void set_file_time(FILE *stream, uint32_t time) {
    if (!set_stream_time(stream, time)) message("\a\nCan't set file's timestamp!");
}
