#include "extract/extract_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/run_state.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/short_name.h"
#include "fileutil/stream_io.h"

namespace {

constexpr int LINE_MAX = 80;
constexpr int MAX_PART = 255;
constexpr int MAX_SERIES = 255;

enum FrameKind { FRAME_NONE, FRAME_PART, FRAME_REPORT, FRAME_CORRECTION, FRAME_INFO };

struct OutputFile {
    FILE *stream = nullptr;
    std::string path;
    unsigned long bytes = 0;
    long lines = 0;
};

bool begins_with(const char *line, const char *text) {
    return strncmp(line, text, strlen(text)) == 0;
}

// A failed write ends the extraction; the file it cut short is removed, so
// that no broken copy looks like an extracted one.
ResultCode write_failed(OutputFile &out, FILE *log) {
    message("\a\nWrite error. Can't continue. Break.\n");
    if (out.stream) fclose(out.stream);
    out.stream = nullptr;
    remove_file(out.path.c_str());
    fclose(log);
    return RESULT_FAILED;
}

// Reads the name a start line gives its file, before it is made safe.
// FRAME_NONE when the line is of another kind or its name is unreadable.
FrameKind read_frame_name(const char *line, std::string &name) {
    size_t length = strlen(line);
    char word[LINE_MAX + 1];
    if (begins_with(line + 4, "KV.")) {
        // Read as "%d%s%s%s": the part number is the number the first token
        // begins with ("002of" is part 2, its start line damaged; the
        // decoder repairs it).
        char of[LINE_MAX + 1], count[LINE_MAX + 1], file[LINE_MAX + 1];
        char *rest = nullptr;
        const long part = strtol(line + 7, &rest, 10);  // saturates instead of overflowing
        if (rest == line + 7 || sscanf(rest, "%80s%80s%80s", of, count, file) != 3) return FRAME_NONE;
        if (part < 1 || part > MAX_PART) return FRAME_NONE;
        if (char *dot = strrchr(file, '.')) *dot = '\0';
        file[8] = '\0';
        name = file;
        if (strstr(line, "of 001")) {
            name += ".KAV";
        } else {
            snprintf(word, sizeof word, ".P%02lx", part);
            name += word;
        }
        return FRAME_PART;
    }
    FrameKind kind = FRAME_NONE;
    if (begins_with(line + 4, "text.")) {
        if (strstr(line, ".ERR")) kind = FRAME_REPORT;
        else if (strstr(line, ".COR")) kind = FRAME_CORRECTION;
    } else if (begins_with(line + 4, "info.")) {
        kind = FRAME_INFO;
    }
    if (kind == FRAME_NONE || length < 10 || sscanf(line + 10, "%12s", word) != 1)
        return FRAME_NONE;
    name = word;
    return kind;
}

// Lower case, without directory parts, split at the last dot, shortened
// and made safe; the dot only when there is an extension. Empty when no
// usable name remains (no base name, as in ".err").
std::string output_name(const std::string &received, std::string &base) {
    std::string plain = plain_file_name(to_lower(received));
    size_t dot = plain.rfind('.');
    base = plain.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : plain.substr(dot);
    make_short_name(base, extension);
    if (base.empty()) return std::string();
    return extension.empty() ? base : base + "." + extension;
}

// Reads the next piece of the log into line (LINE_MAX + 1 bytes) and its
// length, which counts any NUL bytes the piece holds. false at the end.
bool read_piece(FILE *log, char *line, size_t &length) {
    // The untouched rest of the buffer stays zero, so a line end that
    // follows a NUL byte is still found.
    memset(line, 0, LINE_MAX + 1);
    if (!read_line(line, LINE_MAX, log)) return false;
    if (const void *end = memchr(line, '\n', LINE_MAX)) {
        length = static_cast<size_t>(static_cast<const char *>(end) - line) + 1;
    } else if (!feof(log)) {
        // Only a full piece ends without a line end before the end of the log.
        length = LINE_MAX;
    } else {
        // The last piece of a log without a final line end: NUL bytes at its
        // very end cannot be told from the untouched buffer and are dropped.
        length = LINE_MAX;
        while (length > 0 && line[length - 1] == '\0') length--;
    }
    return true;
}

// Closes the output file and prints its row end; false when the file could
// not be written out (the stream is kept for the caller's clean-up).
bool finish(OutputFile &out, unsigned long &total, bool complete) {
    if (fflush(out.stream) != 0 || ferror(out.stream)) return false;
    message(complete ? "%6lu %5ld\n" : "%6lu %5ld -\n", out.bytes, out.lines);
    total += out.bytes;
    int closed = fclose(out.stream);
    out.stream = nullptr;
    return closed == 0;
}

bool write_line(OutputFile &out, const char *line, size_t length) {
    if (fwrite(line, 1, length, out.stream) != length) return false;
    // The line end reaches the file as CR LF.
    out.bytes += length + (line[length - 1] == '\n' ? 1 : 0);
    out.lines++;
    return true;
}

}  // namespace

ResultCode extract_from_log(const char *log_name, const char *filter) {
    std::string wanted = filter ? to_lower(filter) : std::string();
    message("\n--------------------\nKAVRO file extractor\n--------------------\n");
    FILE *log = open_input_file(log_name);
    if (!log) {
        message("\a\n'%s': Can't open. Break.\n", log_name);
        return RESULT_CANT_OPEN;
    }
    setvbuf(log, nullptr, _IOFBF, run_settings.io_buffer_size);
    message("\nScanning '%s' for KAVRO-files.\n\n%s", log_name,
            "File         Length Lines\n------------ ------ -----\n");
    const std::string dir = with_trailing_separator(run_settings.output_dir);

    OutputFile out;
    unsigned long total = 0;
    int extracted = 0;
    char line[LINE_MAX + 1];
    size_t length = 0;
    while (read_piece(log, line, length)) {
        // The empty text read at the very end of the log.
        if (length == 0) continue;
        bool info_start = false;
        if (begins_with(line, " go_")) {
            if (out.stream && !finish(out, total, false)) return write_failed(out, log);
    if (read_failed_on(log)) {
        fclose(log);
        return read_error(log_name);
    }
            std::string received, base;
            FrameKind kind = read_frame_name(line, received);
            std::string name = kind == FRAME_NONE ? std::string() : output_name(received, base);
            if (name.empty()) continue;
            if (filter && name.find(wanted) == std::string::npos) {
                message("%-12s ------ -----\n", name.c_str());
                continue;
            }
            std::string path = dir + name;
            if ((kind == FRAME_REPORT || kind == FRAME_CORRECTION) && !file_missing(path.c_str())) {
                // Further copies get the numbered names the join and the
                // correction tools look for; the series ends at ff.
                const std::string taken = name;
                bool found = false;
                for (int number = 1; number <= MAX_SERIES && !found; number++) {
                    char extension[8];
                    snprintf(extension, sizeof extension, ".%c%02x",
                             kind == FRAME_REPORT ? 'e' : 'c', number);
                    name = base + extension;
                    path = dir + name;
                    found = file_missing(path.c_str()) != 0;
                }
                if (!found) {
                    message("%-12s ------ -----\n", taken.c_str());
                    continue;
                }
            }
            // Never write over the log while it is read, whatever the
            // spelling of either name, nor over the run's own files (the
            // message file may be open in this directory).
            if (is_run_input(path.c_str()) || is_run_file_name(name)) {
                message("%-12s ------ -----\n", name.c_str());
                continue;
            }
            confirm_overwrite(path.c_str());
            message("%-12s ", name.c_str());
            out.stream = open_text_output(path.c_str());
            out.path = path;
            if (!out.stream) {
                message("------ -----\n\a'%s': Can't create. Skipped.\n", path.c_str());
                continue;
            }
            setvbuf(out.stream, nullptr, _IOFBF, run_settings.io_buffer_size);
            out.bytes = 0;
            out.lines = 0;
            extracted++;
            info_start = kind == FRAME_INFO;
        }
        if (!out.stream || info_start) continue;
        if (begins_with(line, " stop_")) {
            if (!begins_with(line + 6, "info.") && !write_line(out, line, length))
                return write_failed(out, log);
            if (!finish(out, total, true)) return write_failed(out, log);
            continue;
        }
        if (!write_line(out, line, length)) return write_failed(out, log);
    }
    if (out.stream && !finish(out, total, false)) return write_failed(out, log);
    if (read_failed_on(log)) {
        fclose(log);
        return read_error(log_name);
    }
    if (extracted == 0) {
        message("No %sfiles found....\n", filter ? "matching " : "");
    } else {
        message("------------ ====== -----\n      Total: %6lu\n", total);
        message("\nAll done!\n");
    }
    fclose(log);
    return RESULT_OK;
}
