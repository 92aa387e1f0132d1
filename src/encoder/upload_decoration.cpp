#include "encoder/upload_decoration.h"

#include <cstring>

#include "runtime/run_state.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/stream_io.h"

namespace {

// A decoration text holds at most this many characters, and one read from a
// format file at most FORMAT_TEXT_BODY of them before its final line end.
constexpr size_t DECORATION_TEXT_MAX = 255;
constexpr size_t FORMAT_TEXT_BODY = 254;
// Characters gathered for one section before the rest is skipped.
constexpr size_t SECTION_GATHER_MAX = 256;

// Next character of a format file with line ends folded into '\n': CR LF
// and a lone CR both arrive as one '\n'.
int next_format_char(FILE *in) {
    int c = fgetc(in);
    if (c == '\r') {
        int d = fgetc(in);
        if (d != '\n' && d != EOF) ungetc(d, in);
        return '\n';
    }
    return c;
}

// True when the line just read is exactly the keyword and its line end.
bool is_keyword_line(const char *line, const char *keyword) {
    size_t n = strlen(keyword);
    if (strlen(line) != n + 1 || line[n] != '\n') return false;
    return equals_ignore_case(std::string(line, n), keyword);
}

// Reads the text of one section, after its keyword line: everything up to
// a line that begins with '@' (put back for the next keyword test) or the
// end of the file, cut to FORMAT_TEXT_BODY characters and one line end.
std::string read_section(FILE *in) {
    std::string gathered;
    bool at_line_start = true;
    for (;;) {
        int c = next_format_char(in);
        if (c == EOF) break;
        if (c == '@' && at_line_start) {
            ungetc(c, in);
            break;
        }
        at_line_start = (c == '\n');
        if (gathered.size() < SECTION_GATHER_MAX) gathered.push_back(static_cast<char>(c));
    }
    if (gathered.empty()) return gathered;
    std::string body = gathered;
    if (body.back() == '\n') body.pop_back();
    if (body.size() > FORMAT_TEXT_BODY) body.resize(FORMAT_TEXT_BODY);
    return body + "\n";
}

// True when the next character of the stream is '@' (left in the stream).
bool next_line_begins_with_at(FILE *in) {
    int c = fgetc(in);
    if (c == EOF) return false;
    ungetc(c, in);
    return c == '@';
}

void write_text(FILE *out, const std::string &text) {
    for (char c : text) write_byte(static_cast<unsigned char>(c), out);
}

}  // namespace

ResultCode read_format_file(const char *path, Decoration &decoration) {
    decoration.top.clear();
    decoration.bottom.clear();
    FILE *in = open_input_file(path);
    if (!in) {
        message("\a\n'%s': Can't open. Break.\n", path);
        return RESULT_CANT_OPEN;
    }
    char line[81];
    bool go_on = true;
    if (read_line(line, 80, in) && is_keyword_line(line, "@@TOP")) {
        decoration.top = read_section(in);
    }
    if (read_line(line, 80, in) && is_keyword_line(line, "@@BOTTOM")) {
        decoration.bottom = read_section(in);
    } else {
        go_on = false;
    }
    // Every further line beginning with '@' must be another bottom keyword;
    // each one starts the bottom text afresh.
    while (go_on && next_line_begins_with_at(in)) {
        if (read_line(line, 80, in) && is_keyword_line(line, "@@BOTTOM")) {
            decoration.bottom = read_section(in);
        } else {
            decoration.bottom.clear();
            go_on = false;
        }
    }
    if (read_failed_on(in)) {
        fclose(in);
        decoration.top.clear();
        decoration.bottom.clear();
        return read_error(path);
    }
    fclose(in);
    return RESULT_OK;
}

ResultCode prepare_decoration(const FormatFileChoice &format_file, const std::string &prefix,
                              const std::string &input_path, Decoration &decoration,
                              bool &join_switched_on) {
    decoration.top.clear();
    decoration.bottom.clear();
    join_switched_on = false;
    if (format_file.kind != FORMAT_NONE) {
        std::string given = format_file.kind == FORMAT_DEFAULT ? "format.def" : format_file.name;
        PathParts parts = split_path(given);
        std::string path;
        if (!prefix.empty() && parts.drive.empty() && parts.dir.empty()) {
            path = prefix + parts.name + parts.ext;
        } else if (format_file.kind == FORMAT_DEFAULT) {
            // A format file named after the input file wins over format.def,
            // and it means the parts are meant to be uploaded as one file.
            PathParts input = split_path(input_path);
            std::string own = input.drive + input.dir + input.name + ".def";
            if (!file_missing(own.c_str())) {
                path = own;
                join_switched_on = true;
            } else {
                path = "format.def";
            }
        } else {
            path = given;
        }
        ResultCode result = read_format_file(path.c_str(), decoration);
        if (result != RESULT_OK) return result;
    }
    const std::string separator = run_settings.line_separator;
    if (run_settings.has_send_command) {
        // The send command, its separator, "%O %P/%Q" and a line end must
        // fit one text.
        const size_t room = DECORATION_TEXT_MAX - 2 * separator.size() - 8;
        std::string command = run_settings.send_command.substr(0, room);
        decoration.top = command + (run_settings.two_line_send ? separator : std::string(" ")) +
                         "%O %P/%Q" + separator;
    }
    if (run_settings.has_termination) {
        const size_t room = DECORATION_TEXT_MAX - separator.size();
        decoration.bottom = run_settings.termination.substr(0, room) + separator;
    }
    return RESULT_OK;
}

void write_decoration(FILE *out, const std::string &text, const std::string &name, char kind,
                      int a, int b) {
    if (text.empty()) return;
    PathParts parts = split_path(name);
    const std::string whole = parts.name + parts.ext;
    const std::string name_lower = to_lower(parts.name);
    const bool correction = kind == 'c';
    const bool recovery = kind == 'q';
    // A correction file's series number is one below its file number; it is
    // lowered once and the lower number holds for the rest of the text.
    bool lowered = false;
    char number[32];
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            write_text(out, run_settings.line_separator);
            continue;
        }
        if (c != '%') {
            write_byte(static_cast<unsigned char>(c), out);
            continue;
        }
        if (i + 1 >= text.size()) return;  // a lone '%' at the end ends the text
        char code = text[++i];
        switch (code) {
        case 'N':
        case 'n': {
            const bool upper = code == 'N';
            if (a == 1 && b == 1 && !recovery) {
                if (correction) {
                    write_text(out, name_lower + (upper ? ".COR" : ".cor"));
                } else {
                    write_text(out, name_lower + (upper ? ".KAV" : ".kav"));
                }
                break;
            }
            if (correction && !lowered) {
                --a;
                lowered = true;
            }
            const char *letter = correction ? (upper ? "C" : "c")
                                 : recovery ? (upper ? "Q" : "q")
                                            : (upper ? "P" : "p");
            snprintf(number, sizeof number, upper ? "%02X" : "%02x", a);
            write_text(out, name_lower + "." + letter + number);
            break;
        }
        case 'O':
            write_text(out, whole);
            break;
        case 'o':
            write_text(out, to_lower(whole));
            break;
        case 'P':
            snprintf(number, sizeof number, "%02X", a);
            write_text(out, number);
            break;
        case 'p':
            snprintf(number, sizeof number, "%d", a);
            write_text(out, number);
            break;
        case 'Q':
        case 'q':
            if (correction) {
                write_byte('X', out);
            } else {
                snprintf(number, sizeof number, code == 'Q' ? "%02X" : "%d", b);
                write_text(out, number);
            }
            break;
        case '%':
            write_byte('%', out);
            break;
        default:
            write_byte('%', out);
            if (code == '\n') {
                write_text(out, run_settings.line_separator);
            } else {
                write_byte(static_cast<unsigned char>(code), out);
            }
            break;
        }
    }
}
