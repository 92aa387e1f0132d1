/*
 * Recovers header-type lines too damaged for direct parsing by building the exact line they should
 * have been and testing the received text against it. All the tests end in matches_expected_line,
 * which compares the last three characters literally and then bounds the edit distance of the
 * whole line. Where a field is unknown, as with the stop time or the long name, candidates are
 * read out of the damaged text at several offsets, each is formatted into a full line, and a
 * result is given only when exactly one distinct candidate matches. Outputs are written only on
 * success.
 */
#include "decoder/header_template.h"

#include <cstring>

#include "codec/line_format.h"
#include "codec/line_checks.h"
#include "codec/recovery_lines.h"
#include "decoder/line_accept.h"
#include "fileutil/stream_io.h"

namespace {

constexpr size_t MAX_SHORT_NAME_CHARS = 12;  // the 8.3 name field of a start line

// Characters of a received line without its newline.
int received_chars(const char *received) {
    // The two extra characters leave room for the newline and one character too many, so an
    // overlong line measures as over the limit instead of being cut to a length that passes.
    int n = static_cast<int>(strnlen(received, LINE_LENGTH + MAX_TEMPLATE_EDITS + 2));
    if (n > 0 && received[n - 1] == '\n') n--;
    return n;
}

// Edit distance of a (n characters) and b (m), or limit + 1 when it is
// larger.
int edit_distance(const char *a, int n, const char *b, int m, int limit) {
    // The lengths alone force at least that many insertions or deletions. b must not exceed
    // LINE_LENGTH characters, the size of row.
    if (n - m > limit || m - n > limit) return limit + 1;
    int row[LINE_LENGTH + 1];
    for (int j = 0; j <= m; j++) row[j] = j;
    for (int i = 1; i <= n; i++) {
        // One row of the table is kept: diagonal saves the previous row's value at j - 1 before it
        // is overwritten.
        int diagonal = row[0];
        row[0] = i;
        int smallest = row[0];
        for (int j = 1; j <= m; j++) {
            const int above = row[j];
            int best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
            if (best < smallest) smallest = best;
        }
        // Row minimums never decrease, so no later row can come back under the limit.
        if (smallest > limit) return limit + 1;
    }
    return row[m];
}

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool expected_start_line(char *out, long part, long parts, const std::string &name, int64_t length,
                         int64_t lines_per_part) {
    if (parts < 1 || parts > MAX_PARTS || part < 1 || part > parts || lines_per_part < 1 ||
        lines_per_part > MAX_LINES_PER_PART || length < 1 || length > int64_t{MAX_GLOBAL_LINES} * LINE_DATA_BYTES ||
        name.empty() || name.size() > MAX_SHORT_NAME_CHARS)
        return false;
    const int64_t lines = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    const int64_t in_part = part < parts ? lines_per_part : lines - (parts - 1) * lines_per_part;
    // For the last part this ties the part count to the length: 250 lines at 100 per part leave 50
    // for part 3 of 3, while 2 parts would leave 150 and 4 parts -50, both refused.
    if (in_part < 1 || in_part > lines_per_part) return false;
    format_start_line(out, static_cast<int>(part), static_cast<int>(parts), name.c_str(), static_cast<int32_t>(length),
                      static_cast<int>(in_part), static_cast<int>(lines_per_part));
    return true;
}

bool matches_expected_line(const char *received, const char *expected) {
    const int n = received_chars(received);
    // Fewer than three characters would make the comparison below read before the start of
    // received.
    if (n < 3 || n > LINE_LENGTH + MAX_TEMPLATE_EDITS) return false;
    // The checks as received: they vouch for the whole line.
    if (memcmp(received + n - 3, expected + LINE_LENGTH - 3, 3) != 0) return false;
    return edit_distance(received, n, expected, LINE_LENGTH, MAX_TEMPLATE_EDITS) <= MAX_TEMPLATE_EDITS;
}

bool stop_time_from_damaged(const char *received, const char *base_upper, int part, int parts,
                            uint32_t *time) {
    char expected[LINE_BUFFER_SIZE];
    // Time 0 is only a filler here, to find the column where the time begins.
    format_stop_line(expected, base_upper, part, parts, 0);
    const char *bracket = static_cast<const char *>(memchr(expected, '[', LINE_LENGTH));
    if (!bracket) return false;
    const int at = static_cast<int>(bracket - expected) + 1;  // where the time begins
    const int n = received_chars(received);
    uint32_t found = 0;
    int distinct = 0;
    // Characters lost or added ahead of the time shift it, so starts up to three columns either
    // side are tried.
    for (int shift = -3; shift <= 3 && distinct < 2; shift++) {
        const int s = at + shift;
        if (s < 0) continue;
        uint32_t value = 0;
        for (int digits = 1; digits <= 8 && s + digits <= n; digits++) {
            const char c = received[s + digits - 1];
            if (!upper_hex(c)) break;
            value = value << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
            // Fewer than eight digits only where the bracket closes them.
            if (digits < 8 && (s + digits >= n || received[s + digits] != ']')) continue;
            // A start on a leading zero and the one after it read the same time: "0A1]" and "A1]"
            // both give A1 and must not count as two.
            if (value == 0 || (distinct == 1 && value == found)) continue;
            // This overwrites the text bracket points into; only the column saved in at is still
            // used.
            format_stop_line(expected, base_upper, part, parts, value);
            if (!matches_expected_line(received, expected)) continue;
            found = value;
            distinct++;
        }
    }
    if (distinct != 1) return false;
    *time = found;
    return true;
}

bool long_name_from_damaged(const char *received, std::string *long_name) {
    const int n = received_chars(received);
    std::string found;
    int distinct = 0;
    // The name begins after the first "/", which may have been lost or
    // have a character added before it.
    for (int start = 0; start <= 3 && start < n && distinct < 2; start++) {
        // Stopping one past MAX_LONG_NAME is enough for the length test below to refuse the name.
        // A start on the slash itself gives length 0 and is skipped.
        int end = start;
        while (end < n && received[end] != '/' && end - start <= MAX_LONG_NAME) end++;
        const int length = end - start;
        if (length < 1 || length > MAX_LONG_NAME || end >= n) continue;
        const std::string name(received + start, static_cast<size_t>(length));
        bool plain = true;
        // The unsigned comparison refuses control characters but lets bytes above 127 through.
        for (char c : name) plain = plain && static_cast<unsigned char>(c) >= ' ';
        if (!plain || (distinct == 1 && name == found)) continue;
        char expected[LINE_BUFFER_SIZE];
        format_extended_name_line(expected, name.c_str());
        if (!matches_expected_line(received, expected)) continue;
        found = name;
        distinct++;
    }
    if (distinct != 1) return false;
    *long_name = found;
    return true;
}

bool part_known_by_stop_line(FILE *in, const char *base_upper, int part, int parts, uint32_t time,
                             int32_t length, int32_t lines_per_part, int *lines_in_part) {
    if (!in || time == 0 || part < 1 || part > parts || lines_per_part < 1 || length < 1) return false;
    int in_part = lines_per_part;
    if (part == parts) {
        const int rest = data_line_count(length) % lines_per_part;
        // A remainder of 0 means the last part is full: 250 lines at 100 give 50, but 200 give
        // 100.
        if (rest != 0) in_part = rest;
    }
    char expected[LINE_BUFFER_SIZE];
    format_stop_line(expected, base_upper, part, parts, time);
    if (fseek(in, 0, SEEK_SET) != 0) return false;
    clearerr(in);
    LineReader lines(in);
    char line[LINE_BUFFER_SIZE + 16] = {};
    bool last_seen = false;
    bool stop_found = false;
    while (!stop_found && lines.read_line_cleared(line, 80, sizeof line)) {
        if (data_line_intact(line)) {
            int check = 0;
            int number = 0;
            read_data_field(line, check, number);
            if (number >= in_part) return false;
            // Gaps among earlier lines do not matter; only the highest number shows how many lines
            // the part holds.
            if (number == in_part - 1) last_seen = true;
        } else {
            // Damaged data lines come here too and are passed over when they do not match the stop
            // line.
            stop_found = matches_expected_line(line, expected);
        }
    }
    if (!stop_found || !last_seen || ferror(in) || fseek(in, 0, SEEK_SET) != 0) return false;
    clearerr(in);
    *lines_in_part = in_part;
    return true;
}
