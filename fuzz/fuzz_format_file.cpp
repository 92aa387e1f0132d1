// The upload format file of "-TB file": read_format_file, and a small file
// encoded with it (write_decoration around every part), or a correction
// file written with it.
//
// Input: byte 0 flags, then the format file fmt.def. Flag bits 0-1: the
// file of 300 bytes in 1 part (0, 3), 2 parts (1) or 3 parts (2); bit 2:
// -P (a lone CR ends lines); bit 3: -J (one upload file); bit 4: -SEND
// "SP ALL @ EUROPE", bit 5: with -SEND2; bit 6: -T "/EX"; bit 7: instead
// of parts, the correction file answering a receiver's report (one line
// lost), with bits 2, 4, 5 and 6 as above.
//
// Properties, besides no crash and every run ending:
//  - reading the format file succeeds; each text is empty or ends with a
//    line end after at most 254 characters; the texts the encoder uses
//    (with a send command or termination) hold at most 255 characters;
//  - encoding with it succeeds and writes exactly the files of the series;
//  - each part file is its top text, the part as encoded without any
//    decoration, and its bottom text, nothing else (the upload file: those
//    of every part in turn, an empty line pair after each part when the
//    bottom text is empty), so the part's lines are never broken and start
//    on a line of their own;
//  - the part files decode back to the original, unless the top text holds
//    a line the decoder must take for a start line (" go_KV." at the start
//    of a line as read_line delivers it; the sender's own text cannot be
//    told from the part then);
//  - the correction file is written, passes its CRC stamp and completes the
//    receiver's metafile to the original, unless the top text holds a line
//    beginning with "KAVRO corr" (taken for the header line);
//  - every file call stays inside the private directory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/decode_parts.h"
#include "encoder/correction_writer.h"
#include "encoder/encode_file.h"
#include "encoder/upload_decoration.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/stream_io.h"
#include "recovery/apply_corrections.h"
#include "runtime/run_state.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

const char ORIGINAL[] = "Small File.bin";
const char FORMAT_FILE[] = "fmt.def";
const char BASE[] = "small_fi";
constexpr size_t ORIGINAL_LENGTH = 300;  // 5 lines
constexpr size_t TEXT_MAX = 255;         // a decoration text, line end included
constexpr size_t FORMAT_TEXT_BODY = 254; // a format file's text before its line end
constexpr int32_t CORRECTION_SIZE_CODE = 8556;  // the tool's default block size code

std::string original_bytes;
std::string format_text;  // the input's format file

struct Layout {
    int parts;
    int32_t code;  // bytes per part, as "-S lines" gives it
};

Layout layout_of(uint8_t flags) {
    switch (flags & 3) {
    case 1: return {2, 3 * 62};
    case 2: return {3, 2 * 62};
    default: return {1, 5 * 62};
    }
}

std::string part_name(int part, int parts) {
    if (parts == 1) return std::string(BASE) + ".kav";
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".p%02x", part);
    return BASE + std::string(suffix);
}

void set_settings(uint8_t flags) {
    begin_fuzz_run();
    if (flags & 4) run_settings.line_separator = "\r";
    if (flags & 16) {
        run_settings.has_send_command = true;
        run_settings.send_command = "SP ALL @ EUROPE";
        run_settings.two_line_send = (flags & 32) != 0;
    }
    if (flags & 64) {
        run_settings.has_termination = true;
        run_settings.termination = "/EX";
    }
}

// The parts of the original encoded without decoration, per layout and
// line end, made once.
const std::vector<std::string> &plain_parts(uint8_t flags) {
    static std::map<int, std::vector<std::string>> made;
    const Layout layout = layout_of(flags);
    const int key = layout.parts * 2 + ((flags & 4) ? 1 : 0);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    clear_fuzz_work();
    write_fuzz_file(ORIGINAL, original_bytes);
    begin_fuzz_run();
    if (flags & 4) run_settings.line_separator = "\r";
    if (encode_file(ORIGINAL, layout.code, nullptr, false, FormatFileChoice(), true) != RESULT_OK)
        abort();
    std::vector<std::string> parts;
    for (int p = 1; p <= layout.parts; p++) {
        std::string text;
        if (!read_fuzz_file(part_name(p, layout.parts), text)) abort();
        parts.push_back(text);
    }
    clear_fuzz_work();
    return made[key] = parts;
}

// A text as the format file reader may give it.
void check_format_text(const std::string &text) {
    if (text.empty()) return;
    if (text.back() != '\n' || text.size() > FORMAT_TEXT_BODY + 1) abort();
}

// A text as the encoder may use it.
void check_used_text(const std::string &text) {
    if (text.size() > TEXT_MAX) abort();
}

// What write_decoration puts into a part file: its output through a text
// stream, where "\n" becomes CR LF.
std::string decoration_bytes(const std::string &text, const std::string &name, char kind,
                             int a, int b) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    if (!f) abort();
    write_decoration(f, text, name, kind, a, b);
    fclose(f);
    std::string out;
    for (size_t i = 0; i < size; i++) {
        if (buffer[i] == '\n') out.push_back('\r');
        out.push_back(buffer[i]);
    }
    free(buffer);
    return out;
}

// Whether a reader going through these bytes line by line (read_line, 80
// characters at a time) meets a line that begins with mark.
bool holds_line_beginning(std::string bytes, const char *mark) {
    if (bytes.empty()) return false;
    FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!f) abort();
    char line[96];
    bool found = false;
    while (!found && read_line(line, 80, f)) found = strncmp(line, mark, strlen(mark)) == 0;
    fclose(f);
    return found;
}

// The part file without data line `lost` (0-based, after the start line
// and, in part 1, the extended-filename line).
std::string without_line(const std::string &part, int lost) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < part.size()) {
        size_t end = part.find("\r\n", start);
        end = end == std::string::npos ? part.size() : end + 2;
        lines.push_back(part.substr(start, end - start));
        start = end;
    }
    const size_t first = lines.size() > 1 && lines[1][0] == '/' ? 2 : 1;
    lines.erase(lines.begin() + static_cast<long>(first) + lost);
    std::string out;
    for (const std::string &line : lines) out += line;
    return out;
}

// A receiver's error report and metafile of the original in 3 parts, with
// line 1 of part 1 lost, made once.
struct Receiver {
    std::string report;
    std::string metafile;
};
Receiver receiver;

void make_receiver() {
    clear_fuzz_work();
    write_fuzz_file(ORIGINAL, original_bytes);
    begin_fuzz_run();
    if (encode_file(ORIGINAL, 2 * 62, nullptr, false, FormatFileChoice(), true) != RESULT_OK) abort();
    std::string part1;
    if (!read_fuzz_file(part_name(1, 3), part1)) abort();
    write_fuzz_file(part_name(1, 3), without_line(part1, 1));
    if (unlink(ORIGINAL) != 0) abort();
    begin_fuzz_run();
    if (decode_parts(BASE) != RESULT_INCOMPLETE) abort();
    if (!read_fuzz_file(std::string(BASE) + ".err", receiver.report) ||
        !read_fuzz_file(std::string(BASE) + ".kmf", receiver.metafile))
        abort();
    clear_fuzz_work();
}

bool set_up() {
    enter_fuzz_directory("format");
    original_bytes.resize(ORIGINAL_LENGTH);
    uint32_t state = 2024;
    for (char &c : original_bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    make_receiver();
    return true;
}

FormatFileChoice named_format_file() {
    FormatFileChoice choice;
    choice.kind = FORMAT_NAMED;
    choice.name = FORMAT_FILE;
    return choice;
}

// Reads the format file as -TB does and returns the texts the encoder uses.
Decoration checked_texts(uint8_t flags) {
    Decoration read_texts;
    if (read_format_file(FORMAT_FILE, read_texts) != RESULT_OK) abort();
    check_format_text(read_texts.top);
    check_format_text(read_texts.bottom);
    set_settings(flags);
    Decoration used;
    bool join_switched_on = false;
    if (prepare_decoration(named_format_file(), "", ORIGINAL, used, join_switched_on) != RESULT_OK)
        abort();
    if (join_switched_on) abort();  // only a default format file switches it on
    check_used_text(used.top);
    check_used_text(used.bottom);
    return used;
}

void check_names(std::vector<std::string> expected) {
    std::vector<std::string> present = fuzz_entries(fuzz_directory.work);
    std::sort(expected.begin(), expected.end());
    std::sort(present.begin(), present.end());
    if (present != expected) abort();
}

void check_parts(uint8_t flags) {
    const Layout layout = layout_of(flags);
    const bool join = (flags & 8) != 0;
    const std::vector<std::string> &plain = plain_parts(flags);
    clear_fuzz_work();
    write_fuzz_file(ORIGINAL, original_bytes);
    write_fuzz_file(FORMAT_FILE, format_text);
    set_settings(flags);
    watch_files(fuzz_directory.work, true);
    const Decoration used = checked_texts(flags);
    set_settings(flags);
    if (encode_file(ORIGINAL, layout.code, nullptr, join, named_format_file(), true) != RESULT_OK)
        abort();
    unwatch_files();
    check_fuzz_confinement();

    // Exactly the series (or the upload file) beside the two inputs.
    std::vector<std::string> expected = {ORIGINAL, FORMAT_FILE};
    if (join) expected.push_back(std::string(BASE) + ".upl");
    for (int p = 1; !join && p <= layout.parts; p++) expected.push_back(part_name(p, layout.parts));
    check_names(expected);

    // Every part file is top text, plain part, bottom text.
    const std::string separator = (flags & 4) ? "\r" : "\r\n";
    std::string upload;
    bool start_line_in_top = false;
    for (int p = 1; p <= layout.parts; p++) {
        const std::string top = decoration_bytes(used.top, "Small File.bin", 'p', p, layout.parts);
        const std::string bottom = decoration_bytes(used.bottom, "SMALL_FI.BIN", 'p', p, layout.parts);
        if (!top.empty() && top.compare(top.size() - separator.size(), std::string::npos, separator) != 0)
            abort();
        start_line_in_top = start_line_in_top || holds_line_beginning(top, " go_KV.");
        std::string expected_part = top + plain[p - 1] + bottom;
        if (join) {
            if (used.bottom.empty()) expected_part += separator + separator;
            upload += expected_part;
            continue;
        }
        std::string written;
        if (!read_fuzz_file(part_name(p, layout.parts), written) || written != expected_part) abort();
    }
    if (join) {
        std::string written;
        if (!read_fuzz_file(std::string(BASE) + ".upl", written) || written != upload) abort();
        return;
    }

    // The parts decode back to the original.
    if (start_line_in_top) return;
    if (unlink(ORIGINAL) != 0) abort();
    begin_fuzz_run();
    watch_files(fuzz_directory.work, true);
    if (decode_parts(BASE) != RESULT_OK) abort();
    unwatch_files();
    check_fuzz_confinement();
    std::string restored;
    if (!read_fuzz_file(ORIGINAL, restored) || restored != original_bytes) abort();
}

void check_correction_file(uint8_t flags) {
    const std::string report = std::string(BASE) + ".err";
    const std::string metafile = std::string(BASE) + ".kmf";
    const std::string correction = std::string(BASE) + ".cor";
    clear_fuzz_work();
    write_fuzz_file(ORIGINAL, original_bytes);
    write_fuzz_file(FORMAT_FILE, format_text);
    write_fuzz_file(report, receiver.report);
    write_fuzz_file(metafile, receiver.metafile);
    set_settings(flags);
    watch_files(fuzz_directory.work, true);
    const Decoration used = checked_texts(flags);
    set_settings(flags);
    if (write_correction_files(report.c_str(), CORRECTION_SIZE_CODE, nullptr,
                               named_format_file()) != RESULT_OK)
        abort();
    unwatch_files();
    check_fuzz_confinement();
    check_names({ORIGINAL, FORMAT_FILE, report, metafile, correction});

    // The receiver reads it: stamp, then the line into the metafile. A top
    // text line that begins like the header line is taken for it.
    const std::string top = decoration_bytes(used.top, "SMALL_FI.COR", 'c', 1, 1);
    if (holds_line_beginning(top, "KAVRO corr")) return;
    if (unlink(ORIGINAL) != 0) abort();
    begin_fuzz_run();
    watch_files(fuzz_directory.work, true);
    if (crc_stamp(correction.c_str(), "KAVRO corr", " P00:\n", STAMP_TEST) != RESULT_OK) abort();
    if (apply_corrections(correction.c_str(), INPUT_CORRECTIONS, PASS_ALONE) != RESULT_OK) abort();
    unwatch_files();
    check_fuzz_confinement();
    std::string restored;
    if (!read_fuzz_file(ORIGINAL, restored) || restored != original_bytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready || size < 1) return 0;
    const uint8_t flags = data[0];
    format_text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    if (flags & 128) check_correction_file(flags);
    else check_parts(flags);
    delete run_index_info;
    run_index_info = nullptr;
    clear_fuzz_work();
    return 0;
}
