/*
 * Decides whether 69 characters form an intact data line and, if so, decodes them.
 * data_line_shape_valid() looks only at form: known characters, code groups below 2^31, a data
 * field below 2^23. portable_decode_intact() runs it first, then compares both checks, and writes
 * the block only when all agree. decode_intact_line() goes through the kernel table in use.
 */
#include "codec/line_shape.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_kernels.h"

namespace {

constexpr uint8_t FIRST_TOP_CHAR = 250;  // the characters of digits 213..215

// A group of four reaches 2^31 only with a top digit of 213 or more
// (212 * 216^3 + 216^3 - 1 < 2^31): checked where its top character is one
// of 250..252.
bool group_below_2_31(const uint8_t *s, int g) {
    // A top digit of 213 can still pass: 213 * 216^3 = 2146549248 leaves room for lower digits
    // worth up to 934399. With 214 the top digit alone gives 2156626944, past 2^31.
    const uint8_t *digits = CODE_TABLES.digits;
    const uint64_t v = digits[s[g]] + 216ull * digits[s[g + 1]] + 46656ull * digits[s[g + 2]] +
                       10077696ull * digits[s[g + 3]];
    return v < (uint64_t{1} << 31);
}

}  // namespace

bool data_line_shape_valid(const char *line) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    const uint8_t *digits = CODE_TABLES.digits;
    int i = 0;
    unsigned foreign = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time: in the alphabet (33..252 but for 42,
    // 127, 145 and 147), and where the groups' top characters are 250 or more.
    const __m128i offset = _mm_set1_epi8(33);
    const __m128i span = _mm_set1_epi8(static_cast<char>(252 - 33));
    const __m128i top = _mm_set1_epi8(static_cast<char>(FIRST_TOP_CHAR));
    const __m128i holes[4] = {_mm_set1_epi8(42), _mm_set1_epi8(127), _mm_set1_epi8(static_cast<char>(145)),
                              _mm_set1_epi8(static_cast<char>(147))};
    unsigned high[LINE_CODE_CHARS / 16];
    for (; i < LINE_CODE_CHARS; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i x = _mm_sub_epi8(v, offset);
        // The subtraction wraps in unsigned bytes, so one comparison tests both ends of the range:
        // character 32 becomes 255, above the span of 219.
        __m128i bad = _mm_xor_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, span), x), _mm_set1_epi8(-1));
        for (const __m128i &h : holes) bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, h));
        foreign |= static_cast<unsigned>(_mm_movemask_epi8(bad));
        // 0x8888 keeps bits 3, 7, 11 and 15, the last and heaviest character of each group of
        // four.
        high[i / 16] = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, top), v))) & 0x8888u;
    }
    for (; i < LINE_LENGTH; ++i) foreign |= digits[s[i]] == INVALID_CODE;
    if (foreign) return false;
    for (int chunk = 0; chunk < LINE_CODE_CHARS / 16; chunk++)
        for (unsigned m = high[chunk]; m; m &= m - 1)
            if (!group_below_2_31(s, chunk * 16 + __builtin_ctz(m) - 3)) return false;
#else
    for (; i < LINE_LENGTH; ++i) foreign |= digits[s[i]] == INVALID_CODE;
    if (foreign) return false;
    for (int g = 0; g < LINE_CODE_CHARS; g += 4)
        if (s[g + 3] >= FIRST_TOP_CHAR && !group_below_2_31(s, g)) return false;
#endif
    // The field holds a 9-bit line number above the 14-bit data check, so its largest value is
    // 2^23 - 1.
    const uint32_t field = digits[s[64]] + 216u * digits[s[65]] + 46656u * digits[s[66]];
    return field < (1u << 23);
}

bool portable_decode_intact(const char *line, uint8_t *block) {
    if (!data_line_shape_valid(line)) return false;
    int carried = 0;
    int number = 0;
    read_data_field(line, carried, number);
    const CheckPair checks = portable_checks(line);
    if (carried != checks.data || checks.line != read_line_check(line)) return false;
    portable_decode_block(line, block);
    return true;
}

bool decode_intact_line(const char *line, uint8_t *block) { return line_kernels().decode_intact(line, block); }
