#include "codec/crc32.h"

namespace {

// Eight tables so that eight bytes take one step (slicing by eight).
struct Crc32Tables {
    uint32_t t[8][256];
    Crc32Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Crc32Tables &tables() {
    static const Crc32Tables instance;
    return instance;
}

}  // namespace

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace {

// The register over n bytes (n >= 64, a multiple of 16) by carry-less
// multiplication: four 128-bit lanes are folded 64 bytes at a time, then
// into one, then reduced to 32 bits by Barrett's method. The constants are
// x^k mod P in the bit-reflected domain (k = 4*128+32, 4*128-32, 128+32,
// 128-32, 64) and P with its Barrett quotient.
#define KAVRO_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

KAVRO_FOLD_TARGET inline __m128i load(const uint8_t *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// x times x^k (both halves of k) plus the next 128 bits.
KAVRO_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next),
                         _mm_clmulepi64_si128(x, k, 0x00));
}

alignas(16) const uint64_t K1K2[] = {0x0154442bd4, 0x01c6e41596};

// Eight lanes at once where the processor multiplies two pairs in one
// instruction: 128 bytes a step (constants for k = 8*128+32, 8*128-32),
// then the lanes of the first 64 bytes folded into the last, leaving the
// four lanes of the last 64 bytes read, as the loop below keeps them.
// Needs n >= 128; consumes a multiple of 128 bytes.
#define KAVRO_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

KAVRO_WIDE_TARGET inline __m256i wide_fold(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), next),
                            _mm256_clmulepi64_epi128(x, k, 0x00));
}

KAVRO_WIDE_TARGET inline __m256i wide_load(const uint8_t *q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
}

KAVRO_WIDE_TARGET void wide_folding(uint32_t c, const uint8_t *&p, size_t &n, __m128i x[4]) {
    __m256i y1 = _mm256_xor_si256(wide_load(p), _mm256_setr_epi32(static_cast<int>(c), 0, 0, 0, 0, 0, 0, 0));
    __m256i y2 = wide_load(p + 32), y3 = wide_load(p + 64), y4 = wide_load(p + 96);
    const __m256i k8 = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
    for (p += 128, n -= 128; n >= 128; p += 128, n -= 128) {
        y1 = wide_fold(y1, k8, wide_load(p));
        y2 = wide_fold(y2, k8, wide_load(p + 32));
        y3 = wide_fold(y3, k8, wide_load(p + 64));
        y4 = wide_fold(y4, k8, wide_load(p + 96));
    }
    const __m256i k4 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(K1K2)));
    y3 = wide_fold(y1, k4, y3);
    y4 = wide_fold(y2, k4, y4);
    x[0] = _mm256_castsi256_si128(y3);
    x[1] = _mm256_extracti128_si256(y3, 1);
    x[2] = _mm256_castsi256_si128(y4);
    x[3] = _mm256_extracti128_si256(y4, 1);
}

bool wide_folding_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
}

KAVRO_FOLD_TARGET uint32_t register_by_folding(uint32_t c, const uint8_t *p, size_t n) {
    alignas(16) static const uint64_t K3K4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t K5K0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t POLY[] = {0x01db710641, 0x01f7011641};
    __m128i x1, x2, x3, x4;
    if (n >= 256 && wide_folding_available()) {
        __m128i x[4];
        wide_folding(c, p, n, x);
        x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3];
    } else {
        x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
        x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
        p += 64;
        n -= 64;
    }
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(K1K2));
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(K3K4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k, load(p));
    // 128 bits to 64, then Barrett.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(K5K0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(POLY));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool folding_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
}

}  // namespace

bool crc32_folding_used = true;

static uint32_t register_fast(uint32_t c, const uint8_t *&data, size_t &n) {
    if (n < 64 || !crc32_folding_used || !folding_available()) return c;
    const size_t whole = n & ~size_t{15};
    c = register_by_folding(c, data, whole);
    data += whole;
    n -= whole;
    return c;
}
#else
bool crc32_folding_used = false;
static uint32_t register_fast(uint32_t c, const uint8_t *&, size_t &) { return c; }
#endif

uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t n) {
    const Crc32Tables &tb = tables();
    uint32_t c = register_fast(~crc, data, n);
    while (n >= 8) {
        const uint32_t lo = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                 uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
        c = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^
            tb.t[4][lo >> 24] ^ tb.t[3][data[4]] ^ tb.t[2][data[5]] ^ tb.t[1][data[6]] ^
            tb.t[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n-- > 0) c = (c >> 8) ^ tb.t[0][(c ^ *data++) & 0xFF];
    return ~c;
}
