// The line kernels with AVX2 and carry-less multiplication (PCLMULQDQ).
// Compiled for those instructions function by function, so the rest of the
// program runs on any x86; line_kernels.cpp picks them only when the
// processor (and the system, for the AVX registers) reports both. Built by
// GCC and Clang for x86 and x86-64 alike: no intrinsic here needs 64-bit
// mode.

#include "codec/line_kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include <cstring>

#include "codec/alphabet.h"
#include "codec/check_tables.h"
#include "codec/line_format.h"

#define KAVRO_X86_TARGET __attribute__((target("avx2,pclmul")))

namespace {

constexpr uint32_t MASK_31 = 0x7FFFFFFF;
constexpr uint32_t CRC_POLY = 0x11021;  // x^16 + x^12 + x^5 + 1
constexpr uint32_t PAIRS = ALPHABET_SIZE * ALPHABET_SIZE;  // 46656

// The checks as polynomials over GF(2). The CRC (from 0, no final XOR) of
// bytes fed in order is the bytes read as one polynomial, first byte
// highest, reduced modulo the generator. The data check feeds positions
// 0..63 ascending: the 64 characters read big-endian. The line check feeds
// 66 down to 0: the characters read little-endian. A line is eight 64-bit
// words w_j; each is multiplied by x^(64k) mod P for its place k, the
// products are added, and the sum (at most 79 bits) is folded to 64 bits
// and reduced by Barrett's method.

constexpr uint32_t x_power_mod(int k) {
    uint32_t r = 1;
    for (int i = 0; i < k; i++) {
        r <<= 1;
        if (r & 0x10000) r ^= CRC_POLY;
    }
    return r;
}

struct Powers {
    uint32_t of[8];  // x^(64 j) mod P, j = 0..7
};

constexpr Powers make_powers() {
    Powers p{};
    for (int j = 0; j < 8; j++) p.of[j] = x_power_mod(64 * j);
    return p;
}

constexpr Powers POWERS = make_powers();

// floor(x^64 / P), 49 bits.
constexpr uint64_t barrett_quotient() {
    uint64_t q = 0;
    uint32_t rem = 0;
    for (int i = 64; i >= 0; i--) {
        rem = (rem << 1) | (i == 64 ? 1u : 0u);
        if (rem & 0x10000) {
            rem ^= CRC_POLY;
            q |= uint64_t{1} << i;
        }
    }
    return q;
}

constexpr uint64_t BARRETT_MU = barrett_quotient();
static_assert(BARRETT_MU >> 48 == 1, "the quotient has degree 48");

// v / 46656 for every v < 2^31 as (v * M) >> 47: exact because
// M * 46656 - 2^47 <= 2^(47 - 31).
constexpr uint64_t SPLIT_M = ((uint64_t{1} << 47) + PAIRS - 1) / PAIRS;
static_assert(SPLIT_M < (uint64_t{1} << 32) &&
                  SPLIT_M * PAIRS - (uint64_t{1} << 47) <= (uint64_t{1} << 16),
              "the split by 46656 is exact for 31-bit values");

// p / 216 for every p < 46656 as (((p >> 3) * 4855) >> 16) >> 1: p >> 3 is
// below 2^13 and 4855 * 27 - 2^17 <= 2^(17 - 13).
static_assert(4855 * 27 - (1 << 17) <= (1 << 4) && (PAIRS >> 3) < (1 << 13),
              "the division by 216 is exact for pair values");

KAVRO_X86_TARGET inline __m128i constant_pair(uint32_t low, uint32_t high) {
    return _mm_set_epi32(0, static_cast<int>(high), 0, static_cast<int>(low));
}

// Remainder modulo P of the 64-bit polynomial in the low half of t.
KAVRO_X86_TARGET inline uint32_t reduce_64(__m128i t) {
    const __m128i mu = _mm_set_epi32(0, 0, static_cast<int>(BARRETT_MU >> 32),
                                     static_cast<int>(BARRETT_MU & 0xFFFFFFFF));
    const __m128i poly = _mm_cvtsi32_si128(static_cast<int>(CRC_POLY));
    const __m128i product = _mm_clmulepi64_si128(_mm_srli_epi64(t, 16), mu, 0x00);
    // The quotient: the product shifted down by 48 bits.
    const __m128i q = _mm_or_si128(_mm_srli_epi64(product, 48),
                                   _mm_slli_epi64(_mm_srli_si128(product, 8), 16));
    const __m128i r = _mm_xor_si128(t, _mm_clmulepi64_si128(q, poly, 0x00));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r)) & 0xFFFF;
}

// Adds the high 64 bits of a sum (at most 15 of them are set) back in at
// their place and reduces.
KAVRO_X86_TARGET inline uint32_t finish_sum(__m128i sum) {
    const __m128i x64 = _mm_cvtsi32_si128(static_cast<int>(POWERS.of[1]));
    return reduce_64(_mm_xor_si128(_mm_move_epi64(sum), _mm_clmulepi64_si128(sum, x64, 0x01)));
}

// Sums for both checks over the 64 code characters, given as two vectors of
// 32. data: each word byte-reversed, word j at place 7 - j; line: word j
// at place j.
struct CheckSums {
    __m128i data;
    __m128i line;
};

KAVRO_X86_TARGET inline __m128i place_words(__m128i sum, __m128i words, uint32_t low_place,
                                            uint32_t high_place) {
    const __m128i k = constant_pair(low_place, high_place);
    return _mm_xor_si128(sum, _mm_xor_si128(_mm_clmulepi64_si128(words, k, 0x00),
                                            _mm_clmulepi64_si128(words, k, 0x11)));
}

KAVRO_X86_TARGET inline __m128i data_sum(__m256i chars_0_31, __m256i chars_32_63) {
    const __m256i reverse_words = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                                   7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i a = _mm256_shuffle_epi8(chars_0_31, reverse_words);
    const __m256i b = _mm256_shuffle_epi8(chars_32_63, reverse_words);
    const Powers &k = POWERS;
    __m128i sum = place_words(_mm_setzero_si128(), _mm256_castsi256_si128(a), k.of[7], k.of[6]);
    sum = place_words(sum, _mm256_extracti128_si256(a, 1), k.of[5], k.of[4]);
    sum = place_words(sum, _mm256_castsi256_si128(b), k.of[3], k.of[2]);
    return place_words(sum, _mm256_extracti128_si256(b, 1), k.of[1], k.of[0]);
}

// The line check's sum over positions 0..63; the data field's part comes
// from the position tables, off the path that waits for the data check.
KAVRO_X86_TARGET inline __m128i line_sum(__m256i chars_0_31, __m256i chars_32_63) {
    const Powers &k = POWERS;
    __m128i sum = place_words(_mm_setzero_si128(), _mm256_castsi256_si128(chars_0_31), k.of[0], k.of[1]);
    sum = place_words(sum, _mm256_extracti128_si256(chars_0_31, 1), k.of[2], k.of[3]);
    sum = place_words(sum, _mm256_castsi256_si128(chars_32_63), k.of[4], k.of[5]);
    return place_words(sum, _mm256_extracti128_si256(chars_32_63, 1), k.of[6], k.of[7]);
}

inline uint32_t field_part(uint8_t c64, uint8_t c65, uint8_t c66) {
    return CHECK_TABLES.field[0][c64] ^ CHECK_TABLES.field[1][c65] ^ CHECK_TABLES.field[2][c66];
}

KAVRO_X86_TARGET inline __m256i load_32(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

KAVRO_X86_TARGET CheckPair x86_checks(const char *line) {
    const __m256i a = load_32(line);
    const __m256i b = load_32(line + 32);
    CheckPair checks;
    checks.data = static_cast<uint16_t>(finish_sum(data_sum(a, b)) & 0x3FFF);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    checks.line = static_cast<uint16_t>((finish_sum(line_sum(a, b)) ^ field_part(s[64], s[65], s[66])) & 0x7FFF);
    return checks;
}

KAVRO_X86_TARGET uint16_t x86_data_check(const char *line) {
    return static_cast<uint16_t>(finish_sum(data_sum(load_32(line), load_32(line + 32))) & 0x3FFF);
}

// Encoding. A 31-byte half is a 248-bit big-endian number cut into eight
// 31-bit values; value k starts at bit 31k, in byte b = 31k / 8 at bit
// o = 31k % 8, and lies within bytes b..b+4. Its 32 bits from there are
// the big-endian word of bytes b..b+3 shifted up by o, filled from the top
// o bits of byte b+4; the value is their top 31.
struct ValueGather {
    int8_t word[16];   // bytes b+3..b (little-endian lanes)
    int8_t next[16];   // byte b+4 in the low byte of each lane
    int32_t shift[4];  // o
};

// The two groups of four values of a half: values 0..3 from the half's
// bytes 0..15, values 4..7 from its bytes 15..30. Value 7 (o = 1) has all
// its bits in bytes b..b+3, so its byte b+4 (beyond the load) may read as 0.
constexpr int8_t Z = -128;  // a shuffle index that gives 0
constexpr ValueGather GATHER[2] = {
    {{3, 2, 1, 0, 6, 5, 4, 3, 10, 9, 8, 7, 14, 13, 12, 11},
     {4, Z, Z, Z, 7, Z, Z, Z, 11, Z, Z, Z, 15, Z, Z, Z},
     {0, 7, 6, 5}},
    {{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
     {4, Z, Z, Z, 8, Z, Z, Z, 12, Z, Z, Z, Z, Z, Z, Z},
     {4, 3, 2, 1}},
};

// A 16-byte table in both lanes.
KAVRO_X86_TARGET inline __m256i both_lanes(const void *t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(t)));
}

// Values of one group from each half: the low lane from the first half,
// the high lane from the second.
KAVRO_X86_TARGET inline __m256i gather_values(__m256i bytes, const ValueGather &g) {
    const __m256i o = both_lanes(g.shift);
    const __m256i word = _mm256_sllv_epi32(_mm256_shuffle_epi8(bytes, both_lanes(g.word)), o);
    const __m256i next = _mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, both_lanes(g.next)),
                                           _mm256_sub_epi32(_mm256_set1_epi32(8), o));
    return _mm256_srli_epi32(_mm256_or_si256(word, next), 1);
}

// Each 31-bit value as two 16-bit pair values: v % 46656, then v / 46656.
KAVRO_X86_TARGET inline __m256i split_pairs(__m256i v) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(SPLIT_M));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, m), 47);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), m), 47);
    const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i low = _mm256_sub_epi32(v, _mm256_mullo_epi32(q, _mm256_set1_epi32(static_cast<int>(PAIRS))));
    return _mm256_or_si256(low, _mm256_slli_epi32(q, 16));
}

// Unsigned a > t in every byte, for a already moved by 128: all ones, else
// zero.
KAVRO_X86_TARGET inline __m256i above(__m256i shifted_a, int t) {
    return _mm256_cmpgt_epi8(shifted_a, _mm256_set1_epi8(static_cast<char>(t - 128)));
}

KAVRO_X86_TARGET inline __m256i moved_by_128(__m256i a) {
    return _mm256_xor_si256(a, _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Digit to character: the alphabet's runs begin after the characters 42,
// 127, 145 and 147 that it leaves out, so a digit moves up by one for each
// run it lies past: c = d + 33 + [d > 8] + [d > 92] + [d > 109] + [d > 110].
KAVRO_X86_TARGET inline __m256i digits_to_chars(__m256i d) {
    const __m256i m = moved_by_128(d);
    const __m256i steps = _mm256_add_epi8(_mm256_add_epi8(above(m, 8), above(m, 92)),
                                          _mm256_add_epi8(above(m, 109), above(m, 110)));
    return _mm256_sub_epi8(_mm256_add_epi8(d, _mm256_set1_epi8(33)), steps);
}

// Each pair value p as two characters: digit p % 216, then p / 216.
KAVRO_X86_TARGET inline __m256i pairs_to_chars(__m256i p) {
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(p, 3), _mm256_set1_epi16(4855)), 1);
    const __m256i r = _mm256_sub_epi16(p, _mm256_mullo_epi16(q, _mm256_set1_epi16(ALPHABET_SIZE)));
    return digits_to_chars(_mm256_or_si256(r, _mm256_slli_epi16(q, 8)));
}

KAVRO_X86_TARGET inline __m256i load_two(const uint8_t *low, const uint8_t *high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
}

// The 64 code characters of a block, stored and returned.
KAVRO_X86_TARGET inline void convert_block(const uint8_t *block, char *line, __m256i &chars_0_31,
                                           __m256i &chars_32_63) {
    // Loads stay inside the 62 bytes: 0..15 and 31..46, 15..30 and 46..61.
    const __m256i first = pairs_to_chars(split_pairs(gather_values(load_two(block, block + 31), GATHER[0])));
    const __m256i second = pairs_to_chars(split_pairs(gather_values(load_two(block + 15, block + 46), GATHER[1])));
    chars_0_31 = _mm256_permute2x128_si256(first, second, 0x20);
    chars_32_63 = _mm256_permute2x128_si256(first, second, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(line), chars_0_31);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(line + 32), chars_32_63);
}

// Positions 64..69 from the data check and the line check's part of the
// code characters.
inline void finish_line(char *line, int line_number, uint32_t data, uint32_t code_part) {
    const uint32_t v = (static_cast<uint32_t>(line_number & 0x1FF) << 14) | data;
    const uint8_t *chars = CODE_TABLES.chars;
    const uint8_t f0 = chars[v % ALPHABET_SIZE];
    const uint8_t f1 = chars[(v / ALPHABET_SIZE) % ALPHABET_SIZE];
    const uint8_t f2 = chars[v / PAIRS];
    const uint32_t l = (code_part ^ field_part(f0, f1, f2)) & 0x7FFF;
    const uint32_t tail = f0 | static_cast<uint32_t>(f1) << 8 | static_cast<uint32_t>(f2) << 16 |
                          static_cast<uint32_t>(chars[l % ALPHABET_SIZE]) << 24;
    memcpy(line + 64, &tail, 4);
    line[68] = static_cast<char>(chars[l / ALPHABET_SIZE]);
    line[69] = '\0';
}

KAVRO_X86_TARGET void x86_encode_line(const uint8_t *block, int line_number, char *line) {
    __m256i a, b;
    convert_block(block, line, a, b);
    finish_line(line, line_number, finish_sum(data_sum(a, b)) & 0x3FFF, finish_sum(line_sum(a, b)));
}

// Lines in groups of N: most of a line's time is the wait for its data
// check and then its line check, and the chains of a group overlap. Two
// measured fastest; more spill the vector registers.
template <int N>
KAVRO_X86_TARGET inline void encode_group(const uint8_t *data, int first_number, char *out, size_t stride) {
    __m256i c0[N], c1[N];
    uint32_t d[N], p[N];
    for (int j = 0; j < N; j++) convert_block(data + size_t(j) * LINE_DATA_BYTES, out + stride * size_t(j), c0[j], c1[j]);
    for (int j = 0; j < N; j++) d[j] = finish_sum(data_sum(c0[j], c1[j])) & 0x3FFF;
    for (int j = 0; j < N; j++) p[j] = finish_sum(line_sum(c0[j], c1[j]));
    for (int j = 0; j < N; j++) finish_line(out + stride * size_t(j), first_number + j, d[j], p[j]);
}

KAVRO_X86_TARGET void x86_encode_lines(const uint8_t *data, int first_number, int count, char *out,
                                       size_t stride) {
    constexpr int N = 2;
    int i = 0;
    for (; i + N <= count; i += N)
        encode_group<N>(data + size_t(i) * LINE_DATA_BYTES, first_number + i, out + stride * size_t(i), stride);
    for (; i < count; i++) x86_encode_line(data + size_t(i) * LINE_DATA_BYTES, first_number + i, out + stride * size_t(i));
}

// Decoding. Character to digit, the inverse of digits_to_chars; a character
// outside the alphabet reads as 255, as in the digit table. The characters
// outside are found by their two nibbles: each class of them sets one bit
// in a table for its high nibble and in one for its low nibble.
KAVRO_X86_TARGET inline __m256i chars_to_digits(__m256i c) {
    // Classes: 0x00..0x1F; 0x20 and 0x2A; 0x7F; 0x91 and 0x93; 0xFD..0xFF.
    alignas(16) static const int8_t BY_HIGH[16] = {1, 1, 2, 0, 0, 0, 0, 4, 0, 8, 0, 0, 0, 0, 0, 16};
    alignas(16) static const int8_t BY_LOW[16] = {1 | 2, 1 | 8, 1, 1 | 8, 1, 1, 1, 1,
                                                  1, 1, 1 | 2, 1, 1, 1 | 16, 1 | 16, 1 | 4 | 16};
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(both_lanes(BY_HIGH), high),
                                             _mm256_shuffle_epi8(both_lanes(BY_LOW), _mm256_and_si256(c, nibble)));
    const __m256i outside = _mm256_cmpeq_epi8(_mm256_min_epu8(classes, _mm256_set1_epi8(1)),
                                              _mm256_set1_epi8(1));
    const __m256i m = moved_by_128(c);
    const __m256i steps = _mm256_add_epi8(_mm256_add_epi8(above(m, 42), above(m, 127)),
                                          _mm256_add_epi8(above(m, 145), above(m, 147)));
    const __m256i d = _mm256_add_epi8(_mm256_sub_epi8(c, _mm256_set1_epi8(33)), steps);
    return _mm256_or_si256(d, outside);
}

// The group values of 32 digits: pair values d0 + 216 d1, then
// p0 + 46656 p1, below 2^32 (at most 216^4 - 1) and not cut to 31 bits.
KAVRO_X86_TARGET inline __m256i digits_to_values(__m256i d) {
    const __m256i p = _mm256_add_epi16(_mm256_and_si256(d, _mm256_set1_epi16(0xFF)),
                                       _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), _mm256_set1_epi16(ALPHABET_SIZE)));
    return _mm256_add_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xFFFF)),
                            _mm256_mullo_epi32(_mm256_srli_epi32(p, 16), _mm256_set1_epi32(static_cast<int>(PAIRS))));
}

// Eight values from 32 characters, kept to 31 bits.
KAVRO_X86_TARGET inline __m256i chars_to_values(__m256i c) {
    return _mm256_and_si256(digits_to_values(chars_to_digits(c)), _mm256_set1_epi32(static_cast<int>(MASK_31)));
}

// Eight 31-bit values of a half, most significant first, as its 31 bytes
// and a zero: word k (k = 0..3) is v[2k] << (33 + 2k) | v[2k+1] << (2 + 2k)
// | v[2k+2] >> (29 - 2k), with no v[8], then each word big-endian.
KAVRO_X86_TARGET inline __m256i pack_half_vector(__m256i v) {
    const __m256i even = _mm256_and_si256(v, _mm256_set1_epi64x(0xFFFFFFFF));
    const __m256i odd = _mm256_srli_epi64(v, 32);
    const __m256i next = _mm256_permute4x64_epi64(even, 1 | 2 << 2 | 3 << 4 | 3 << 6);
    const __m256i words = _mm256_or_si256(
        _mm256_or_si256(_mm256_sllv_epi64(even, _mm256_setr_epi64x(33, 35, 37, 39)),
                        _mm256_sllv_epi64(odd, _mm256_setr_epi64x(2, 4, 6, 8))),
        _mm256_srlv_epi64(next, _mm256_setr_epi64x(29, 27, 25, 64)));  // a shift by 64 gives 0
    const __m256i reverse_words = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                                   7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(words, reverse_words);
}

// The 31 bytes of a half at p, as two stores of 16 (bytes 0..15, 15..30).
KAVRO_X86_TARGET inline void store_half(__m256i half, uint8_t *p) {
    const __m128i low = _mm256_castsi256_si128(half);
    const __m128i high = _mm256_extracti128_si256(half, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 15), _mm_alignr_epi8(high, low, 15));
}

KAVRO_X86_TARGET void x86_decode_block(const char *line, uint8_t *block) {
    store_half(pack_half_vector(chars_to_values(load_32(line))), block);
    store_half(pack_half_vector(chars_to_values(load_32(line + 32))), block + 31);
}

// The shape, both checks and the decoding from one load of the line: a
// foreign character is a digit of 255, a group of 2^31 or more has its top
// bit set.
KAVRO_X86_TARGET bool x86_decode_intact(const char *line, uint8_t *block) {
    const __m256i a = load_32(line);
    const __m256i b = load_32(line + 32);
    const __m256i da = chars_to_digits(a);
    const __m256i db = chars_to_digits(b);
    const __m256i foreign = _mm256_cmpeq_epi8(_mm256_max_epu8(da, db), _mm256_set1_epi8(-1));
    if (!_mm256_testz_si256(foreign, foreign)) return false;
    const __m256i va = digits_to_values(da);
    const __m256i vb = digits_to_values(db);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(va, vb))) != 0) return false;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    const uint8_t *digits = CODE_TABLES.digits;
    const uint32_t d64 = digits[s[64]], d65 = digits[s[65]], d66 = digits[s[66]];
    const uint32_t d67 = digits[s[67]], d68 = digits[s[68]];
    if (d64 == INVALID_CODE || d65 == INVALID_CODE || d66 == INVALID_CODE || d67 == INVALID_CODE ||
        d68 == INVALID_CODE)
        return false;
    const uint32_t field = d64 + ALPHABET_SIZE * d65 + PAIRS * d66;
    if (field >= (1u << 23)) return false;
    if ((finish_sum(data_sum(a, b)) & 0x3FFF) != (field & 0x3FFF)) return false;
    const uint32_t line_check = (finish_sum(line_sum(a, b)) ^ field_part(s[64], s[65], s[66])) & 0x7FFF;
    if (line_check != d67 + ALPHABET_SIZE * d68) return false;
    store_half(pack_half_vector(va), block);
    store_half(pack_half_vector(vb), block + 31);
    return true;
}

const LineKernels X86_LINE_KERNELS = {x86_encode_line, x86_encode_lines, x86_decode_block, x86_checks,
                                      x86_data_check, x86_decode_intact};

}  // namespace

const LineKernels *x86_line_kernels() { return &X86_LINE_KERNELS; }

#else

const LineKernels *x86_line_kernels() { return nullptr; }

#endif
