#include "encoder/correction_writer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codec/line_format.h"
#include "runtime/run_state.h"
#include "encoder/file_names.h"
#include "encoder/encoder_streams.h"
#include "fileutil/crc_stamp.h"
#include "fileutil/file_ops.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"
#include "fileutil/short_name.h"
#include "fileutil/stream_io.h"
#include "fileutil/text_match.h"

namespace {

constexpr const char *REPORT_HEADER = "KAVRO error report: ";
constexpr size_t REPORT_HEADER_LENGTH = 20;
constexpr size_t MAX_SHORT_NAME = 12;
// Joined reports keep long names whole, up to the record's 256 characters.
constexpr size_t MAX_REPORT_LONG_NAME = 256;
// A header line is read whole up to this many characters; the rest of a
// longer one is skipped.
constexpr size_t MAX_HEADER_LINE = 1024;
constexpr size_t MAX_TOKEN = 32;
constexpr int END_OF_PART = 0xFFF;
constexpr size_t PART_DIGITS = 2;  // a part number in the list, "%02X"
constexpr size_t LINE_DIGITS = 3;  // a line number, "%03X"
// A damaged report's lines whose part number was lost are asked of each
// part they may belong to (those between the parts listed around them),
// where their bytes tell them apart (see answer_extras): where these are
// at most this many parts, or ask at most MAX_ORPHAN_LINES lines in all.
constexpr int32_t MAX_ORPHAN_PARTS = 3;
constexpr int64_t MAX_ORPHAN_LINES = 64;
// A garbled line number in a damaged report lay between the numbers read
// before and after it: the lines between them are answered when they are
// at most this many (the receiver takes only the lines it misses).
constexpr int32_t MAX_GAP_ANSWERED = 16;
constexpr int NUMBERS_PER_LINE = 18;  // line numbers on a full line of a report's list
// A whole line of a damaged report's list lost after a full one leaves a
// gap of at least 18 lines there; where it is also LOST_LINE_SPACINGS times
// as wide as the numbers read before stood apart, its lines (up to this
// many) are answered.
constexpr int64_t MAX_LOST_LINE_ANSWERED = 96;
constexpr int64_t LOST_LINE_SPACINGS = 6;

constexpr int32_t DEFAULT_BLOCK_CODE = 8556;
constexpr int32_t PARTS_CODE_BASE = 50000;
constexpr long DEFAULT_LIMIT = 9940;  // 140 lines of 71 bytes
constexpr long RECORD_LINE_BYTES = 71;
constexpr long LINE_NUMBER_LINE_BYTES = 8;

struct ReportHeader {
    std::string short_name;  // lower case
    int lines_per_part = 0;
    std::string long_name;   // the lower-case short name when the report has none
    long length = 0;         // 0 when absent
    bool length_whole = true;  // the length word held digits alone (or nothing)
};

// The missing lines named by a report, one bit per line of the largest
// file, so a report of any size needs the same memory.
struct MissingLines {
    std::vector<uint8_t> bits = std::vector<uint8_t>(MAX_GLOBAL_LINES / 8, 0);
    long count = 0;
    long left_out = 0;   // listed lines outside the original file
    uint32_t timestamp = 0;
    // Lines a damaged report may have stood for without naming them (part,
    // line): those of a lost part number, asked of each part around it, the
    // lines around a garbled number, and those after a lost end of a part's
    // list. Answered only where answer_extras finds their bytes telling.
    // Bits as for the named lines, so that no report makes them many.
    std::vector<uint8_t> extra_bits = std::vector<uint8_t>(MAX_GLOBAL_LINES / 8, 0);
    bool any_extra = false;

    static int32_t index_of(int part, int line) { return (part - 1) * MAX_LINES_PER_PART + line; }
    bool test(int part, int line) const {
        const int32_t g = index_of(part, line);
        return bits[g >> 3] & (1u << (g & 7));
    }
    void set(int part, int line) {
        const int32_t g = index_of(part, line);
        if (!(bits[g >> 3] & (1u << (g & 7)))) ++count;
        bits[g >> 3] |= static_cast<uint8_t>(1u << (g & 7));
    }
    void set_extra(int part, int line) {
        const int32_t g = index_of(part, line);
        extra_bits[g >> 3] |= static_cast<uint8_t>(1u << (g & 7));
        any_extra = true;
    }
};

// Reads one whole line (in pieces of 80 characters), without its line end.
// False at the end of the file.
bool read_whole_line(FILE *in, std::string &line) {
    char piece[81];
    line.clear();
    if (!read_line(piece, 80, in)) return false;
    for (;;) {
        size_t n = strlen(piece);
        const bool ended = n > 0 && piece[n - 1] == '\n';
        if (ended) --n;
        if (line.size() < MAX_HEADER_LINE) line.append(piece, std::min(n, MAX_HEADER_LINE - line.size()));
        if (ended || feof(in)) return true;
        if (!read_line(piece, 80, in)) return true;
    }
}

void skip_blanks(const std::string &text, size_t &i) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
}

std::string next_word(const std::string &text, size_t &i) {
    skip_blanks(text, i);
    size_t start = i;
    while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(start, i - start);
}

// A name from a report may only name a plain file: no directory part, not
// empty, not "." or "..".
bool is_plain_name(const std::string &name) {
    return !name.empty() && plain_file_name(name) == name;
}

// Parses the text after "KAVRO error report: ": short name, lines per part
// (hex), optional long name between slashes, length (its leading digits).
bool parse_report_header(const std::string &text, ReportHeader &header) {
    size_t i = 0;
    std::string short_name = next_word(text, i);
    std::string lines = next_word(text, i);
    if (short_name.empty() || short_name.size() > MAX_SHORT_NAME || lines.empty()) return false;
    skip_blanks(text, i);
    std::string long_name;
    if (i < text.size() && text[i] == '/') {
        size_t close = text.find('/', i + 1);
        if (close == std::string::npos) return false;
        long_name = text.substr(i + 1, close - i - 1);
        if (long_name.size() > MAX_REPORT_LONG_NAME) return false;
        i = close + 1;
    }
    std::string length = next_word(text, i);
    // The space before the length garbled (in a damaged report): the digits
    // after it are the length, which must still be the original's.
    if (length.size() > 1 && !isdigit(static_cast<unsigned char>(length[0])) && length[0] != '-' &&
        length.find_first_not_of("0123456789", 1) == std::string::npos)
        length.erase(0, 1);
    // A length no file can have makes the report unusable.
    if (!length.empty() && length[0] == '-') return false;
    long value = 0;
    for (char c : length) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFFL) return false;
    }
    const int32_t lines_per_part = parse_hex(lines.c_str());
    if (lines_per_part < 1 || lines_per_part > MAX_LINES_PER_PART) return false;

    header.short_name = to_lower(short_name);
    header.lines_per_part = lines_per_part;
    header.long_name = long_name.empty() ? header.short_name : long_name;
    header.length = value;
    header.length_whole = length.find_first_not_of("0123456789") == std::string::npos;
    return is_plain_name(header.short_name) && is_plain_name(header.long_name);
}

// The original's own 8.3 name is the one its report names: what the
// encoder wrote into the start lines.
bool short_name_matches(const std::string &original, const std::string &report_short_name) {
    const PathParts parts = split_path(original);
    std::string base = parts.name;
    std::string ext = parts.ext;
    make_short_name(base, ext);
    const std::string name = ext.empty() ? base : base + "." + ext;
    return equals_ignore_case(name, report_short_name);
}

// Next whitespace-separated token of the list; false at the end of the
// file. A token longer than MAX_TOKEN is delivered cut (and never valid).
// Where the list reader stands: whether the last character read ended a
// line (the one after a token is read with it).
struct ListPlace {
    bool line_start = true;
};

// alone, when given, tells whether the token stood on a line of its own.
bool read_token(FILE *in, std::string &token, bool *alone = nullptr, ListPlace *place = nullptr) {
    token.clear();
    int c;
    bool line_began = place && place->line_start;
    do {
        c = fgetc(in);
        if (c == '\n' || c == '\r') line_began = true;
    } while (c != EOF && isspace(c));
    if (c == EOF) return false;
    while (c != EOF && !isspace(c)) {
        if (token.size() <= MAX_TOKEN) token.push_back(static_cast<char>(c));
        c = fgetc(in);
    }
    const bool line_ends = c == EOF || c == '\n' || c == '\r';
    if (alone) *alone = line_began && line_ends;
    if (place) place->line_start = line_ends;
    return true;
}

bool upper_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A line number of a report as written: three upper-case hex digits.
bool is_line_number(const std::string &token) {
    return token.size() == LINE_DIGITS && std::all_of(token.begin(), token.end(), upper_hex_digit);
}

// The line numbers a garbled token of a damaged report may have been: those
// one character (garbled, lost or added) away from it, in increasing order.
std::vector<int32_t> numbers_one_edit_away(const std::string &token) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::vector<int32_t> numbers;
    auto take = [&](const std::string &t) {
        if (is_line_number(t)) numbers.push_back(static_cast<int32_t>(strtol(t.c_str(), nullptr, 16)));
    };
    if (token.size() == LINE_DIGITS) {
        for (size_t i = 0; i < LINE_DIGITS; ++i)
            for (int d = 0; d < 16; ++d) {
                std::string t = token;
                t[i] = DIGITS[d];
                if (t != token) take(t);
            }
    } else if (token.size() == LINE_DIGITS + 1) {
        for (size_t i = 0; i < token.size(); ++i) take(token.substr(0, i) + token.substr(i + 1));
    } else if (token.size() == LINE_DIGITS - 1) {
        for (size_t i = 0; i <= token.size(); ++i)
            for (int d = 0; d < 16; ++d) take(token.substr(0, i) + DIGITS[d] + token.substr(i));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

bool is_hex_token(const std::string &token) {
    if (token.empty() || token.size() > MAX_TOKEN) return false;
    for (char c : token) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The bracketed timestamp after the list, "[%lX]". In a damaged report a
// '[' may be a garbled first digit of a line number: there only the whole
// form ends the list (a timestamp damaged out of it leaves the "00" after
// it to end the list).
bool is_list_timestamp(const std::string &token, bool damaged) {
    if (token[0] != '[') return false;
    if (!damaged) return true;
    return token.size() >= 3 && token.size() <= 10 && token.back() == ']' &&
           std::all_of(token.begin() + 1, token.end() - 1, upper_hex_digit);
}

// Reads the missing-line list: part numbers, their line numbers, "FFF"
// after each part, then the bracketed timestamp. A list also ends at "00"
// (a joined report without timestamps), at the end of the file, and after
// an empty list ("FFF" alone). Lines outside the original file are counted
// and left out. False for a token that fits none of these.
bool read_missing_list(FILE *in, const ReportHeader &header, long original_length, bool damaged,
                       MissingLines &missing) {
    std::string token;
    bool alone = false;  // the token stood on a line of its own
    ListPlace place;     // the list begins on a line of its own
    // An original of one part: every line listed is one of part 1, whatever
    // became of the part number in a damaged report.
    const long data_lines = original_length / LINE_DATA_BYTES + (original_length % LINE_DATA_BYTES != 0 ? 1 : 0);
    const bool one_part = header.lines_per_part > 0 && original_length > 0 && data_lines <= header.lines_per_part;
    // Any number may stand in a damaged report: the range is checked
    // before the line's place is computed.
    auto add_extra = [&](int32_t part, int32_t line) {
        if (part >= 1 && part <= MAX_PARTS && line >= 0 && line < header.lines_per_part &&
            (int64_t{part} - 1) * header.lines_per_part + line < (original_length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES)
            missing.set_extra(part, line);
    };
    auto add_line = [&](int32_t part, int32_t line) {
        const bool in_range = part >= 1 && part <= MAX_PARTS && line >= 0 && line < header.lines_per_part;
        const int64_t global = in_range ? (int64_t{part} - 1) * header.lines_per_part + line : 0;
        if (in_range && global * LINE_DATA_BYTES < original_length) {
            missing.set(part, line);
        } else {
            ++missing.left_out;
        }
    };
    const int32_t file_parts =
        header.lines_per_part > 0 ? static_cast<int32_t>((data_lines + header.lines_per_part - 1) / header.lines_per_part) : 0;
    int32_t last_part = 0;         // the part whose list came last
    int32_t before_last_part = 0;  // and the one before it
    std::vector<int32_t> last_part_lines;  // the numbers read for last_part
    // Lines of a part whose number was lost or garbled, listed between the
    // parts lo and hi: where only one part fits they are named, as under
    // their part number; else asked of each part between, where their bytes
    // tell them apart (see answer_extras).
    auto answer_orphans = [&](int32_t lo, int32_t hi, const std::vector<int32_t> &orphans) {
        const int64_t between = int64_t{hi} - lo - 1;
        if (between == 1) {
            for (int32_t line : orphans) add_line(lo + 1, line);
        } else if (!orphans.empty() && between >= 1 &&
                   (between <= MAX_ORPHAN_PARTS || between * static_cast<int64_t>(orphans.size()) <= MAX_ORPHAN_LINES)) {
            for (int32_t p = lo + 1; p < hi; ++p)
                for (int32_t line : orphans) add_extra(p, line);
        }
    };
    if (!read_token(in, token, &alone, &place)) return true;
    for (;;) {
        if (is_list_timestamp(token, damaged)) {
            missing.timestamp = static_cast<uint32_t>(parse_hex(token.c_str() + 1));
            return true;
        }
        std::string first_line;  // a line number met where the part number belongs
        if (damaged && one_part && token != "00" && token != "FFF" && !(token == "01" && alone)) {
            if (is_line_number(token)) first_line = token;
            token = "01";
            alone = true;
        }
        if (!is_hex_token(token)) {
            // In a damaged report a garbled token is passed over: the lines
            // it stood for are asked for again in the next round.
            if (!damaged) return false;
            if (!read_token(in, token, &alone, &place)) return true;
            continue;
        }
        // Parts are listed in increasing order: in a damaged report a part
        // number beyond the file, or not above the one before, was garbled;
        // or the one before was, where this one lies above the part before
        // that, and this one stands.
        const bool part_form = token.size() == PART_DIGITS && alone;
        const int32_t as_part = part_form ? parse_hex(token.c_str()) : 0;
        const bool garbled_part =
            damaged && part_form && as_part != 0 &&
            ((file_parts > 0 && as_part > file_parts) || (as_part <= last_part && as_part <= before_last_part));
        if (damaged && (!part_form || garbled_part)) {
            // A part number has two digits on a line of their own, a line
            // number three: where a part number was lost or garbled its
            // lines belong to no part known for sure. The parts are listed
            // in increasing order, so they belong to one between the part
            // before and the part after them: the only one, or with at most
            // MAX_ORPHAN_PARTS such parts, or MAX_ORPHAN_LINES lines to ask
            // in all, the lines are asked of each (a line is placed only
            // where the receiver misses it, and every line sent carries its
            // own part's bytes); else passed over (answer_orphans).
            std::vector<int32_t> orphans;
            bool at_end = false;
            // A line number alone on its line where a part number belongs
            // is the part number's line, garbled by an added character.
            bool skip = alone && !part_form;
            for (;;) {
                if (is_line_number(token) && !skip) {
                    const int32_t line = parse_hex(token.c_str());
                    if (line != END_OF_PART && orphans.size() < MAX_LINES_PER_PART) orphans.push_back(line);
                }
                skip = false;
                if (!read_token(in, token, &alone, &place)) {
                    at_end = true;
                    break;
                }
                if (is_list_timestamp(token, damaged) || (is_hex_token(token) && token.size() == PART_DIGITS && alone))
                    break;
            }
            const int32_t next = at_end || token[0] == '[' ? file_parts + 1 : parse_hex(token.c_str());
            answer_orphans(last_part, next, orphans);
            if (at_end) return true;
            continue;
        }
        const int32_t part = parse_hex(token.c_str());
        if (part == 0) return true;
        if (damaged && part <= last_part) {
            // The part before was the garbled one: its lines are of a part
            // between the one before it and this one.
            answer_orphans(before_last_part, part, last_part_lines);
            last_part = before_last_part;
        }
        before_last_part = last_part;
        last_part = part;
        last_part_lines.clear();
        bool token_in_hand = false;
        // A part's list whose end was lost with a whole line (its numbers
        // all lost, or the last one read ended a full line of 18) lost the
        // numbers after the last one read: in a damaged report every line
        // of the part after it is answered (the receiver takes only the
        // lines it misses). A lost "FFF" alone costs nothing.
        int32_t last_line = -1;
        int on_line = 0;           // numbers on the line of the last one read
        bool line_ended = false;   // that number ended its line
        auto answer_rest = [&]() {
            if (last_line >= 0 && !(line_ended && on_line == NUMBERS_PER_LINE)) return;
            if (part < 1 || part > file_parts) return;
            const int64_t first = (int64_t{part} - 1) * header.lines_per_part;
            const int32_t in_part = static_cast<int32_t>(std::min<int64_t>(header.lines_per_part, data_lines - first));
            for (int32_t line = last_line + 1; line < in_part; ++line) add_extra(part, line);
        };
        const int32_t in_part = part >= 1 && part <= file_parts
                                    ? static_cast<int32_t>(std::min<int64_t>(
                                          header.lines_per_part, data_lines - (int64_t{part} - 1) * header.lines_per_part))
                                    : header.lines_per_part;
        // In a damaged report: the garbled tokens since the last number
        // read, and the number read before that one.
        std::vector<std::string> garbled;
        int32_t before_last = -1;
        // The lines between lo and hi (neither one included) that the
        // garbled tokens may have named: all of them where they are few,
        // else those one character away from a garbled token.
        auto answer_garbled = [&](int32_t lo, int32_t hi) {
            if (garbled.empty()) return;
            if (hi - lo - 1 <= MAX_GAP_ANSWERED) {
                for (int32_t between = lo + 1; between < hi; ++between) add_extra(part, between);
            } else {
                for (const std::string &t : garbled)
                    for (int32_t n : numbers_one_edit_away(t))
                        if (n > lo && n < hi) add_extra(part, n);
            }
            garbled.clear();
        };
        // A garbled token that can only have been the part's "FFF".
        auto ends_part = [&](const std::string &t) {
            bool end = false;
            for (int32_t n : numbers_one_edit_away(t)) {
                if (n == END_OF_PART) end = true;
                else if (n > last_line && n < in_part) return false;
            }
            return end;
        };
        std::string pending;  // the second number of two that lost the space between them
        // Tokens on the line being read and on the line before it; numbers
        // read in order for the part, and the first of them.
        int tokens_on_line = 0, previous_line_tokens = 0;
        int64_t numbers_read = 0;
        int32_t first_number = 0;
        if (part != END_OF_PART) {
            for (;;) {
                const bool starts_line = pending.empty() && place.line_start;
                // The two numbers of a token split in two are answered as
                // lines the report may stand for, not as named ones: a
                // damage may as well have merged a number with a garbled one.
                bool split = !pending.empty();
                if (!first_line.empty()) token.swap(first_line), first_line.clear();
                else if (!pending.empty()) token.swap(pending), pending.clear();
                else if (!read_token(in, token, &alone, &place)) {
                    if (damaged) {
                        answer_garbled(last_line, in_part);
                        answer_rest();
                    }
                    return true;
                }
                if (starts_line) {
                    previous_line_tokens = tokens_on_line;
                    tokens_on_line = 0;
                }
                tokens_on_line++;
                if (damaged && token.size() == 2 * LINE_DIGITS && is_line_number(token.substr(0, LINE_DIGITS)) &&
                    is_line_number(token.substr(LINE_DIGITS))) {
                    pending = token.substr(LINE_DIGITS);
                    token.resize(LINE_DIGITS);
                    split = true;
                }
                auto take = [&](int32_t number) {
                    if (split) add_extra(part, number);
                    else add_line(part, number);
                };
                if (!is_hex_token(token)) {
                    if (!damaged) return false;
                    if (is_list_timestamp(token, damaged)) {
                        // The list of this part lost its end: the timestamp follows.
                        answer_garbled(last_line, in_part);
                        answer_rest();
                        token_in_hand = true;
                        break;
                    }
                    if (ends_part(token)) break;
                    if (garbled.size() < NUMBERS_PER_LINE) garbled.push_back(token);
                    continue;
                }
                if (damaged && token.size() == PART_DIGITS && alone) {
                    // The part's "FFF" was lost: this is the next part. (A
                    // line number that lost a digit among others is no
                    // part number: taking it for one would cut this part's
                    // list short.)
                    answer_garbled(last_line, in_part);
                    answer_rest();
                    token_in_hand = true;
                    break;
                }
                if (damaged && !is_line_number(token)) {
                    if (ends_part(token)) break;
                    if (garbled.size() < NUMBERS_PER_LINE) garbled.push_back(token);
                    continue;
                }
                const int32_t line = parse_hex(token.c_str());
                if (damaged && !split && line < header.lines_per_part && last_part_lines.size() < MAX_LINES_PER_PART)
                    last_part_lines.push_back(line);
                if (line == END_OF_PART) {
                    if (damaged) answer_garbled(last_line, in_part);
                    break;
                }
                if (damaged && (line >= in_part || line <= last_line)) {
                    // The numbers ascend within the part: one beyond it, or
                    // not above the one before, was garbled; or the one
                    // before was, into a higher one, where a number fits
                    // between this one and the number before that.
                    if (line < in_part && line > before_last + 1) {
                        char previous[8];
                        snprintf(previous, sizeof previous, "%03X", static_cast<unsigned>(last_line));
                        garbled.push_back(previous);
                        answer_garbled(before_last, line);
                        take(line);
                        last_line = line;
                    } else if (garbled.size() < NUMBERS_PER_LINE) {
                        garbled.push_back(token);
                    }
                    continue;
                }
                if (damaged && starts_line && garbled.empty() && previous_line_tokens >= NUMBERS_PER_LINE - 2 &&
                    numbers_read >= 2) {
                    // A line of the list lost whole after a full one (of
                    // 18 tokens; 16 where damage merged some): the gap
                    // after it is far wider than the numbers so far stood
                    // apart, and its lines are answered.
                    const int64_t gap = line - last_line - 1;
                    const int64_t spacing_sum = last_line - first_number;  // over numbers_read - 1 spacings
                    if (gap >= NUMBERS_PER_LINE && gap <= MAX_LOST_LINE_ANSWERED &&
                        gap * (numbers_read - 1) >= LOST_LINE_SPACINGS * spacing_sum)
                        for (int32_t between = last_line + 1; between < line; ++between) add_extra(part, between);
                }
                if (damaged) answer_garbled(last_line, line);
                take(line);
                if (numbers_read++ == 0) first_number = line;
                if (line < header.lines_per_part && line > last_line) {
                    before_last = last_line;
                    last_line = line;
                }
                on_line = starts_line ? 1 : on_line + 1;
                line_ended = place.line_start && pending.empty();
            }
        }
        if (!token_in_hand && !read_token(in, token, &alone, &place)) return true;
    }
}

// The original among the files of the directory the report pointed at:
// the only one whose long name, cut as the encoder cuts it, is the report's
// long name, or, for a report that carries only its 8.3 name (or with
// by_short_name), whose 8.3 name it is; and whose length is the report's.
// Empty when there is not exactly one.
std::string original_by_its_names(const std::string &looked_for, const ReportHeader &header,
                                  bool by_short_name) {
    if (header.length <= 0) return std::string();
    const PathParts where = split_path(looked_for);
    const std::string dir = dir_prefix(where);
    const bool short_only = by_short_name || equals_ignore_case(header.long_name, header.short_name);
    std::string match;
    int matches = 0;
    for (const std::string &name : list_files(dir, "*")) {
        const PathParts parts = split_path(name);
        const bool named = short_only ? short_name_matches(name, header.short_name)
                                      : cut_long_name(parts.name, parts.ext) == header.long_name;
        if (!named) continue;
        const std::string path = dir + name;
        FILE *f = open_regular_file(path.c_str());
        if (!f) continue;
        const bool same_length = fseek(f, 0, SEEK_END) == 0 && ftell(f) == header.length;
        fclose(f);
        if (!same_length) continue;
        match = path;
        matches++;
    }
    return matches == 1 ? match : std::string();
}

// Where the original file is: the second argument when it names a file,
// that directory followed by the long name when it names a directory, or
// the long name in the current directory.
// The original is found in any letter case, as received files are: a
// report may carry only the short name "five.bin" of "Five.bin".
std::string original_path(const char *second, const std::string &long_name) {
    std::string path;
    if (!second || !*second) {
        path = long_name;
    } else {
        const std::string given = second;
        const PathParts parts = split_path(given);
        if (parts.name.empty() && parts.ext.empty()) path = given + long_name;
        else if (is_directory(given.c_str())) path = with_trailing_separator(given) + long_name;
        else path = given;
    }
    std::string actual;
    return resolve_name_case(path, actual) ? actual : path;
}

// The original's lines where the records ask for them. The records come in
// ascending order, so one read of a window of the file serves the records
// that follow within it; the file is positioned only for a record outside
// the window.
class OriginalWindow {
public:
    explicit OriginalWindow(FILE *file) : file_(file), bytes_(WINDOW_BYTES) {}

    // The 62 bytes at offset; past the end of the file, or when the file
    // cannot be positioned, zeros.
    void line_at(int64_t offset, uint8_t block[LINE_DATA_BYTES]) {
        if (start_ < 0 || offset < start_ || offset + LINE_DATA_BYTES > start_ + static_cast<int64_t>(held_)) {
            start_ = offset;
            held_ = 0;
            if (fseek(file_, static_cast<long>(offset), SEEK_SET) == 0)
                held_ = fread(bytes_.data(), 1, bytes_.size(), file_);
        }
        const size_t at = static_cast<size_t>(offset - start_);
        const size_t got = held_ > at ? std::min(held_ - at, static_cast<size_t>(LINE_DATA_BYTES)) : 0;
        memcpy(block, bytes_.data() + at, got);
        memset(block + got, 0, LINE_DATA_BYTES - got);
    }

private:
    static constexpr size_t WINDOW_BYTES = 65536;
    FILE *file_;
    std::vector<uint8_t> bytes_;
    int64_t start_ = -1;  // file offset of bytes_[0]; -1 before the first read
    size_t held_ = 0;
};

// A line a damaged report did not name (an extra, see MissingLines) may
// reach the receiver as a line it has. Where the part line before it is
// lost on the way, the receiver tells such a line from the part before's
// own by its bytes (they are those of a line present in a later part): so
// one is sent only where its bytes are not one byte repeated, which lines
// of many parts of a file of runs (zero padding, say) hold alike.
void answer_extras(MissingLines &missing, FILE *original, long original_length, int32_t lines_per_part) {
    if (!missing.any_extra) return;
    OriginalWindow window(original);
    for (int32_t g = 0; g < MAX_GLOBAL_LINES; ++g) {
        if (!(missing.extra_bits[g >> 3] & (1u << (g & 7)))) continue;
        const int part = g / MAX_LINES_PER_PART + 1, line = g % MAX_LINES_PER_PART;
        if (missing.test(part, line)) continue;
        const int64_t offset = ((int64_t{part} - 1) * lines_per_part + line) * LINE_DATA_BYTES;
        if (offset < 0 || offset >= original_length) continue;
        uint8_t block[LINE_DATA_BYTES];
        window.line_at(offset, block);
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(LINE_DATA_BYTES, original_length - offset));
        bool telling = false;
        for (size_t i = 1; i < bytes && !telling; i++) telling = block[i] != block[0];
        if (telling) missing.set(part, line);
    }
}

// The correction files of one run, written one after another.
struct CorrectionSeries {
    ReportHeader header;
    std::string base;        // short name without extension, lower case
    std::string base_upper;
    std::string header_text; // lines 2 and 3
    std::string file_stem;   // output name without extension
    long limit = 0;
    Decoration decoration;
    OriginalWindow *original = nullptr;

    BufferedFile output;
    std::string output_name;
    int further = 0;         // 0 for the .cor file, k for the k-th further file
    long count = 0;
    int current_part = 0;

    std::string title() const {
        if (further == 0) return base_upper + ".COR";
        char ext[16];
        snprintf(ext, sizeof ext, ".C%02X", further);
        return base_upper + ext;
    }

    std::string name_of(int k) const {
        if (k == 0) return file_stem + ".cor";
        char ext[16];
        snprintf(ext, sizeof ext, ".c%02x", k);
        return file_stem + ext;
    }

    // False when the file cannot be created (after its message).
    bool create(int k) {
        further = k;
        output_name = name_of(k);
        confirm_overwrite(output_name.c_str());
        if (!output.open_output(output_name.c_str())) {
            message("\n\n\aWrite error. Break.\n");
            return false;
        }
        write_decoration(output.stream, decoration.top, title(), 'c', k + 1, k + 1);
        fputs(header_text.c_str(), output.stream);
        // The byte count starts from the header's characters, line ends
        // counted once, plus the line-end characters the text form adds.
        count = static_cast<long>(header_text.size()) + (k == 0 ? 2 : 1);
        return true;
    }

    void write_part_line(int part, bool lower_case) {
        char line[32];
        snprintf(line, sizeof line, lower_case ? " P%02x:%s" : " P%02X:%s", part,
                 run_settings.line_separator);
        fputs(line, output.stream);
        current_part = part;
    }

    // End lines and bottom decoration of the current file.
    void write_end() {
        const char *sep = run_settings.line_separator;
        fprintf(output.stream, " P00:%s________%s stop_text.%s", sep, sep, sep);
        write_decoration(output.stream, decoration.bottom, title(), 'c', further + 1, further + 1);
    }

    // Closes the current file and stamps it; false on a write error.
    bool close_and_stamp() {
        if (write_has_failed() || !output.flush_ok()) {
            message("\n\aWrite error. Break.\n");
            output.close();
            return false;
        }
        if (!output.close()) {
            message("\n\aWrite error. Break.\n");
            return false;
        }
        // Stamped from the header line itself, so a top decoration that
        // happens to begin with the same letters cannot move the region.
        crc_stamp(output_name.c_str(), "KAVRO correction:", " P00:\n", STAMP_WRITE);
        return true;
    }

    void write_record(int part, int line) {
        char text[LINE_BUFFER_SIZE];
        snprintf(text, sizeof text, " L%03X:%s", line, run_settings.line_separator);
        fputs(text, output.stream);
        count += LINE_NUMBER_LINE_BYTES;

        uint8_t block[LINE_DATA_BYTES];
        original->line_at((int64_t{part - 1} * header.lines_per_part + line) * LINE_DATA_BYTES, block);
        encode_data_line(block, line, text);
        fputs(text, output.stream);
        fputs(run_settings.line_separator, output.stream);
        count += RECORD_LINE_BYTES;
    }
};

long correction_limit(int32_t block_size_code) {
    if (block_size_code > PARTS_CODE_BASE || block_size_code == DEFAULT_BLOCK_CODE) return DEFAULT_LIMIT;
    return static_cast<long>(block_size_code / LINE_DATA_BYTES) * RECORD_LINE_BYTES;
}

int first_selected_part() {
    for (int p = 1; p <= MAX_PARTS; ++p) {
        if (run_settings.part_selection[p]) return p;
    }
    return MAX_PARTS + 1;
}

// A report without a stamp line whose header or list cannot be read as
// written, or that names no line: its stamp line was most likely damaged
// on the way, so the report is read as a damaged one (a report written
// without a stamp reads as written).
bool unstamped_report_damaged(const char *report) {
    FILE *in = open_input_file(report);
    if (!in) return false;
    std::string line;
    bool header = false;
    while (!header && read_whole_line(in, line))
        header = line.compare(0, REPORT_HEADER_LENGTH, REPORT_HEADER) == 0;
    ReportHeader fields;
    const bool header_readable = header && parse_report_header(line.substr(REPORT_HEADER_LENGTH), fields) &&
                                 fields.length_whole;
    ReportHeader any;
    any.lines_per_part = MAX_LINES_PER_PART;
    MissingLines missing;
    const bool readable = header_readable && read_missing_list(in, any, LONG_MAX, false, missing);
    fclose(in);
    return !readable || missing.count == 0;
}

// What the sender's own part files say of the file they were made from:
// the header a report carries, and the time of the original they came from.
struct OwnParts {
    ReportHeader header;
    uint32_t time = 0;
    int parts = 0;
};

// A line of a part file without its line end; false at the end of the file.
bool read_part_line(FILE *in, char *line) {
    char piece[81];
    if (!read_line(piece, 80, in)) return false;
    size_t n = strlen(piece);
    if (n > 0 && piece[n - 1] == '\n') --n;
    if (n != static_cast<size_t>(LINE_LENGTH)) {
        line[0] = '\0';
        return true;
    }
    memcpy(line, piece, LINE_LENGTH);
    line[LINE_LENGTH] = '\0';
    return true;
}

// Digits at line[at, at + count) in the given base; -1 unless all are digits.
long fixed_number(const char *line, size_t at, size_t count, int base) {
    long value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = line[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return -1;
        value = value * base + d;
    }
    return value;
}

// Reads one part file the encoder wrote (part `part` of its name, 0 for
// the .kav file): its start line, in part 1 its extended-filename line,
// and its stop line must each be exactly the line the encoder writes for
// the fields they carry, so a file that was changed or made otherwise
// tells nothing.
bool read_own_part(const std::string &path, int part, const std::string &base_upper, OwnParts &own) {
    FILE *in = open_regular_file(path.c_str());
    if (!in) return false;
    char line[LINE_BUFFER_SIZE];
    char expected[LINE_BUFFER_SIZE];
    bool ok = false;
    while (read_part_line(in, line)) {
        if (memcmp(line, " go_KV. ", 8) != 0) continue;
        // " go_KV. %03d of %03d %-12s %07ld %04X %03X (KAVRO v2.2) "
        const long number = fixed_number(line, 8, 3, 10);
        const long parts = fixed_number(line, 15, 3, 10);
        const long length = fixed_number(line, 32, 7, 10);
        const long lines_per_part = fixed_number(line, 45, 3, 16);
        std::string name(line + 19, 12);
        name.erase(name.find_last_not_of(' ') + 1);
        if (parts < 1 || parts > MAX_PARTS || number != (part == 0 ? 1 : part) || number > parts ||
            (part == 0) != (parts == 1) || length < 1 || lines_per_part < 1 ||
            lines_per_part > MAX_LINES_PER_PART || name.empty())
            break;
        const long lines = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
        const long in_part = number < parts ? lines_per_part : lines - (parts - 1) * lines_per_part;
        if (in_part < 1 || in_part > lines_per_part) break;
        format_start_line(expected, static_cast<int>(number), static_cast<int>(parts), name.c_str(),
                          static_cast<int32_t>(length), static_cast<int>(in_part),
                          static_cast<int>(lines_per_part));
        if (memcmp(line, expected, LINE_LENGTH) != 0) break;
        std::string long_name = to_lower(name);
        if (number == 1) {
            // Part 1 carries the long name, between the first two "/".
            if (!read_part_line(in, line) || line[0] != '/') break;
            const char *close = static_cast<const char *>(memchr(line + 1, '/', LINE_LENGTH - 1));
            if (!close) break;
            const std::string text(line + 1, static_cast<size_t>(close - (line + 1)));
            format_extended_name_line(expected, text.c_str());
            if (text.empty() || memcmp(line, expected, LINE_LENGTH) != 0) break;
            long_name = text;
        }
        uint32_t time = 0;
        bool stop = false;
        while (!stop && read_part_line(in, line)) {
            if (memcmp(line, " stop_KV", 8) != 0) continue;
            const char *open = static_cast<const char *>(memchr(line, '[', HEADER_MARKER_POSITION));
            // At most eight digits: the time of the line below then says
            // whether they were all.
            const char *c = open ? open + 1 : line + HEADER_MARKER_POSITION;
            for (int digits = 0; digits < 8 && c < line + HEADER_MARKER_POSITION; ++digits, ++c) {
                const long d = fixed_number(c, 0, 1, 16);
                if (d < 0) break;
                time = time * 16 + static_cast<uint32_t>(d);
            }
            format_stop_line(expected, base_upper.c_str(), static_cast<int>(number), static_cast<int>(parts), time);
            stop = memcmp(line, expected, LINE_LENGTH) == 0;
            break;
        }
        if (!stop) break;
        ReportHeader header;
        header.short_name = to_lower(name);
        header.lines_per_part = static_cast<int>(lines_per_part);
        header.long_name = long_name;
        header.length = length;
        if (own.parts == 0) {
            own.header = header;
            own.time = time;
            own.parts = static_cast<int>(parts);
            ok = true;
        } else {
            // Every part must tell of the same file; part 1 alone has the long name.
            ok = own.header.short_name == header.short_name && own.header.length == header.length &&
                 own.header.lines_per_part == header.lines_per_part && own.time == time &&
                 own.parts == parts;
            if (ok && number == 1) own.header.long_name = long_name;
        }
        break;
    }
    fclose(in);
    return ok;
}

// The header of a report whose own header line was lost or cannot be read,
// from the part files beside it: those of its base name (base.kav,
// base.p01 ...), which must all be intact and tell of one file whose 8.3
// name has that base. The receiver's metafile holds what these start lines
// said, so the lines per part are the ones it counts in.
bool header_from_own_parts(const char *report, OwnParts &own) {
    own = OwnParts();
    const PathParts where = split_path(report);
    const std::string dir = dir_prefix(where);
    const std::string base = to_lower(where.name);
    if (!is_plain_name(base)) return false;
    const std::string base_upper = to_upper(base);
    int read = 0;
    for (const std::string &name : list_files(dir, base + ".*")) {
        const PathParts parts = split_path(name);
        const std::string ext = to_lower(parts.ext);
        if (!equals_ignore_case(parts.name, base)) continue;
        int part = -1;
        if (ext == ".kav") {
            part = 0;
        } else if (ext.size() == 4 && ext[1] == 'p' && isxdigit(static_cast<unsigned char>(ext[2])) &&
                   isxdigit(static_cast<unsigned char>(ext[3]))) {
            part = parse_hex(ext.c_str() + 2);
            if (part < 1) return false;
        }
        if (part < 0) continue;
        if (!read_own_part(dir + name, part, base_upper, own)) return false;
        ++read;
    }
    if (read == 0) return false;
    const std::string short_base = split_path(own.header.short_name).name;
    return equals_ignore_case(short_base, base) && is_plain_name(own.header.short_name) &&
           is_plain_name(own.header.long_name);
}

// Positions the report at its list when its header line was lost or cannot
// be read: the report's start line (" go_text. BASE.ERR", one character may
// be damaged) must name it, and the list begins with the first line that
// holds a part number alone. False when there is no such start line or list.
bool seek_list_without_header(FILE *in, const char *report) {
    const std::string start = " go_text. " + to_upper(split_path(report).name) + ".ERR";
    if (fseek(in, 0, SEEK_SET) != 0) return false;
    std::string line;
    bool started = false;
    for (;;) {
        const long at = ftell(in);
        if (at < 0 || !read_whole_line(in, line)) return false;
        if (!started) {
            started = edit_distance_at_most(line, start, 1) <= 1;
            continue;
        }
        if (line.size() == PART_DIGITS && is_hex_token(line)) return fseek(in, at, SEEK_SET) == 0;
    }
}

}  // namespace

// The receiver's report names no long name, so the receiver has lost it
// (it travels only in part 1's extended-filename line) or never had one
// other than the 8.3 name. Where the original has another, part 1 is
// written again as the encoder writes it (without decoration): with the
// correction files it gives the receiver the name. Returns the file's name,
// or empty where nothing was written.
std::string write_first_part_again(FILE *original, const std::string &original_name, int64_t length,
                                   uint32_t time, const ReportHeader &header, const std::string &file_stem,
                                   const std::string &base_upper) {
    PathParts parts = split_path(original_name);
    const std::string long_name = cut_long_name(parts.name, parts.ext);  // its message came before
    const int32_t lines_per_part = header.lines_per_part;
    if (long_name == to_lower(header.short_name) || lines_per_part < 1 || lines_per_part > MAX_LINES_PER_PART ||
        length < 1 || length > int64_t{MAX_GLOBAL_LINES} * LINE_DATA_BYTES)
        return std::string();
    const int64_t lines = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    const int part_count = static_cast<int>((lines + lines_per_part - 1) / lines_per_part);
    if (part_count > MAX_PARTS) return std::string();
    const int lines_in_part = static_cast<int>(std::min<int64_t>(lines, lines_per_part));
    const std::string name = file_stem + (part_count == 1 ? ".kav" : ".p01");
    if (refuse_overwriting_input(name.c_str())) return std::string();
    std::vector<uint8_t> bytes(static_cast<size_t>(lines_in_part) * LINE_DATA_BYTES, 0);
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(bytes.size())));
    if (fseek(original, 0, SEEK_SET) != 0 || fread(bytes.data(), 1, wanted, original) != wanted)
        return std::string();
    confirm_overwrite(name.c_str());
    FILE *out = open_text_output(name.c_str());
    if (!out) return std::string();
    const char *sep = run_settings.line_separator;
    char line[LINE_BUFFER_SIZE];
    format_start_line(line, 1, part_count, to_upper(header.short_name).c_str(), static_cast<int32_t>(length),
                      lines_in_part, lines_per_part);
    fputs(line, out), fputs(sep, out);
    format_extended_name_line(line, long_name.c_str());
    fputs(line, out), fputs(sep, out);
    for (int n = 0; n < lines_in_part; ++n) {
        encode_data_line(bytes.data() + static_cast<size_t>(n) * LINE_DATA_BYTES, n, line);
        fputs(line, out), fputs(sep, out);
    }
    format_stop_line(line, base_upper.c_str(), 1, part_count, time);
    fputs(line, out), fputs(sep, out);
    const bool written = fflush(out) == 0 && !ferror(out) && !write_has_failed();
    if (fclose(out) != 0 || !written) {
        remove_file(name.c_str());
        return std::string();
    }
    return name;
}

ResultCode write_correction_files(const char *report, int32_t block_size_code, const char *second,
                                  const FormatFileChoice &format_file) {
    ResultCode stamp = crc_stamp(report, "KAVRO error", "00\n", STAMP_TEST);
    // A report damaged on the way is still answered: a correction line is
    // placed only where the receiver still misses it and carries its own
    // checks, so a damaged list costs at most a further round. What names
    // the original must then agree with it in every field.
    bool damaged = stamp == RESULT_CORRUPT || (stamp == RESULT_NO_CRC && unstamped_report_damaged(report));
    if (stamp != RESULT_OK && stamp != RESULT_NO_CRC && !damaged) return stamp;

    FILE *in = open_input_file(report);
    if (!in) {
        message("\a\n'%s': Can't open. Break.\n", report);
        return RESULT_CANT_OPEN;
    }
    std::string line;
    size_t fields = std::string::npos;  // where the header's fields begin
    while (read_whole_line(in, line)) {
        if (line.compare(0, REPORT_HEADER_LENGTH, REPORT_HEADER) == 0) {
            fields = REPORT_HEADER_LENGTH;
            break;
        }
        // In a damaged report the header's fixed text may be damaged too
        // (after its first word as well); its fields must then still name
        // the original for sure (below).
        if (damaged) {
            fields = damaged_prefix_end(line, REPORT_HEADER, 2);
            if (fields != std::string::npos) break;
        }
        if (line.compare(0, 6, "KAVRO ") == 0) break;  // the header of some other file
    }
    ReportHeader header;
    const bool header_read = fields != std::string::npos && parse_report_header(line.substr(fields), header);
    // The long name the report itself names (empty when its header is lost
    // or names none): where the part files answer for a damaged header, this
    // still says whether the receiver has the long name.
    const std::string named_long_name = header_read ? header.long_name : std::string();
    const std::string named_short_name = header_read ? header.short_name : std::string();
    // A damaged report whose header line was lost, or cannot be read, or
    // whose length is damaged: the sender's own part files of that base say
    // what it said. A header whose lines per part can still be read must
    // agree with them.
    OwnParts own;
    bool from_parts = damaged && (!header_read || header.length == 0 || !header.length_whole) &&
                            header_from_own_parts(report, own) &&
                            (!header_read || header.lines_per_part == own.header.lines_per_part) &&
                            seek_list_without_header(in, report);
    if (from_parts) {
        header = own.header;
    } else if (!header_read) {
        message("\a'%s': invalid error report. Break.\n", report);
        fclose(in);
        return RESULT_CORRUPT;
    }
    // The lines per part of a damaged report may be damaged into another
    // number: answered with it, every record would carry another line's
    // bytes. The sender's own part files of this file say what it is.
    bool lines_per_part_from_parts = false;
    if (damaged && !from_parts && header_from_own_parts(report, own) &&
        equals_ignore_case(own.header.short_name, header.short_name) && own.header.length == header.length &&
        own.header.lines_per_part != header.lines_per_part) {
        header.lines_per_part = own.header.lines_per_part;
        lines_per_part_from_parts = true;
    }

    std::string original_name;
    BufferedFile original;
    // Whether the original was found under the report's own long name.
    bool found_by_long_name = false;
    auto find_original = [&]() {
        original_name = original_path(second, header.long_name);
        found_by_long_name = !equals_ignore_case(header.long_name, header.short_name);
        if (original.open_input(original_name.c_str(), BufferedFile::BLOCK_READS)) return true;
        found_by_long_name = false;
        // The report may carry a long name cut to 60 characters, or only the
        // 8.3 name when the extended-filename line did not arrive: the one
        // file here that gives that name and has the report's length.
        // A damaged report's long name may itself be damaged: its 8.3 name
        // and length then still find the file.
        std::string found = original_by_its_names(original_name, header, false);
        if (found.empty() && damaged) found = original_by_its_names(original_name, header, true);
        if (found.empty() || !original.open_input(found.c_str(), BufferedFile::BLOCK_READS)) return false;
        message("Original file '%s' found under the name '%s'.\n", header.long_name.c_str(),
                found.c_str());
        original_name = found;
        return true;
    };
    bool original_found = find_original();
    // Without a stamp line, a report whose long name finds no file most
    // likely lost its stamp line on the way and had its name damaged too:
    // it is read as a damaged one, whose 8.3 name and length still find the
    // original (and must then agree with it in every field).
    if (!original_found && !damaged && stamp == RESULT_NO_CRC) {
        damaged = true;
        original_found = find_original();
    }
    // Names and length of a damaged header may be too damaged to find the
    // original by: its part files then name it.
    if (!original_found && damaged && !from_parts && header_from_own_parts(report, own) &&
        own.header.lines_per_part == header.lines_per_part && seek_list_without_header(in, report)) {
        header = own.header;
        from_parts = true;
        original_found = find_original();
    }
    if (!original_found) {
        message("\a'%s' not found. Break.\n", original_name.c_str());
        fclose(in);
        return RESULT_CANT_OPEN;
    }

    CorrectionSeries series;
    bool join_ignored = false;
    if (prepare_decoration(format_file, second ? std::string(second) : std::string(), report,
                           series.decoration, join_ignored) != RESULT_OK) {
        fclose(in);
        return RESULT_CANT_OPEN;
    }
    const uint32_t original_time = get_file_time(original.stream);
    const int64_t original_length = original.length();
    if (original_length < 0) {
        message("\a'%s' not found. Break.\n", original_name.c_str());
        fclose(in);
        return RESULT_CANT_OPEN;
    }
    if (original_length == 0) {
        message("\nSorry. Can't encode files with zero filelength!\n");
        fclose(in);
        return RESULT_EMPTY_FILE;
    }
    // A damaged header may name the original it found with a length or an
    // 8.3 name damaged into others: the part files of this very original
    // (its length, its time, and the names that find it) then say what the
    // header said.
    const bool header_fits = header.length == original_length && short_name_matches(original_name, header.short_name);
    if (damaged && !from_parts && !header_fits && header_from_own_parts(report, own) &&
        own.header.length == original_length &&
        own.time == original_time && own.header.lines_per_part == header.lines_per_part &&
        seek_list_without_header(in, report)) {
        const std::string found_first = original_name;
        header = own.header;
        from_parts = true;
        if (!find_original() || original_name != found_first) {
            message("\a'%s' is damaged and does not name '%s' for sure. Break.\n", report,
                    found_first.c_str());
            fclose(in);
            return RESULT_CORRUPT;
        }
    }
    if (header.length != 0 && header.length != original_length) {
        message("\aFilesize in %s differs from the original file!\nBreak.\n", "error report");
        fclose(in);
        return RESULT_SIZE_DIFFERS;
    }
    // A damaged 8.3 name in a damaged report: where the long name found the
    // original and the length agrees, the original's own 8.3 name is the
    // one the encoder wrote, and the correction files are named from it.
    // (The receiver still checks name, length and time against its
    // metafile.)
    if (damaged && !from_parts && found_by_long_name && header.length != 0 &&
        !short_name_matches(original_name, header.short_name)) {
        PathParts parts = split_path(original_name);
        std::string base = parts.name;
        std::string ext = parts.ext;
        make_short_name(base, ext);
        const std::string own = to_lower(ext.empty() ? base : base + "." + ext);
        if (is_plain_name(own)) {
            message("'%s' is damaged: its 8.3 name is taken from '%s'.\n", report, original_name.c_str());
            header.short_name = own;
        }
    }
    // Part files made from another version of the original say nothing of it.
    if (damaged && (header.length == 0 || !short_name_matches(original_name, header.short_name) ||
                    (from_parts && own.time != original_time))) {
        message("\a'%s' is damaged and does not name '%s' for sure. Break.\n", report,
                original_name.c_str());
        fclose(in);
        return RESULT_CORRUPT;
    }

    series.limit = correction_limit(block_size_code);
    {
        PathParts parts = split_path(original_name);
        make_long_name(parts.name, parts.ext);  // only its message is wanted here
    }

    message("\n---------------------------\nCreating correction file...\n---------------------------\n\n");
    const int first = first_selected_part();
    if (first > 1) {
        message("\aCan't encode part %d of %d... You're pulling my leg!\n", first, 1);
        fclose(in);
        return RESULT_FAILED;
    }

    MissingLines missing;
    const bool list_ok =
        read_missing_list(in, header, static_cast<long>(original_length), damaged, missing);
    fclose(in);
    if (!list_ok) {
        message("\a'%s': invalid error report. Break.\n", report);
        return RESULT_CORRUPT;
    }
    answer_extras(missing, original.stream, static_cast<long>(original_length), header.lines_per_part);
    if (lines_per_part_from_parts)
        message("\a'%s' is damaged in its lines per part: taken from the part files.\n", report);
    if (from_parts) {
        message("\a'%s' has lost its header: name, length and lines per part taken from the part files.\n",
                report);
    } else if (damaged) {
        message("\a'%s' is damaged: answered as far as it can be read.\n", report);
    }
    if (missing.left_out > 0) {
        message("\aWarning: %ld listed line%s outside the original file left out.\n",
                missing.left_out, missing.left_out == 1 ? "" : "s");
    }
    // A report without a long name reads as one whose long name is its 8.3
    // name; one whose header was lost may have named none.
    const std::string &named = from_parts ? named_long_name : header.long_name;
    const bool names_no_long_name =
        named.empty() || named == to_lower(from_parts ? named_short_name : header.short_name);
    // A report that lists no line comes from a receiver that has every
    // line but lost the time or the long name: a correction file without
    // records carries the time, part 1 written again the name.
    const bool time_only =
        missing.count == 0 && missing.left_out == 0 && missing.timestamp == 0 && original_time != 0;
    series.header = header;
    series.base = split_path(header.short_name).name;
    series.base_upper = to_upper(series.base);
    series.file_stem = run_settings.output_base.empty() ? run_settings.output_dir + series.base
                                                        : renamed_stem(series.base);
    if (missing.count == 0 && !time_only) {
        const std::string again = names_no_long_name && missing.left_out == 0
                                      ? write_first_part_again(original.stream, original_name, original_length,
                                                               original_time, header, series.file_stem,
                                                               series.base_upper)
                                      : std::string();
        if (again.empty()) {
            message("\a'%s': no missing lines to correct. Break.\n", report);
            return RESULT_CORRUPT;
        }
        message("The report names no long name: '%s' written again for it.\n", again.c_str());
        return RESULT_OK;
    }
    OriginalWindow window(original.stream);
    series.original = &window;
    // A report may name an original that a correction file would replace
    // (its long name x.cor, say), or be named like one itself: refuse before
    // anything is written.
    for (int k = 0; k <= MAX_PARTS; ++k) {
        if (is_run_input(series.name_of(k).c_str())) {
            message("\a'%s': the correction file would overwrite the original file. Break.\n",
                    series.name_of(k).c_str());
            return RESULT_FAILED;
        }
    }
    {
        const char *sep = run_settings.line_separator;
        char text[256];
        snprintf(text, sizeof text, " go_text. %s%sKAVRO correction: %s %ld %03X",
                 (series.base_upper + ".COR").c_str(), sep, to_upper(header.short_name).c_str(),
                 static_cast<long>(original_length), header.lines_per_part);
        series.header_text = text;
        if (original_time != 0) {
            snprintf(text, sizeof text, " [%lX]", static_cast<unsigned long>(original_time));
            series.header_text += text;
        }
        series.header_text += sep;
    }

    bool first_record = true;
    for (int part = 1; part <= MAX_PARTS; ++part) {
        for (int l = 0; l < header.lines_per_part; ++l) {
            if (!missing.test(part, l)) continue;
            bool new_part = false;
            if (first_record) {
                if (!series.create(0)) return RESULT_FAILED;
                series.write_part_line(part, true);
                series.count += 5 + static_cast<long>(strlen(run_settings.line_separator));
                first_record = false;
            } else if (part != series.current_part) {
                new_part = true;
            }
            if (series.count > series.limit) {
                series.write_end();
                if (!series.close_and_stamp()) return RESULT_FAILED;
                if (!series.create(series.further + 1)) return RESULT_FAILED;
                series.write_part_line(part, false);
            } else if (new_part) {
                series.write_part_line(part, false);
                series.count += 5 + static_cast<long>(strlen(run_settings.line_separator)) + 1;
            }
            series.write_record(part, l);
        }
    }
    message("\n");
    if (first_record && !series.create(0)) return RESULT_FAILED;  // the time alone
    series.write_end();

    if (run_settings.output_base.empty()) {
        message("Compiled correction file '%s.cor'", series.base.c_str());
        if (series.further > 0) message(" through '%s.c%02x'", series.base.c_str(), series.further);
    } else {
        message("Compiled correction file '%s.cor'", series.file_stem.c_str());
        if (series.further > 0)
            message(" through '%s.c%02x'", series.file_stem.c_str(), series.further);
    }
    message(".\n");
    if (missing.timestamp != 0 && missing.timestamp != original_time) {
        message("\aWarning: Timestamp in error report differs from the original file!\n");
    }
    if (!series.close_and_stamp()) return RESULT_FAILED;
    if (names_no_long_name) {
        const std::string again = write_first_part_again(original.stream, original_name, original_length,
                                                         original_time, header, series.file_stem,
                                                         series.base_upper);
        if (!again.empty())
            message("The report names no long name: '%s' written again for it.\n", again.c_str());
    }
    return RESULT_OK;
}
