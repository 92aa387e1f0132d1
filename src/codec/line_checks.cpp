/*
 * Computes, writes and reads the checks a text line carries. The portable path folds positions
 * 0..63 once into a 32-bit word, data check in the upper half and line check in the lower, then
 * adds positions 64..66 to the line check alone. The compute functions go through line_kernels()
 * instead. The header check steps through crc_table, so init_crc_table must have run.
 */
#include "codec/line_checks.h"

#include "codec/alphabet.h"
#include "codec/check_tables.h"
#include "codec/crc.h"
#include "codec/line_kernels.h"

namespace {

inline uint8_t at(const char *line, int i) { return static_cast<uint8_t>(line[i]); }

constexpr int DATA_CHARS = 64;   // positions 0..63 feed the data check
constexpr uint16_t DATA_CHECK_MASK = 0x3FFF;
constexpr uint16_t LINE_CHECK_MASK = 0x7FFF;
const CheckTables &TABLES = CHECK_TABLES;

// XOR of the combined contributions of positions 0..63, in four chains so
// the lookups overlap.
inline uint32_t fold_code_chars(const char *line) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    for (int p = 0; p < DATA_CHARS; p += 4) {
        a ^= TABLES.both[p][s[p]];
        b ^= TABLES.both[p + 1][s[p + 1]];
        c ^= TABLES.both[p + 2][s[p + 2]];
        d ^= TABLES.both[p + 3][s[p + 3]];
    }
    return a ^ b ^ c ^ d;
}

inline uint16_t field_contribution(const char *line) {
    return static_cast<uint16_t>(TABLES.field[0][at(line, 64)] ^ TABLES.field[1][at(line, 65)] ^
                                 TABLES.field[2][at(line, 66)]);
}

inline void store_line_check(char *line, unsigned l) {
    // A 15-bit check is at most 32767, digits 151 and 151, so both indexes stay inside the table.
    line[67] = static_cast<char>(CODE_TABLES.chars[l % 216]);
    line[68] = static_cast<char>(CODE_TABLES.chars[l / 216]);
    line[69] = '\0';
}

}  // namespace

uint16_t portable_data_check(const char *line) {
    return static_cast<uint16_t>((fold_code_chars(line) >> 16) & DATA_CHECK_MASK);
}

CheckPair portable_checks(const char *line) {
    const uint32_t both = fold_code_chars(line);
    CheckPair checks;
    checks.data = static_cast<uint16_t>((both >> 16) & DATA_CHECK_MASK);
    // The field contribution is 16 bits wide and leaves the data check in the upper half alone.
    checks.line = static_cast<uint16_t>((both ^ field_contribution(line)) & LINE_CHECK_MASK);
    return checks;
}

uint16_t compute_data_check(const char *line) { return line_kernels().data_check(line); }

CheckPair compute_checks(const char *line) { return line_kernels().checks(line); }

void write_data_field(char *line, int line_number, uint16_t data_check) {
    uint32_t v = (static_cast<uint32_t>(line_number & 0x1FF) << 14) | (data_check & 0x3FFF);
    line[64] = static_cast<char>(CODE_TABLES.chars[v % 216]);
    line[65] = static_cast<char>(CODE_TABLES.chars[(v / 216) % 216]);
    line[66] = static_cast<char>(CODE_TABLES.chars[v / 46656]);
}

void read_data_field(const char *line, int &data_check, int &line_number) {
    // Foreign characters read as 255; the caller's CRC comparison rejects them.
    const uint8_t *digits = CODE_TABLES.digits;
    uint32_t v = digits[at(line, 64)] + 216u * digits[at(line, 65)] + 46656u * digits[at(line, 66)];
    data_check = static_cast<int>(v & 0x3FFF);
    // Not limited to 9 bits: three foreign characters give 729.
    line_number = static_cast<int>(v >> 14);
}

uint16_t compute_line_check(const char *line) { return line_kernels().checks(line).line; }

void set_line_check(char *line) { store_line_check(line, compute_line_check(line)); }

void finish_data_line(char *line, int line_number) {
    const uint32_t both = fold_code_chars(line);
    // The field has to be stored before the line check, which also covers positions 64..66.
    write_data_field(line, line_number, static_cast<uint16_t>((both >> 16) & DATA_CHECK_MASK));
    store_line_check(line, (both ^ field_contribution(line)) & LINE_CHECK_MASK);
}

// A foreign character at 68 alone adds 55080, beyond 15 bits, so the result cannot equal a
// computed check.
int read_line_check(const char *line) {
    return CODE_TABLES.digits[at(line, 67)] + 216 * CODE_TABLES.digits[at(line, 68)];
}

int find_header_marker(const char *line) {
    // The check character at m+4 must be part of the text.
    for (int m = 0; line[m] != '\0'; m++) {
        if (at(line, m) != 0xB0 || at(line, m + 1) != 0xB1) continue;
        // A marker cut short by the terminator ends the search; later positions are not tried.
        for (int i = m + 2; i <= m + 4; i++)
            if (line[i] == '\0') return -1;
        return m;
    }
    return -1;
}

int header_check(char *line, bool write) {
    int m = find_header_marker(line);
    if (m < 0) return 0;
    uint16_t crc = 0;
    // Covers the marker and the two bytes after it, so these must be final before the check is
    // written.
    for (int i = 0; i < m + 4; i++) crc = crc_update(crc, at(line, i));
    int h = crc % 216;
    if (write) {
        line[m + 4] = static_cast<char>(CODE_TABLES.chars[h]);
        return h;
    }
    // A foreign character reads as 255 and never matches, since h is below 216.
    return CODE_TABLES.digits[at(line, m + 4)] == h ? 1 : 0;
}
