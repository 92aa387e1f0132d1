#include "codec/line_format.h"

#include <cstdio>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/line_checks.h"

namespace {

constexpr int HALF_BYTES = 31;
constexpr uint32_t MASK_31 = 0x7FFFFFFF;

// One 31-byte half: eight 31-bit values, most significant first, each
// written as four base-216 digits, least significant first.
void encode_half(const uint8_t *half, char *out) {
    uint64_t acc = 0;
    int bits = 0;
    int next = 0;
    for (int k = 0; k < 8; k++) {
        while (bits < 31) {
            acc = (acc << 8) | half[next++];
            bits += 8;
        }
        bits -= 31;
        uint32_t v = static_cast<uint32_t>(acc >> bits) & MASK_31;
        acc &= (uint64_t{1} << bits) - 1;
        for (int d = 0; d < 4; d++) {
            out[4 * k + d] = static_cast<char>(code_table[v % 216]);
            v /= 216;
        }
    }
}

void decode_half(const char *in, uint8_t *half) {
    uint64_t acc = 0;
    int bits = 0;
    int next = 0;
    for (int k = 0; k < 8; k++) {
        const uint8_t *c = reinterpret_cast<const uint8_t *>(in + 4 * k);
        uint64_t v = decode_table[c[0]] + 216ull * decode_table[c[1]] +
                     46656ull * decode_table[c[2]] + 10077696ull * decode_table[c[3]];
        acc = (acc << 31) | (v & MASK_31);
        bits += 31;
        while (bits >= 8) {
            bits -= 8;
            half[next++] = static_cast<uint8_t>(acc >> bits);
        }
        acc &= (uint64_t{1} << bits) - 1;
    }
}

// Positions 66..68 are set by the checks; give them a value first so the
// header marker is followed by text when the check is written.
void finish_header_type_line(char *line) {
    line[66] = ' ';
    line[67] = ' ';
    line[68] = ' ';
    line[69] = '\0';
    header_check(line, true);
    set_line_check(line);
}

}  // namespace

void encode_data_line(const uint8_t block[LINE_DATA_BYTES], int line_number, char *line) {
    encode_half(block, line);
    encode_half(block + HALF_BYTES, line + 32);
    write_data_field(line, line_number, compute_data_check(line));
    set_line_check(line);
}

void decode_data_block(const char *line, uint8_t block[LINE_DATA_BYTES]) {
    decode_half(line, block);
    decode_half(line + 32, block + HALF_BYTES);
}

void format_start_line(char *line, int part, int parts, const char *short_name, int32_t length,
                       int lines_in_part, int lines_per_part) {
    snprintf(line, LINE_BUFFER_SIZE, " go_KV. %03d of %03d %-12.12s %07ld %04X %03X (KAVRO v2.2) ",
             part, parts, short_name, static_cast<long>(length),
             static_cast<unsigned>(64 * lines_in_part), static_cast<unsigned>(lines_per_part));
    memcpy(line + HEADER_MARKER_POSITION, "\xB0\xB1\xB2*", 4);
    finish_header_type_line(line);
}

void format_extended_name_line(char *line, const char *long_name) {
    memset(line, '/', HEADER_MARKER_POSITION);
    memcpy(line + HEADER_MARKER_POSITION, "\xB0\xB1\xB2*", 4);
    size_t n = strnlen(long_name, MAX_LONG_NAME);
    memcpy(line + 1, long_name, n);
    finish_header_type_line(line);
}

void format_stop_line(char *line, const char *base_upper, int part, int parts,
                      uint32_t timestamp) {
    char text[80];
    if (parts == 1)
        snprintf(text, sizeof text, " stop_KV. (%.8s.KAV) [%lX]", base_upper,
                 static_cast<unsigned long>(timestamp));
    else
        snprintf(text, sizeof text, " stop_KV. (%.8s.P%02X/%02X) [%lX]", base_upper,
                 static_cast<unsigned>(part), static_cast<unsigned>(parts),
                 static_cast<unsigned long>(timestamp));
    memset(line, ' ', HEADER_MARKER_POSITION);
    memcpy(line, text, strnlen(text, HEADER_MARKER_POSITION));
    memcpy(line + HEADER_MARKER_POSITION, "\xB0\xB1\xB2\xDB", 4);
    finish_header_type_line(line);
}
