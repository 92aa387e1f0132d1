#include "codec/line_checks.h"

#include "codec/alphabet.h"
#include "codec/crc.h"

namespace {
inline uint8_t at(const char *line, int i) { return static_cast<uint8_t>(line[i]); }
}  // namespace

uint16_t compute_data_check(const char *line) {
    uint16_t crc = 0;
    for (int i = 0; i < 64; i++) crc = crc_update(crc, at(line, i));
    return crc & 0x3FFF;
}

void write_data_field(char *line, int line_number, uint16_t data_check) {
    uint32_t v = (static_cast<uint32_t>(line_number & 0x1FF) << 14) | (data_check & 0x3FFF);
    line[64] = static_cast<char>(code_table[v % 216]);
    line[65] = static_cast<char>(code_table[(v / 216) % 216]);
    line[66] = static_cast<char>(code_table[v / 46656]);
}

void read_data_field(const char *line, int &data_check, int &line_number) {
    // Foreign characters read as 255; the caller's CRC comparison rejects them.
    uint32_t v = decode_table[at(line, 64)] + 216u * decode_table[at(line, 65)] +
                 46656u * decode_table[at(line, 66)];
    data_check = static_cast<int>(v & 0x3FFF);
    line_number = static_cast<int>(v >> 14);
}

uint16_t compute_line_check(const char *line) {
    uint16_t crc = 0;
    for (int i = 66; i >= 0; i--) crc = crc_update(crc, at(line, i));
    return crc & 0x7FFF;
}

void set_line_check(char *line) {
    uint16_t l = compute_line_check(line);
    line[67] = static_cast<char>(code_table[l % 216]);
    line[68] = static_cast<char>(code_table[l / 216]);
    line[69] = '\0';
}

int read_line_check(const char *line) {
    return decode_table[at(line, 67)] + 216 * decode_table[at(line, 68)];
}

int find_header_marker(const char *line) {
    // The check character at m+4 must be part of the text.
    for (int m = 0; line[m] != '\0'; m++) {
        if (at(line, m) != 0xB0 || at(line, m + 1) != 0xB1) continue;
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
    for (int i = 0; i < m + 4; i++) crc = crc_update(crc, at(line, i));
    int h = crc % 216;
    if (write) {
        line[m + 4] = static_cast<char>(code_table[h]);
        return h;
    }
    return decode_table[at(line, m + 4)] == h ? 1 : 0;
}
