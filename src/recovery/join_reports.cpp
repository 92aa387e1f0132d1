#include "recovery/join_reports.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"

namespace {

constexpr int LINE_MAX = 80;
constexpr const char *REPORT_MARK = "KAVRO error report:";
constexpr size_t REPORT_MARK_LENGTH = 19;
// The header's fields start after the mark and one blank.
constexpr size_t HEADER_FIELDS_START = 20;
// A header line is read whole up to this length; the rest of a longer
// line is passed over.
constexpr size_t HEADER_MAX = 1024;
// Long names are kept up to the length the index info record holds; a
// longer one is cut.
constexpr size_t LONG_NAME_MAX = sizeof(IndexInfo::long_name) - 2;
constexpr int MAX_PART = 255;
constexpr int LINES_PER_PART_MAX = 512;
constexpr int LIST_END = 0xFFF;
// The largest file the part format can carry: 255 parts of 512 lines.
constexpr long LENGTH_MAX = 255L * 512 * 62;
// Tokens are at most a few characters; longer ones are cut to one more
// than this length, so that a cut token can be told.
constexpr size_t TOKEN_MAX = 31;
constexpr size_t TOKEN_BUFFER = TOKEN_MAX + 2;
// A timestamp is a packed file time: at most eight hex digits of value.
constexpr int TIMESTAMP_DIGITS_MAX = 8;
constexpr int NUMBERS_PER_LINE = 18;
constexpr int MISSING_NUMBERS_END_SEARCH = 5;

struct ReportHeader {
    std::string short_name;
    int lines_per_part = 0;
    std::string long_name;
    long length = 0;
};

// One report as a stream of tokens after its header line.
struct ReportReader {
    FILE *stream = nullptr;
    int current_part = 0;
    bool finished = false;
    bool bad_timestamp = false;
    unsigned long timestamp = 0;
};

void close_reports(ReportReader *readers, int count) {
    for (int i = 0; i < count; i++) {
        if (readers[i].stream) fclose(readers[i].stream);
        readers[i].stream = nullptr;
    }
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the next whitespace-separated token into token (TOKEN_BUFFER
// bytes); the characters of a longer token beyond TOKEN_MAX + 1 are
// dropped. false at the end of the file with no token.
bool read_token(FILE *stream, char *token) {
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && is_space(c));
    if (c == EOF) return false;
    size_t n = 0;
    while (c != EOF && !is_space(c)) {
        if (n < TOKEN_BUFFER - 1) token[n++] = static_cast<char>(c);
        c = getc(stream);
    }
    token[n] = '\0';
    return true;
}

// Reads a part's list up to "FFF" or the end of the file; values within a
// part set their flags, all others are ignored.
void read_list(FILE *stream, bool *flags) {
    char token[TOKEN_BUFFER];
    while (read_token(stream, token)) {
        int32_t value = parse_hex(token);
        if (value == LIST_END) return;
        if (value >= 0 && value < LINES_PER_PART_MAX) flags[value] = true;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A timestamp token: "[", hex digits of a value that fits 32 bits, and
// the closing "]" (which may be missing). No sign, no other character.
bool parse_timestamp(const char *token, unsigned long &value) {
    if (token[0] != '[' || strlen(token) > TOKEN_MAX) return false;
    const char *p = token + 1;
    if (hex_digit(*p) < 0) return false;
    while (*p == '0') p++;
    value = 0;
    int digits = 0;
    for (; hex_digit(*p) >= 0; p++) {
        if (++digits > TIMESTAMP_DIGITS_MAX) return false;
        value = value << 4 | static_cast<unsigned long>(hex_digit(*p));
    }
    if (*p == ']') p++;
    return *p == '\0';
}

// Moves a report on to its first part numbered part or higher. A part
// number out of order or beyond the last part is dropped together with its
// list, so that a damaged report still ends at its timestamp. Every pass
// consumes a token, so the end of the file always finishes the report.
void advance(ReportReader &report, int part) {
    char token[TOKEN_BUFFER];
    bool ignored[LINES_PER_PART_MAX];
    while (!report.finished && report.current_part < part) {
        if (!read_token(report.stream, token)) {
            report.finished = true;
        } else if (token[0] == '[') {
            unsigned long value = 0;
            if (parse_timestamp(token, value)) report.timestamp = value;
            else report.bad_timestamp = true;
            report.finished = true;
        } else {
            int32_t value = parse_hex(token);
            if (value == 0) {
                report.finished = true;
            } else if (value == LIST_END) {
                // The list of a report with no missing lines: nothing to
                // merge, the timestamp follows.
            } else if (value >= part && value <= MAX_PART) {
                report.current_part = value;
            } else {
                read_list(report.stream, ignored);
            }
        }
    }
}

// Reads the header line whole (it exceeds 80 characters with a long name).
// The stream is left at the start of the next line.
bool read_header_line(FILE *stream, std::string &header) {
    char line[LINE_MAX + 1];
    for (;;) {
        if (!read_line(line, LINE_MAX, stream)) return false;
        if (strncmp(line, REPORT_MARK, REPORT_MARK_LENGTH) == 0) break;
    }
    header = line;
    while (header.empty() || header.back() != '\n') {
        if (!read_line(line, LINE_MAX, stream) || line[0] == '\0') break;
        if (header.size() < HEADER_MAX) header += line;
        else if (line[strlen(line) - 1] == '\n') break;
    }
    if (header.size() > HEADER_MAX) header.resize(HEADER_MAX);
    return true;
}

bool parse_header(const std::string &header, ReportHeader &out) {
    std::string fields = header.size() > HEADER_FIELDS_START ? header.substr(HEADER_FIELDS_START)
                                                             : std::string();
    const char *text = fields.c_str();
    char short_name[13] = "";
    // Both buffers can hold the whole line, so nothing is cut while read.
    std::vector<char> lines_text(fields.size() + 1, '\0');
    std::vector<char> long_name(fields.size() + 1, '\0');
    long length = 0;
    int closed = -1;  // set once the long name's closing "/" is read
    int read = sscanf(text, "%12s %s /%[^/]/%n %ld", short_name, lines_text.data(),
                      long_name.data(), &closed, &length);
    if (read < 2) return false;
    if (read < 3 || closed < 0) {
        // No long name, or one without its closing "/".
        long_name[0] = '\0';
        length = 0;
        sscanf(text, "%12s %s %ld", short_name, lines_text.data(), &length);
    }
    out.short_name = short_name;
    out.lines_per_part = parse_hex(lines_text.data());
    out.long_name = long_name.data();
    if (out.long_name.size() > LONG_NAME_MAX) out.long_name.resize(LONG_NAME_MAX);
    out.length = length;
    return out.lines_per_part >= 1 && out.lines_per_part <= LINES_PER_PART_MAX &&
           out.length >= 0 && out.length <= LENGTH_MAX;
}

// Tests the stamp, opens the report and reads its header; the stream is
// left open after the header line.
ResultCode open_report(const char *name, ReportHeader &header, ReportReader &reader) {
    ResultCode stamp = crc_stamp(name, REPORT_MARK, "00\n", STAMP_TEST);
    if (stamp != RESULT_OK && stamp != RESULT_NO_CRC) return RESULT_CORRUPT;
    reader.stream = open_input_file(name, "rb");
    if (!reader.stream) {
        message("\a\n'%s': Can't open. Break.\n", name);
        return RESULT_CORRUPT;
    }
    std::string line;
    if (!read_header_line(reader.stream, line) || !parse_header(line, header)) {
        message("\aInvalid error report: '%s'\n", name);
        return RESULT_CORRUPT;
    }
    return RESULT_OK;
}

// The temporary file must not be one of the reports: creating it would
// wipe that report while it is read.
bool names_temp_file(const char *name) {
    PathParts parts = split_path(name);
    return parts.drive.empty() && (parts.dir.empty() || parts.dir == "./") &&
           parts.name + parts.ext == JOIN_TEMP_FILE;
}

void write_part(FILE *out, int part, const bool *flags, const char *sep) {
    fprintf(out, "%02X%s", part, sep);
    int count = 0;
    for (int line = 0; line < LINES_PER_PART_MAX; line++) {
        if (!flags[line]) continue;
        count++;
        fprintf(out, "%03X%s", line, count % NUMBERS_PER_LINE == 0 ? sep : " ");
    }
    fprintf(out, "FFF%s", sep);
}

}  // namespace

ResultCode join_two_error_reports(const char *target, const char *other) {
    const char *names[2] = {target, other};
    ReportHeader headers[2];
    ReportReader reports[2];
    for (int i = 0; i < 2; i++) {
        ResultCode result = open_report(names[i], headers[i], reports[i]);
        if (result != RESULT_OK) {
            close_reports(reports, 2);
            return result;
        }
    }
    ReportHeader &mine = headers[0];
    ReportHeader &theirs = headers[1];
    if (mine.short_name != theirs.short_name || mine.lines_per_part != theirs.lines_per_part ||
        (mine.length != 0 && theirs.length != 0 && mine.length != theirs.length)) {
        close_reports(reports, 2);
        message("\aThe two error reports do not refer to the same original file!\nBreak.\n");
        return RESULT_REPORTS_DIFFER;
    }
    long length = mine.length != 0 ? mine.length : theirs.length;
    const std::string &long_name = !mine.long_name.empty() ? mine.long_name : theirs.long_name;

    FILE *out = nullptr;
    if (!names_temp_file(target) && !names_temp_file(other)) {
        // A new file, not whatever a link of that name points to.
        remove_file(JOIN_TEMP_FILE);
        out = open_text_output(JOIN_TEMP_FILE);
    }
    if (!out) {
        close_reports(reports, 2);
        message("\aCan't write new error report.\nBreak.\n");
        return RESULT_FAILED;
    }
    const char *sep = run_settings.line_separator;
    std::string base = mine.short_name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    fprintf(out, " go_text. %s.ERR%sKAVRO error report: %s %03X", to_upper(base).c_str(), sep,
            mine.short_name.c_str(), static_cast<unsigned>(mine.lines_per_part));
    if (!long_name.empty()) fprintf(out, " /%s/", long_name.c_str());
    if (length != 0) fprintf(out, " %ld", length);
    fputs(sep, out);

    bool flags[LINES_PER_PART_MAX];
    for (int part = 1; part <= MAX_PART; part++) {
        advance(reports[0], part);
        advance(reports[1], part);
        if (reports[0].finished && reports[1].finished) break;
        memset(flags, 0, sizeof flags);
        bool any = false;
        for (ReportReader &report : reports) {
            if (!report.finished && report.current_part == part) {
                read_list(report.stream, flags);
                any = true;
            }
        }
        if (!any) continue;
        for (bool flag : flags) {
            if (flag) {
                write_part(out, part, flags, sep);
                break;
            }
        }
    }
    // Once more past the last part, so that a list ending with part 255
    // still has its timestamp read.
    advance(reports[0], MAX_PART + 1);
    advance(reports[1], MAX_PART + 1);

    unsigned long stamp_mine = reports[0].timestamp;
    unsigned long stamp_theirs = reports[1].timestamp;
    unsigned long timestamp = stamp_mine != 0 ? stamp_mine : stamp_theirs;
    if (timestamp != 0) fprintf(out, "[%lX]%s", timestamp, sep);
    fprintf(out, "00%s________%s stop_text.%s", sep, sep, sep);
    close_reports(reports, 2);
    // A report cut short by a full disk must not replace the target.
    bool write_failed = ferror(out) != 0;
    if (fclose(out) != 0) write_failed = true;
    for (int i = 0; i < 2; i++) {
        if (reports[i].bad_timestamp) {
            remove_file(JOIN_TEMP_FILE);
            message("\aInvalid error report: '%s'\n", names[i]);
            return RESULT_CORRUPT;
        }
    }
    if (write_failed) {
        remove_file(JOIN_TEMP_FILE);
        message("\aCan't write new error report.\nBreak.\n");
        return RESULT_FAILED;
    }
    if (stamp_mine != 0 && stamp_theirs != 0 && stamp_mine != stamp_theirs) {
        remove_file(JOIN_TEMP_FILE);
        message("\aThe two error reports do not refer to the same original file!\n"
                "The timestamps contained are different!\nBreak.\n");
        return RESULT_REPORTS_DIFFER;
    }
    if (!replace_file(target, JOIN_TEMP_FILE, 0)) {
        remove_file(JOIN_TEMP_FILE);
        message("\aCan't write new error report.\nBreak.\n");
        return RESULT_FAILED;
    }
    ResultCode stamped = crc_stamp(target, "KA", "00\n", STAMP_WRITE);
    if (stamped != RESULT_OK) return stamped;
    message("'%s' has been joined to '%s'.\n", other, target);
    return RESULT_OK;
}

ResultCode join_error_reports(const char *first, const char *second) {
    if (second) return join_two_error_reports(first, second);
    std::string base = first;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    int missing = 0;
    for (int number = 1; number <= MAX_PART; number++) {
        if (missing >= MISSING_NUMBERS_END_SEARCH) return RESULT_OK;
        char extension[8];
        snprintf(extension, sizeof extension, ".e%02x", number);
        std::string candidate = base + extension;
        if (file_missing(candidate.c_str())) {
            missing++;
            continue;
        }
        ResultCode result = join_two_error_reports(first, candidate.c_str());
        if (result != RESULT_OK) return result;
        missing = 0;
    }
    return RESULT_OK;
}
