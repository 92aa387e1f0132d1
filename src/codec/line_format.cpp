#include "codec/line_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_kernels.h"

namespace {

constexpr int HALF_BYTES = 31;
constexpr uint32_t MASK_31 = 0x7FFFFFFF;
constexpr uint32_t PAIRS = ALPHABET_SIZE * ALPHABET_SIZE;  // 46656

// Two code characters for every value 0..46655: digit v % 216 first, then
// v / 216. A 31-bit value is two such pairs, low first, so its four digits
// cost one division instead of three.
struct PairTable {
    char chars[PAIRS][2];
};

constexpr PairTable make_pair_table() {
    PairTable t{};
    for (uint32_t v = 0; v < PAIRS; v++) {
        t.chars[v][0] = static_cast<char>(CODE_TABLES.chars[v % ALPHABET_SIZE]);
        t.chars[v][1] = static_cast<char>(CODE_TABLES.chars[v / ALPHABET_SIZE]);
    }
    return t;
}

constexpr PairTable PAIR_TABLE = make_pair_table();

inline uint64_t load_big_endian(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

inline void store_big_endian(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// A 31-byte half is a 248-bit big-endian number read as eight 31-bit values,
// most significant first; w holds it in four 64-bit words (the last byte of
// w[3] is zero). Value k starts at bit 31k.
inline uint32_t value_at(const uint64_t w[4], int k) {
    const int start = 31 * k;
    const int word = start / 64;
    const int offset = start % 64;
    if (offset <= 33) return static_cast<uint32_t>(w[word] >> (33 - offset)) & MASK_31;
    return static_cast<uint32_t>((w[word] << (offset - 33)) | (w[word + 1] >> (97 - offset))) &
           MASK_31;
}

// Each 31-bit value becomes four base-216 digits, least significant first.
void encode_half(const uint8_t *half, char *out) {
    uint8_t padded[32];
    memcpy(padded, half, HALF_BYTES);
    padded[HALF_BYTES] = 0;
    const uint64_t w[4] = {load_big_endian(padded), load_big_endian(padded + 8),
                           load_big_endian(padded + 16), load_big_endian(padded + 24)};
    for (int k = 0; k < 8; k++) {
        const uint32_t v = value_at(w, k);
        memcpy(out + 4 * k, PAIR_TABLE.chars[v % PAIRS], 2);
        memcpy(out + 4 * k + 2, PAIR_TABLE.chars[v / PAIRS], 2);
    }
}

// Foreign characters count as digit 255, as in the digit table; the value
// keeps its low 31 bits.
inline uint32_t decode_value(const uint8_t *c) {
    const uint8_t *digits = CODE_TABLES.digits;
    return (digits[c[0]] + 216u * digits[c[1]] + 46656u * digits[c[2]] +
            10077696u * digits[c[3]]) & MASK_31;
}

void decode_half(const char *in, uint8_t *half) {
    const uint8_t *c = reinterpret_cast<const uint8_t *>(in);
    uint64_t v[8];
    for (int k = 0; k < 8; k++) v[k] = decode_value(c + 4 * k);
    uint8_t out[32];
    store_big_endian(out, v[0] << 33 | v[1] << 2 | v[2] >> 29);
    store_big_endian(out + 8, v[2] << 35 | v[3] << 4 | v[4] >> 27);
    store_big_endian(out + 16, v[4] << 37 | v[5] << 6 | v[6] >> 25);
    store_big_endian(out + 24, v[6] << 39 | v[7] << 8);
    memcpy(half, out, HALF_BYTES);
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

void portable_encode_line(const uint8_t *block, int line_number, char *line) {
    encode_half(block, line);
    encode_half(block + HALF_BYTES, line + 32);
    finish_data_line(line, line_number);
}

void portable_encode_lines(const uint8_t *data, int first_number, int count, char *out, size_t stride) {
    for (int i = 0; i < count; i++)
        portable_encode_line(data + size_t(i) * LINE_DATA_BYTES, first_number + i, out + size_t(i) * stride);
}

void portable_decode_block(const char *line, uint8_t *block) {
    decode_half(line, block);
    decode_half(line + 32, block + HALF_BYTES);
}

void encode_data_line(const uint8_t block[LINE_DATA_BYTES], int line_number, char *line) {
    line_kernels().encode_line(block, line_number, line);
}

void encode_data_lines(const uint8_t *data, int first_number, int count, char *out, size_t stride) {
    if (count > 0) line_kernels().encode_lines(data, first_number, count, out, stride);
}

void decode_data_block(const char *line, uint8_t block[LINE_DATA_BYTES]) {
    line_kernels().decode_block(line, block);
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
