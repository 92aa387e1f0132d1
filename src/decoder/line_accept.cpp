#include "decoder/line_accept.h"

#include <cstdint>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_shape.h"
#include "decoder/rebuild_line.h"

namespace {

// The first 69 characters are there (no terminator among them).
bool full_length(const char *line) { return memchr(line, '\0', LINE_LENGTH) == nullptr; }

bool line_check_passes(const char *line) {
    return compute_line_check(line) == read_line_check(line);
}

}  // namespace

bool data_line_intact(const char *line) {
    // The shape test reads all 69 characters; a terminator among them is no
    // character of the alphabet, so a short line fails it.
    uint8_t block[LINE_DATA_BYTES];
    return decode_intact_line(line, block);
}

bool header_line_intact(char *line) {
    return full_length(line) && header_check(line, false) == 1 && line_check_passes(line);
}

void DamageGauge::count(LineVerdict verdict, const char *line) {
    if (line_repaired(verdict)) repaired++;
    if (verdict != LINE_REJECTED) return;
    // Data lines never begin with a space; within three characters of
    // their length.
    size_t n = strnlen(line, LINE_LENGTH + 4);
    if (n > 0 && line[n - 1] == '\n') n--;
    if (line[0] != ' ' && n + 3 >= LINE_LENGTH && n <= LINE_LENGTH + 3) refused++;
}

// At most 4 refused lines per 100 repaired ones, besides two. Lines
// damaged in several places grow with the square of the damage: parts sent
// through a channel that damages 1 % of the characters show about 40 per
// 100, at 0.3 % about 11, at 0.1 % about 3. A wrong repair then stays as
// rare as about one in thirty million lines at 0.1 %.
bool DamageGauge::repairs_trusted() const { return 100 * refused <= 4 * repaired + 200; }

// At most 6 per 100 over a whole run: at 0.1 % (about 3.5) a large file
// keeps its repairs, from 0.2 % (about 7) on it does not.
bool DamageGauge::repairs_trusted_in_run() const { return 100 * refused <= 6 * repaired + 200; }

// A line of 70 characters has only 70 trims to try, not some 15,000
// repairs, so a wrong one is about two hundred times rarer; but lines
// damaged in several places that came a character long grow with the
// damage too: at 1 % of the characters (about 40 refused per 100
// repaired) about one line in thirty million is trimmed wrongly, and one
// was seen so. At most 20 per 100 (a channel damaging up to about 0.5 %).
bool DamageGauge::trims_trusted() const { return 100 * refused <= 20 * repaired + 200; }

LineVerdict accept_data_line(char *line, uint8_t *block) {
    uint8_t scratch[LINE_DATA_BYTES];
    if (decode_intact_line(line, block ? block : scratch)) return LINE_INTACT;
    return accept_damaged_data_line(line, block);
}

LineVerdict accept_damaged_data_line(char *line, uint8_t *block) {
    // An intact start, extended-filename or stop line (they all begin with a
    // space, which no data line holds) is what it is: no repair is tried.
    if (line[0] == ' ' && header_line_intact(line)) return LINE_REJECTED;
    size_t chars = strnlen(line, LINE_LENGTH + 3);
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    if (!rebuild_line(line, 0)) return LINE_REJECTED;
    if (block) decode_data_block(line, block);
    return chars == LINE_LENGTH + 1 ? LINE_TRIMMED : LINE_REPAIRED;
}

namespace {

bool digits(const char *p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

bool upper_hex(const char *p, int n) {
    for (int i = 0; i < n; i++)
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'F'))) return false;
    return true;
}

long number(const char *p, int n, int base) {
    long v = 0;
    for (int i = 0; i < n; i++) v = v * base + (p[i] <= '9' ? p[i] - '0' : p[i] - 'A' + 10);
    return v;
}

bool marker_and_flag(const char *line, char flag) {
    return memcmp(line + HEADER_MARKER_POSITION, "\xB0\xB1\xB2", 3) == 0 &&
           line[HEADER_MARKER_POSITION + 3] == flag;
}

// A header-type line of about the right length that does not begin with
// prefix may have had its first characters damaged: try its repair.
bool begins_or_repairs_to(char *line, const char *prefix, LineVerdict (*accept)(char *)) {
    const size_t prefix_length = strlen(prefix);
    if (strncmp(line, prefix, prefix_length) == 0) return true;
    size_t chars = strnlen(line, LINE_LENGTH + 3);
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    // Only one character lost, garbled or added can be repaired.
    if (chars + 1 < LINE_LENGTH || chars > LINE_LENGTH + 1) return false;
    char trial[LINE_LENGTH + 8] = {};
    memcpy(trial, line, chars);
    trial[chars] = '\n';
    if (!line_usable(accept(trial)) || strncmp(trial, prefix, prefix_length) != 0) return false;
    memcpy(line, trial, LINE_LENGTH + 2);
    return true;
}

LineVerdict accept_shaped(char *line, bool (*shape)(const char *), bool line_check_alone) {
    if (header_line_intact(line)) return LINE_INTACT;
    return rebuild_header_line(line, shape, line_check_alone) ? LINE_REPAIRED : LINE_REJECTED;
}

}  // namespace

// " go_KV. %03d of %03d %-12s %07ld %04X %03X (KAVRO v2.2) " and the
// marker with the flag '*'.
bool start_line_shape(const char *line) {
    if (memcmp(line, " go_KV. ", 8) != 0 || !digits(line + 8, 3) ||
        memcmp(line + 11, " of ", 4) != 0 || !digits(line + 15, 3) || line[18] != ' ')
        return false;
    // The 8.3 name: visible characters, then spaces to its 12.
    int name = 0;
    while (name < 12 && line[19 + name] > ' ' && line[19 + name] < 127) name++;
    if (name == 0) return false;
    for (int i = name; i < 12; i++)
        if (line[19 + i] != ' ') return false;
    if (line[31] != ' ' || !digits(line + 32, 7) || line[39] != ' ' || !upper_hex(line + 40, 4) ||
        line[44] != ' ' || !upper_hex(line + 45, 3) || memcmp(line + 48, " (KAVRO v2.2) ", 14) != 0 ||
        !marker_and_flag(line, '*'))
        return false;
    // The character count is 64 times the lines of this part.
    const long part = number(line + 8, 3, 10), parts = number(line + 15, 3, 10);
    const long length = number(line + 32, 7, 10), count = number(line + 40, 4, 16);
    const long per_part = number(line + 45, 3, 16);
    if (part < 1 || part > parts || per_part < 1 || per_part > MAX_LINES_PER_PART || length < 1)
        return false;
    const long lines = (length + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    const long in_part = part < parts ? per_part : lines - (parts - 1) * per_part;
    return in_part >= 1 && in_part <= per_part && count == 64 * in_part;
}

// "/" and the long name, then "/" up to position 61, the marker and '*'.
bool extended_name_line_shape(const char *line) {
    if (line[0] != '/' || line[HEADER_MARKER_POSITION - 1] != '/' || !marker_and_flag(line, '*'))
        return false;
    int i = 1;
    while (i < HEADER_MARKER_POSITION && line[i] != '/') {
        if (static_cast<unsigned char>(line[i]) < ' ') return false;
        i++;
    }
    for (; i < HEADER_MARKER_POSITION; i++)
        if (line[i] != '/') return false;
    return true;
}

// " stop_KV. (NAME.KAV) [time]" or " stop_KV. (NAME.Pxx/yy) [time]", spaces
// up to position 61, the marker and 0xDB.
bool stop_line_shape(const char *line) {
    if (memcmp(line, " stop_KV. (", 11) != 0 || !marker_and_flag(line, '\xDB')) return false;
    int i = 11;
    int name = 0;
    while (name < 8 && line[i] > ' ' && line[i] < 127 && line[i] != '.') i++, name++;
    if (name == 0) return false;
    if (memcmp(line + i, ".KAV) [", 7) == 0) {
        i += 7;
    } else if (memcmp(line + i, ".P", 2) == 0 && upper_hex(line + i + 2, 2) && line[i + 4] == '/' &&
               upper_hex(line + i + 5, 2) && memcmp(line + i + 7, ") [", 3) == 0) {
        i += 10;
    } else {
        return false;
    }
    int hex = 0;
    while (hex < 9 && upper_hex(line + i, 1)) i++, hex++;
    if (hex < 1 || hex > 8 || line[i] != ']') return false;
    for (i++; i < HEADER_MARKER_POSITION; i++)
        if (line[i] != ' ') return false;
    return true;
}

// Only a start line's shape is strong enough to stand in for its line
// check: its fields must also agree with one another and, in the decoder,
// with every other part.
LineVerdict accept_start_line(char *line) { return accept_shaped(line, start_line_shape, true); }
LineVerdict accept_extended_name_line(char *line) {
    return accept_shaped(line, extended_name_line_shape, false);
}
LineVerdict accept_stop_line(char *line) { return accept_shaped(line, stop_line_shape, false); }

bool is_start_line(char *line) { return begins_or_repairs_to(line, " go_KV.", accept_start_line); }
bool is_stop_line(char *line) { return begins_or_repairs_to(line, " stop_KV", accept_stop_line); }
