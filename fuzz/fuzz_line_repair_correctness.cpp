// Line acceptance judged for correctness, not only for crashes: a line
// whose bytes may be wrong is never used.
//
// A line is built from the input (a data line from a 62-byte block and a
// line number, or a start, extended-filename or stop line), damaged by one
// or two edits (a character lost, garbled to any byte or added, at any
// position up to and past the line check), and read back as the readers
// read it: read_line on the damaged bytes, then accept_data_line or the
// acceptor of its kind (start, extended-filename, stop) on each line delivered.
//
// Properties, for every delivered line R:
//  - R equal to the original line O: accepted as intact.
//  - R within one edit of O: rejected, or accepted with exactly O's content
//    (data lines: O's 62 bytes and line number; header lines: O's 69
//    characters).
//  - R two edits from O: rejected, or accepted as O, or accepted as a line
//    L that passes every check and is itself within one edit of R. Such an
//    L is a line the checks cannot tell from O (two edits that move one
//    valid line onto one edit of another); no one-character repair can see
//    it, so it is counted (KAVRO_FUZZ_STATS=1 prints the counts at exit),
//    not failed. Anything else accepted is a failure.
//
// Input layout (missing bytes read as zero):
//   0      flags: bits 0-1 line kind (0 data, 1 start, 2 extended name,
//          3 stop); bit 2 a second edit; bit 3 no line end after the line
//   1-2    line number (data lines, 9 bits)
//   3-5    first edit: kind (mod 3: lose, garble, add), position, byte
//   6-8    second edit, the same
//   9-70   the 62-byte block; header lines take their fields from it

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"
#include "fileutil/stream_io.h"

namespace {

constexpr size_t HEADER_BYTES = 9;
constexpr size_t INPUT_BYTES = HEADER_BYTES + LINE_DATA_BYTES;
constexpr int READ_MAX = 80;  // what the part and correction readers read at a time

enum LineKind { KIND_DATA, KIND_START, KIND_EXTENDED, KIND_STOP };

struct Counts {
    unsigned long lines = 0, rejected = 0, accepted_original = 0, accepted_other = 0;
};
Counts counts;

bool tables_built = [] {
    init_crc_table();
    init_decode_table();
    init_code_table();
    if (getenv("KAVRO_FUZZ_STATS"))
        atexit([] {
            fprintf(stderr,
                    "lines %lu: rejected %lu, accepted as the original %lu, accepted as "
                    "another valid line two edits away %lu\n",
                    counts.lines, counts.rejected, counts.accepted_original, counts.accepted_other);
        });
    return true;
}();

// Upper-case letters (and digits when digits is set) from bytes.
std::string letters(const uint8_t *b, size_t n, bool digits) {
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const size_t size = digits ? sizeof set - 1 : 26;
    std::string s;
    for (size_t i = 0; i < n; i++) s.push_back(set[b[i] % size]);
    return s;
}

// The undamaged line: 69 characters.
std::string make_line(LineKind kind, int line_number, const uint8_t *b) {
    char line[LINE_BUFFER_SIZE + 16] = {};
    switch (kind) {
    case KIND_DATA:
        encode_data_line(b, line_number, line);
        break;
    case KIND_START: {
        const int parts = 1 + b[0] % MAX_PARTS;
        const int part = 1 + b[1] % parts;
        const int lines_per_part = 1 + (b[2] | (b[3] << 8)) % MAX_LINES_PER_PART;
        const int lines_in_part = 1 + b[4] % lines_per_part;
        const int32_t length = 1 + static_cast<int32_t>((b[5] | (b[6] << 8) | (b[7] << 16)) %
                                                        (MAX_GLOBAL_LINES * LINE_DATA_BYTES));
        std::string name = letters(b + 8, 1 + b[11] % 8, true);
        if (b[12] & 1) name += "." + letters(b + 13, 1 + b[16] % 3, false);
        format_start_line(line, part, parts, name.c_str(), length, lines_in_part, lines_per_part);
        break;
    }
    case KIND_EXTENDED: {
        // Printable characters but '/', which ends the name.
        std::string name;
        const size_t n = 1 + b[0] % MAX_LONG_NAME;
        for (size_t i = 0; i < n; i++) {
            char c = static_cast<char>(' ' + b[1 + i % 61] % 95);
            name.push_back(c == '/' ? '_' : c);
        }
        format_extended_name_line(line, name.c_str());
        break;
    }
    case KIND_STOP: {
        const int parts = 1 + b[0] % MAX_PARTS;
        const int part = 1 + b[1] % parts;
        const uint32_t time = b[2] | (b[3] << 8) | (b[4] << 16) | (static_cast<uint32_t>(b[5]) << 24);
        format_stop_line(line, letters(b + 6, 1 + b[10] % 8, true).c_str(), part, parts, time);
        break;
    }
    }
    return std::string(line, LINE_LENGTH);
}

void apply_edit(std::string &text, const uint8_t *edit) {
    const size_t position = edit[1];
    const char byte = static_cast<char>(edit[2]);
    switch (edit[0] % 3) {
    case 0:
        if (position < text.size()) text.erase(position, 1);
        break;
    case 1:
        if (position < text.size()) text[position] = byte;
        break;
    default:
        if (position <= text.size()) text.insert(position, 1, byte);
        break;
    }
}

// a and b differ by at most one character lost, garbled or added.
bool within_one_edit(const std::string &a, const std::string &b) {
    const std::string &longer = a.size() >= b.size() ? a : b;
    const std::string &shorter = a.size() >= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1) return false;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) i++;
    if (longer.size() == shorter.size())
        return i == shorter.size() || shorter.compare(i + 1, std::string::npos, longer, i + 1) == 0;
    return shorter.compare(i, std::string::npos, longer, i + 1) == 0;
}

bool line_check_passes(const char *line) { return compute_line_check(line) == read_line_check(line); }

// Every check of the format passes on the 69 characters of line.
bool passes_every_check(const std::string &text, LineKind kind) {
    if (text.size() != static_cast<size_t>(LINE_LENGTH)) return false;
    char line[LINE_BUFFER_SIZE + 16] = {};
    memcpy(line, text.data(), LINE_LENGTH);
    if (kind != KIND_DATA) return header_check(line, false) == 1 && line_check_passes(line);
    for (int i = 0; i < LINE_LENGTH; i++)
        if (decode_table[static_cast<uint8_t>(line[i])] == INVALID_CODE) return false;
    int carried = 0;
    int number = 0;
    read_data_field(line, carried, number);
    return carried == compute_data_check(line) && line_check_passes(line);
}

// The content a reader takes from an accepted line: the 62 bytes and the
// line number of a data line, the 69 characters of a header line.
std::string content(const char *line, LineKind kind) {
    if (kind != KIND_DATA) return std::string(line, LINE_LENGTH);
    uint8_t block[LINE_DATA_BYTES];
    decode_data_block(line, block);
    int carried = 0;
    int number = 0;
    read_data_field(line, carried, number);
    std::string c(reinterpret_cast<const char *>(block), LINE_DATA_BYTES);
    c += std::to_string(number);
    return c;
}

void show(const char *label, const std::string &text) {
    fprintf(stderr, "%-9s", label);
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') fputc(c, stderr);
        else fprintf(stderr, "\\x%02X", c);
    }
    fputc('\n', stderr);
}

[[noreturn]] void fail(const char *why, const std::string &original, const std::string &received,
                       const char *buffer, LineVerdict verdict) {
    fprintf(stderr, "\nline repair: %s (verdict %d)\n", why, static_cast<int>(verdict));
    show("original", original);
    show("received", received);
    show("accepted", std::string(buffer, strnlen(buffer, LINE_LENGTH)));
    abort();
}

// Judges one line as read_line delivered it.
void judge(char *buffer, const std::string &original, LineKind kind) {
    std::string received(buffer);
    if (!received.empty() && received.back() == '\n') received.pop_back();
    const LineVerdict verdict = kind == KIND_DATA       ? accept_data_line(buffer)
                                : kind == KIND_START    ? accept_start_line(buffer)
                                : kind == KIND_EXTENDED ? accept_extended_name_line(buffer)
                                                        : accept_stop_line(buffer);
    counts.lines++;
    if (received == original && verdict != LINE_INTACT)
        fail("undamaged line not taken as intact", original, received, buffer, verdict);
    if (verdict == LINE_REJECTED) {
        counts.rejected++;
        return;
    }
    // What was accepted: 69 characters (a repair ends them with "\n").
    if (memchr(buffer, '\0', LINE_LENGTH))
        fail("accepted line shorter than 69 characters", original, received, buffer, verdict);
    const std::string accepted(buffer, LINE_LENGTH);
    // Intact means the first 69 characters as received pass every check.
    if (verdict == LINE_INTACT && received.compare(0, LINE_LENGTH, accepted) != 0)
        fail("intact line changed", original, received, buffer, verdict);
    if (content(buffer, kind) == content(original.c_str(), kind)) {
        counts.accepted_original++;
        return;
    }
    // Other content: only a valid line the received one could be with a
    // single edit, when the original is further away.
    if (within_one_edit(received, original))
        fail("one edit from the original, accepted as another line", original, received, buffer,
             verdict);
    if (!passes_every_check(accepted, kind))
        fail("accepted line fails a check", original, received, buffer, verdict);
    if (!within_one_edit(received, accepted))
        fail("accepted line is not one edit from the received one", original, received, buffer,
             verdict);
    counts.accepted_other++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!tables_built) return 0;
    uint8_t in[INPUT_BYTES] = {};
    memcpy(in, data, size < INPUT_BYTES ? size : INPUT_BYTES);
    const uint8_t flags = in[0];
    const LineKind kind = static_cast<LineKind>(flags & 3);
    const int line_number = (in[1] | (in[2] << 8)) % MAX_LINES_PER_PART;
    const std::string original = make_line(kind, line_number, in + HEADER_BYTES);

    std::string damaged = original;
    apply_edit(damaged, in + 3);
    if (flags & 4) apply_edit(damaged, in + 6);
    if (!(flags & 8)) damaged += "\r\n";

    // The readers' view: lines of at most 80 characters, CR, LF and CR LF
    // as line ends.
    FILE *stream = fmemopen(&damaged[0], damaged.size(), "rb");
    if (!stream) return 0;  // an edit may have left nothing to read
    char buffer[READ_MAX + 16];
    for (;;) {
        memset(buffer, 0, sizeof buffer);
        if (!read_line(buffer, READ_MAX, stream)) break;
        if (buffer[0] == '\0' && feof(stream)) break;
        judge(buffer, original, kind);
    }
    fclose(stream);
    return 0;
}
