#include "decoder/line_accept.h"

#include <cstdint>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/rebuild_line.h"

namespace {

// The first 69 characters are there (no terminator among them).
bool full_length(const char *line) { return memchr(line, '\0', LINE_LENGTH) == nullptr; }

bool line_check_passes(const char *line) {
    return compute_line_check(line) == read_line_check(line);
}

}  // namespace

bool data_line_shape_valid(const char *line) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    for (int i = 0; i < LINE_LENGTH; ++i)
        if (decode_table[s[i]] == INVALID_CODE) return false;
    for (int g = 0; g < LINE_CODE_CHARS; g += 4) {
        const uint64_t v = decode_table[s[g]] + 216ull * decode_table[s[g + 1]] +
                           46656ull * decode_table[s[g + 2]] + 10077696ull * decode_table[s[g + 3]];
        if (v >= (uint64_t{1} << 31)) return false;
    }
    const uint32_t field = decode_table[s[64]] + 216u * decode_table[s[65]] + 46656u * decode_table[s[66]];
    return field < (1u << 23);
}

bool data_line_intact(const char *line) {
    if (!full_length(line) || !data_line_shape_valid(line)) return false;
    int carried = 0;
    int number = 0;
    read_data_field(line, carried, number);
    return carried == compute_data_check(line) && line_check_passes(line);
}

bool header_line_intact(char *line) {
    return full_length(line) && header_check(line, false) == 1 && line_check_passes(line);
}

LineVerdict accept_data_line(char *line) {
    if (data_line_intact(line)) return LINE_INTACT;
    return rebuild_line(line, 0) ? LINE_REPAIRED : LINE_REJECTED;
}

bool is_header_line(char *line, const char *prefix) {
    const size_t prefix_length = strlen(prefix);
    if (strncmp(line, prefix, prefix_length) == 0) return true;
    size_t chars = strnlen(line, LINE_LENGTH + 3);
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    // Only one character lost, garbled or added can be repaired.
    if (chars + 1 < LINE_LENGTH || chars > LINE_LENGTH + 1) return false;
    char trial[LINE_LENGTH + 8] = {};
    memcpy(trial, line, chars);
    trial[chars] = '\n';
    if (!line_usable(accept_header_line(trial)) || strncmp(trial, prefix, prefix_length) != 0)
        return false;
    memcpy(line, trial, LINE_LENGTH + 2);
    return true;
}

LineVerdict accept_header_line(char *line) {
    if (header_line_intact(line)) return LINE_INTACT;
    return rebuild_line(line, 1) ? LINE_REPAIRED : LINE_REJECTED;
}
