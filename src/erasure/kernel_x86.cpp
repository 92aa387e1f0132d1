// The SSSE3 and AVX2 implementations: each byte of a product is the XOR of
// two 16-entry table lookups (PSHUFB) per input byte, one for each nibble.
// Each function carries its own target attribute, so this file builds with
// the default flags and runs only where the processor has the instructions.

#include "erasure/kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstring>

#include "erasure/field.h"

// Defined only when the compiler and processor checks above pass; the end of the file uses it to
// choose between real kernel tables and null pointers.
#define KAVRO_X86_KERNELS 1

namespace ssse3_kernel {

// Both macros are defined anew for each instruction set, because the template included at the end
// of each namespace is compiled once per set and must get the matching target.
#define KERNEL_ATTRIBUTES __attribute__((target("ssse3")))
// The helpers must carry the same target as the functions they are inlined into, or the compiler
// refuses to inline them.
#define KERNEL_INLINE __attribute__((target("ssse3"), always_inline)) inline

// The lookup tables of c, low nibble then high nibble, for the three
// byte-to-byte products of FactorBytes.
struct Tables {
    // Two tables per constant: t[0] and t[1] for c0, t[2] and t[3] for c0 + c1, t[4] and t[5] for
    // 0x20 c1. product() relies on this order.
    __m128i t[6];
};

KERNEL_INLINE Tables tables_of(FactorBytes f) {
    const uint8_t *p[3] = {gf8_nibble_products[f.low], gf8_nibble_products[f.sum], gf8_nibble_products[f.high]};
    Tables t;
    for (int i = 0; i < 3; i++) {
        // The first 16 bytes of a row serve low nibbles and the next 16 serve high nibbles. A byte
        // 0x3A times c0 is thus entry 10 of t[0] XOR entry 3 of t[1].
        t.t[2 * i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[i]));
        t.t[2 * i + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[i] + 16));
    }
    return t;
}

// c times the 16 elements whose low bytes are x0 and high bytes x1.
KERNEL_INLINE void product(const Tables &t, __m128i x0, __m128i x1, __m128i &p0, __m128i &p1) {
    // PSHUFB returns 0 for an index byte with its top bit set, so the nibbles have to be masked to
    // 0..15 before the lookup.
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i x0l = _mm_and_si128(x0, mask);
    // There is no shift on single bytes, so the 64-bit shift pulls in bits from the neighbouring
    // byte; the mask clears them.
    const __m128i x0h = _mm_and_si128(_mm_srli_epi64(x0, 4), mask);
    const __m128i x1l = _mm_and_si128(x1, mask);
    const __m128i x1h = _mm_and_si128(_mm_srli_epi64(x1, 4), mask);
    const __m128i u = _mm_xor_si128(_mm_shuffle_epi8(t.t[0], x0l), _mm_shuffle_epi8(t.t[1], x0h));
    // The nibbles of a0 ^ a1 are the XOR of the nibbles already split, so w needs no further
    // shifts. This form takes three byte products where the direct one takes four, at the price of
    // a few XORs.
    const __m128i w = _mm_xor_si128(_mm_shuffle_epi8(t.t[2], _mm_xor_si128(x0l, x1l)),
                                    _mm_shuffle_epi8(t.t[3], _mm_xor_si128(x0h, x1h)));
    const __m128i v = _mm_xor_si128(_mm_shuffle_epi8(t.t[4], x1l), _mm_shuffle_epi8(t.t[5], x1h));
    p0 = _mm_xor_si128(u, v);
    // u + w is c0*a1 + c1*a0 + c1*a1, because c0*a0 occurs twice and cancels. That is the z
    // coefficient of the product after z^2 is replaced by z + 0x20.
    p1 = _mm_xor_si128(u, w);
}

// Unaligned access is required: load_quarters reads at odd offsets such as symbol + 15.
KERNEL_INLINE __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KERNEL_INLINE void store(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Moves in 16-byte steps without a tail loop, which works because a work symbol is a whole number
// of vectors.
KERNEL_INLINE void xor_run(uint8_t *dst, const uint8_t *src, uint32_t count) {
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    for (size_t i = 0; i < n; i += 16) store(dst + i, _mm_xor_si128(load(dst + i), load(src + i)));
}

// Same butterfly as the scalar fft_run. The low bytes of a symbol fill its first half and the high
// bytes its second, so the vector at q pairs with the one WORK_HALF_BYTES further on.
KERNEL_INLINE void fft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES)
        for (int q = 0; q < WORK_HALF_BYTES; q += 16) {
            __m128i p0, p1;
            const __m128i b0 = load(b + q), b1 = load(b + WORK_HALF_BYTES + q);
            product(t, b0, b1, p0, p1);
            const __m128i a0 = _mm_xor_si128(load(a + q), p0);
            const __m128i a1 = _mm_xor_si128(load(a + WORK_HALF_BYTES + q), p1);
            store(a + q, a0);
            store(a + WORK_HALF_BYTES + q, a1);
            // Uses the updated a0 and a1, not the values loaded from a; with the old ones ifft_run
            // would no longer undo this step.
            store(b + q, _mm_xor_si128(b0, a0));
            store(b + WORK_HALF_BYTES + q, _mm_xor_si128(b1, a1));
        }
}

// Updates b before multiplying, so the product is taken of the b that fft_run started from, and
// XORing it into a removes what fft_run added.
KERNEL_INLINE void ifft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES)
        for (int q = 0; q < WORK_HALF_BYTES; q += 16) {
            __m128i p0, p1;
            const __m128i a0 = load(a + q), a1 = load(a + WORK_HALF_BYTES + q);
            const __m128i b0 = _mm_xor_si128(load(b + q), a0);
            const __m128i b1 = _mm_xor_si128(load(b + WORK_HALF_BYTES + q), a1);
            store(b + q, b0);
            store(b + WORK_HALF_BYTES + q, b1);
            product(t, b0, b1, p0, p1);
            store(a + q, _mm_xor_si128(a0, p0));
            store(a + WORK_HALF_BYTES + q, _mm_xor_si128(a1, p1));
        }
}

// Both halves are loaded before either is stored, since both output bytes depend on both input
// bytes and the work is done in place.
KERNEL_INLINE void mul_run(uint8_t *data, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, data += WORK_SYMBOL_BYTES)
        for (int q = 0; q < WORK_HALF_BYTES; q += 16) {
            __m128i p0, p1;
            product(t, load(data + q), load(data + WORK_HALF_BYTES + q), p0, p1);
            store(data + q, p0);
            store(data + WORK_HALF_BYTES + q, p1);
        }
}

// The ifft_run step on values held in registers, so that ifft4_run can chain two layers without
// going through memory. The arguments are both input and output.
KERNEL_INLINE void ifft_pair(const Tables &t, __m128i &a0, __m128i &a1, __m128i &b0, __m128i &b1) {
    __m128i p0, p1;
    b0 = _mm_xor_si128(b0, a0);
    b1 = _mm_xor_si128(b1, a1);
    product(t, b0, b1, p0, p1);
    a0 = _mm_xor_si128(a0, p0);
    a1 = _mm_xor_si128(a1, p1);
}

// The fft_run step in registers; a must be finished before it is added to b.
KERNEL_INLINE void fft_pair(const Tables &t, __m128i &a0, __m128i &a1, __m128i &b0, __m128i &b1) {
    __m128i p0, p1;
    product(t, b0, b1, p0, p1);
    a0 = _mm_xor_si128(a0, p0);
    a1 = _mm_xor_si128(a1, p1);
    b0 = _mm_xor_si128(b0, a0);
    b1 = _mm_xor_si128(b1, a1);
}

// The four 16-byte quarters of a work symbol from a 62-byte symbol: low
// bytes 0..30 and high bytes 31..61, each padded with a zero byte, without
// reading beyond the symbol.
KERNEL_INLINE void load_quarters(const uint8_t *symbol, __m128i q[4]) {
    q[0] = load(symbol);
    // Bytes 16..30 are wanted, but a load at symbol + 16 would also take byte 31, the first high
    // byte. Loading 15..30 and shifting down by one byte drops byte 15 and leaves a zero at the
    // top.
    q[1] = _mm_srli_si128(load(symbol + 15), 1);
    q[2] = load(symbol + 31);
    // Same trick for bytes 47..61: a load at symbol + 47 would end at byte 62, one past the
    // symbol, while one at 46 ends exactly at byte 61.
    q[3] = _mm_srli_si128(load(symbol + 46), 1);
}

// Unpacks and multiplies in one go, which avoids a temporary work symbol. The padding element is
// zero, and zero times c stays zero.
KERNEL_INLINE void load_mul(const uint8_t *symbol, uint8_t *work, FactorBytes f) {
    const Tables t = tables_of(f);
    __m128i q[4], p0, p1;
    load_quarters(symbol, q);
    // q[0] and q[2] are the low and high bytes of elements 0..15; q[1] and q[3] below are those of
    // elements 16..31.
    product(t, q[0], q[2], p0, p1);
    store(work, p0);
    store(work + WORK_HALF_BYTES, p1);
    product(t, q[1], q[3], p0, p1);
    store(work + 16, p0);
    store(work + WORK_HALF_BYTES + 16, p1);
}

// Does two FFT layers on four runs of count symbols. Each vector is loaded and stored once rather
// than once per layer.
KERNEL_INLINE void fft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                            FactorBytes f_cd, FactorBytes f_ac) {
    const Tables t_ab = tables_of(f_ab), t_cd = tables_of(f_cd), t_ac = tables_of(f_ac);
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    for (size_t s = 0; s < n; s += WORK_SYMBOL_BYTES)
        for (size_t q = s; q < s + WORK_HALF_BYTES; q += 16) {
            // q addresses low bytes and h the matching high bytes of the same 16 elements.
            const size_t h = q + WORK_HALF_BYTES;
            __m128i a0 = load(a + q), a1 = load(a + h), b0 = load(b + q), b1 = load(b + h);
            __m128i c0 = load(c + q), c1 = load(c + h), d0 = load(d + q), d1 = load(d + h);
            // The (a, c) and (b, d) layer comes first and shares one factor. The second layer
            // takes its results and has separate factors for (a, b) and (c, d).
            fft_pair(t_ac, a0, a1, c0, c1);
            fft_pair(t_ac, b0, b1, d0, d1);
            fft_pair(t_ab, a0, a1, b0, b1);
            fft_pair(t_cd, c0, c1, d0, d1);
            store(a + q, a0), store(a + h, a1), store(b + q, b0), store(b + h, b1);
            store(c + q, c0), store(c + h, c1), store(d + q, d0), store(d + h, d1);
        }
}

KERNEL_INLINE void ifft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                             FactorBytes f_cd, FactorBytes f_ac) {
    const Tables t_ab = tables_of(f_ab), t_cd = tables_of(f_cd), t_ac = tables_of(f_ac);
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    for (size_t s = 0; s < n; s += WORK_SYMBOL_BYTES)
        for (size_t q = s; q < s + WORK_HALF_BYTES; q += 16) {
            const size_t h = q + WORK_HALF_BYTES;
            __m128i a0 = load(a + q), a1 = load(a + h), b0 = load(b + q), b1 = load(b + h);
            __m128i c0 = load(c + q), c1 = load(c + h), d0 = load(d + q), d1 = load(d + h);
            // Inverse order to fft4_run: the two inner pairs are undone first, then the outer
            // layer with its shared factor. Swapping the layers would not restore the input.
            ifft_pair(t_ab, a0, a1, b0, b1);
            ifft_pair(t_cd, c0, c1, d0, d1);
            ifft_pair(t_ac, a0, a1, c0, c1);
            ifft_pair(t_ac, b0, b1, d0, d1);
            store(a + q, a0), store(a + h, a1), store(b + q, b0), store(b + h, b1);
            store(c + q, c0), store(c + h, c1), store(d + q, d0), store(d + h, d1);
        }
}

// The number of 32-bit values in a vector, and so the smallest distance between partners that
// walsh_run can handle: closer together, its loads from a and b would overlap.
constexpr uint32_t WALSH_LANES = 4;

// Layers whose partners share a vector are left to scalar code here; the AVX2 version does them
// with shuffles.
KERNEL_INLINE void walsh_low_layers(uint32_t *data, uint32_t n) { walsh_layers_scalar(data, n, WALSH_LANES); }

// a + b and a - b modulo 65535 on values 0..65535 (sums below 2^17).
KERNEL_INLINE void walsh_run(uint32_t *a, uint32_t *b, uint32_t count) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    // There is no tail loop, so count must be a multiple of 4; otherwise the last step would read
    // and write past the run.
    for (uint32_t i = 0; i < count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const __m128i sum = _mm_add_epi32(x, y);
        // XOR with 0xFFFF turns y into 65535 - y, which keeps the lane nonnegative and adds only a
        // multiple of the modulus.
        const __m128i difference = _mm_add_epi32(x, _mm_xor_si128(y, low));
        // Adds the carry above bit 15 back in. The largest sum, 65535 + 65535 = 0x1FFFE, becomes
        // 0xFFFE + 1 = 65535, so one fold brings results back into the accepted range, where 0 and
        // 65535 both mean zero.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a + i),
                         _mm_add_epi32(_mm_and_si128(sum, low), _mm_srli_epi32(sum, 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + i),
                         _mm_add_epi32(_mm_and_si128(difference, low), _mm_srli_epi32(difference, 16)));
    }
}

#include "erasure/transform_template.h"

#undef KERNEL_INLINE
#undef KERNEL_ATTRIBUTES

}  // namespace ssse3_kernel

namespace avx2_kernel {

// From here the same names stand for AVX2 code; the SSSE3 definitions were removed above, so the
// two sets cannot mix.
#define KERNEL_ATTRIBUTES __attribute__((target("avx2")))
#define KERNEL_INLINE __attribute__((target("avx2"), always_inline)) inline

// Same table order as in the SSSE3 version, with each 16-entry table present twice, once per
// 128-bit lane.
struct Tables {
    __m256i t[6];
};

// The 256-bit byte shuffle looks up within each 128-bit lane separately. Without a copy in the
// upper lane, elements 16..31 would find no table there.
KERNEL_INLINE __m256i broadcast(const uint8_t *p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

KERNEL_INLINE Tables tables_of(FactorBytes f) {
    const uint8_t *p[3] = {gf8_nibble_products[f.low], gf8_nibble_products[f.sum], gf8_nibble_products[f.high]};
    Tables t;
    for (int i = 0; i < 3; i++) {
        t.t[2 * i] = broadcast(p[i]);
        t.t[2 * i + 1] = broadcast(p[i] + 16);
    }
    return t;
}

// c times the 32 elements of a symbol, low bytes x0 and high bytes x1.
KERNEL_INLINE void product(const Tables &t, __m256i x0, __m256i x1, __m256i &p0, __m256i &p1) {
    // The arithmetic is that of the SSSE3 product. No step crosses the lanes, so the elements keep
    // their order.
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i x0l = _mm256_and_si256(x0, mask);
    const __m256i x0h = _mm256_and_si256(_mm256_srli_epi64(x0, 4), mask);
    const __m256i x1l = _mm256_and_si256(x1, mask);
    const __m256i x1h = _mm256_and_si256(_mm256_srli_epi64(x1, 4), mask);
    const __m256i u = _mm256_xor_si256(_mm256_shuffle_epi8(t.t[0], x0l), _mm256_shuffle_epi8(t.t[1], x0h));
    const __m256i w = _mm256_xor_si256(_mm256_shuffle_epi8(t.t[2], _mm256_xor_si256(x0l, x1l)),
                                       _mm256_shuffle_epi8(t.t[3], _mm256_xor_si256(x0h, x1h)));
    const __m256i v = _mm256_xor_si256(_mm256_shuffle_epi8(t.t[4], x1l), _mm256_shuffle_epi8(t.t[5], x1h));
    p0 = _mm256_xor_si256(u, v);
    p1 = _mm256_xor_si256(u, w);
}

KERNEL_INLINE __m256i load(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KERNEL_INLINE void store(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// One vector covers a whole half of a work symbol, so this takes two steps per symbol.
KERNEL_INLINE void xor_run(uint8_t *dst, const uint8_t *src, uint32_t count) {
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    for (size_t i = 0; i < n; i += 32)
        store(dst + i, _mm256_xor_si256(load(dst + i), load(src + i)));
}

// Needs no inner loop over the half, unlike the SSSE3 version. b0 and b1 stay in registers and are
// reused after the product.
KERNEL_INLINE void fft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES) {
        __m256i p0, p1;
        const __m256i b0 = load(b), b1 = load(b + WORK_HALF_BYTES);
        product(t, b0, b1, p0, p1);
        const __m256i a0 = _mm256_xor_si256(load(a), p0);
        const __m256i a1 = _mm256_xor_si256(load(a + WORK_HALF_BYTES), p1);
        store(a, a0);
        store(a + WORK_HALF_BYTES, a1);
        store(b, _mm256_xor_si256(b0, a0));
        store(b + WORK_HALF_BYTES, _mm256_xor_si256(b1, a1));
    }
}

// Stores b before the product is taken, which is harmless because b0 and b1 already hold the
// values it needs.
KERNEL_INLINE void ifft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES) {
        __m256i p0, p1;
        const __m256i a0 = load(a), a1 = load(a + WORK_HALF_BYTES);
        const __m256i b0 = _mm256_xor_si256(load(b), a0);
        const __m256i b1 = _mm256_xor_si256(load(b + WORK_HALF_BYTES), a1);
        store(b, b0);
        store(b + WORK_HALF_BYTES, b1);
        product(t, b0, b1, p0, p1);
        store(a, _mm256_xor_si256(a0, p0));
        store(a + WORK_HALF_BYTES, _mm256_xor_si256(a1, p1));
    }
}

KERNEL_INLINE void mul_run(uint8_t *data, uint32_t count, FactorBytes f) {
    const Tables t = tables_of(f);
    for (uint32_t s = 0; s < count; s++, data += WORK_SYMBOL_BYTES) {
        __m256i p0, p1;
        product(t, load(data), load(data + WORK_HALF_BYTES), p0, p1);
        store(data, p0);
        store(data + WORK_HALF_BYTES, p1);
    }
}

// b first, then a: the product must see the b that has already had a added.
KERNEL_INLINE void ifft_pair(const Tables &t, __m256i &a0, __m256i &a1, __m256i &b0, __m256i &b1) {
    __m256i p0, p1;
    b0 = _mm256_xor_si256(b0, a0);
    b1 = _mm256_xor_si256(b1, a1);
    product(t, b0, b1, p0, p1);
    a0 = _mm256_xor_si256(a0, p0);
    a1 = _mm256_xor_si256(a1, p1);
}

// Exact inverse of ifft_pair for the same tables: a first, then b from the new a.
KERNEL_INLINE void fft_pair(const Tables &t, __m256i &a0, __m256i &a1, __m256i &b0, __m256i &b1) {
    __m256i p0, p1;
    product(t, b0, b1, p0, p1);
    a0 = _mm256_xor_si256(a0, p0);
    a1 = _mm256_xor_si256(a1, p1);
    b0 = _mm256_xor_si256(b0, a0);
    b1 = _mm256_xor_si256(b1, a1);
}

KERNEL_INLINE void load_mul(const uint8_t *symbol, uint8_t *work, FactorBytes f) {
    const Tables t = tables_of(f);
    // The two halves, each padded with a zero byte, without reading beyond
    // the 62 bytes.
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(symbol));
    // Shifted by one byte for the same reason as in load_quarters: the load stays inside its half,
    // and the top byte becomes zero.
    const __m128i q1 = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(symbol + 15)), 1);
    const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(symbol + 31));
    const __m128i q3 = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(symbol + 46)), 1);
    __m256i p0, p1;
    // The cast leaves the upper lane undefined, and the insert then fills it. Elements 0..15 sit
    // in the lower lane and 16..31 in the upper, matching the layout that the two stores write.
    product(t, _mm256_inserti128_si256(_mm256_castsi128_si256(q0), q1, 1),
            _mm256_inserti128_si256(_mm256_castsi128_si256(q2), q3, 1), p0, p1);
    store(work, p0);
    store(work + WORK_HALF_BYTES, p1);
}

KERNEL_INLINE void fft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                            FactorBytes f_cd, FactorBytes f_ac) {
    const Tables t_ab = tables_of(f_ab), t_cd = tables_of(f_cd), t_ac = tables_of(f_ac);
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    // One step per symbol, since q covers the low half and h the high half in a single vector
    // each. The twelve table vectors and constant setup stay outside the loop.
    for (size_t q = 0; q < n; q += WORK_SYMBOL_BYTES) {
        const size_t h = q + WORK_HALF_BYTES;
        __m256i a0 = load(a + q), a1 = load(a + h), b0 = load(b + q), b1 = load(b + h);
        __m256i c0 = load(c + q), c1 = load(c + h), d0 = load(d + q), d1 = load(d + h);
        fft_pair(t_ac, a0, a1, c0, c1);
        fft_pair(t_ac, b0, b1, d0, d1);
        fft_pair(t_ab, a0, a1, b0, b1);
        fft_pair(t_cd, c0, c1, d0, d1);
        store(a + q, a0), store(a + h, a1), store(b + q, b0), store(b + h, b1);
        store(c + q, c0), store(c + h, c1), store(d + q, d0), store(d + h, d1);
    }
}

KERNEL_INLINE void ifft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                             FactorBytes f_cd, FactorBytes f_ac) {
    const Tables t_ab = tables_of(f_ab), t_cd = tables_of(f_cd), t_ac = tables_of(f_ac);
    const size_t n = static_cast<size_t>(count) * WORK_SYMBOL_BYTES;
    for (size_t q = 0; q < n; q += WORK_SYMBOL_BYTES) {
        const size_t h = q + WORK_HALF_BYTES;
        __m256i a0 = load(a + q), a1 = load(a + h), b0 = load(b + q), b1 = load(b + h);
        __m256i c0 = load(c + q), c1 = load(c + h), d0 = load(d + q), d1 = load(d + h);
        // Inner pairs before the outer layer, as the inverse requires; the shared factor f_ac is
        // applied last.
        ifft_pair(t_ab, a0, a1, b0, b1);
        ifft_pair(t_cd, c0, c1, d0, d1);
        ifft_pair(t_ac, a0, a1, c0, c1);
        ifft_pair(t_ac, b0, b1, d0, d1);
        store(a + q, a0), store(a + h, a1), store(b + q, b0), store(b + h, b1);
        store(c + q, c0), store(c + h, c1), store(d + q, d0), store(d + h, d1);
    }
}

// Partners must be at least 8 apart for walsh_run, so distances 1, 2 and 4 are left to
// walsh_low_layers.
constexpr uint32_t WALSH_LANES = 8;

// One layer within each group of 8 values: `partner` holds each value's
// partner, `second` selects the lanes that take the difference.
template <int second>
KERNEL_INLINE __m256i walsh_in_vector(__m256i v, __m256i partner) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i sum = _mm256_add_epi32(v, partner);
    // Subtracts v from partner, because in the selected lanes v is the second value of its pair.
    // For the pair (5, 3), lane 0 gets 5 + 3 = 8, and lane 1 gets 5 + 65532 = 65537, which folds
    // to 2.
    const __m256i difference = _mm256_add_epi32(partner, _mm256_xor_si256(v, low));
    // A set bit in second takes the difference for that lane; the other lanes keep the sum.
    const __m256i r = _mm256_blend_epi32(sum, difference, second);
    return _mm256_add_epi32(_mm256_and_si256(r, low), _mm256_srli_epi32(r, 16));
}

KERNEL_INLINE void walsh_low_layers(uint32_t *data, uint32_t n) {
    // Handles three layers per load. n must be a multiple of 8, as there is no tail loop.
    for (uint32_t i = 0; i < n; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
        // Distance 1: neighbours are swapped, and 0xAA marks lanes 1, 3, 5 and 7 as the second of
        // each pair.
        v = walsh_in_vector<0xAA>(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        // Distance 2: the shuffle swaps pairs of values within each 128-bit lane, and 0xCC marks
        // lanes 2, 3, 6 and 7.
        v = walsh_in_vector<0xCC>(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        // Distance 4 crosses the 128-bit lanes, which the shuffle above cannot do, so the two
        // halves are exchanged by a permute; 0xF0 marks lanes 4 to 7.
        v = walsh_in_vector<0xF0>(v, _mm256_permute2x128_si256(v, v, 0x01));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(data + i), v);
    }
}

// a + b and a - b modulo 65535 on values 0..65535 (sums below 2^17).
KERNEL_INLINE void walsh_run(uint32_t *a, uint32_t *b, uint32_t count) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    // count must be a multiple of 8 here, and the two runs must not overlap within a vector.
    for (uint32_t i = 0; i < count; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        const __m256i sum = _mm256_add_epi32(x, y);
        const __m256i difference = _mm256_add_epi32(x, _mm256_xor_si256(y, low));
        // Both inputs were loaded before this store, so writing a does not disturb the difference
        // still to be stored in b.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + i),
                            _mm256_add_epi32(_mm256_and_si256(sum, low), _mm256_srli_epi32(sum, 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + i),
                            _mm256_add_epi32(_mm256_and_si256(difference, low), _mm256_srli_epi32(difference, 16)));
    }
}

#include "erasure/transform_template.h"

#undef KERNEL_INLINE
#undef KERNEL_ATTRIBUTES

}  // namespace avx2_kernel

#endif

#ifdef KAVRO_X86_KERNELS
// Non-null means that the code was built in, not that the processor can run it; the instruction
// set still has to be checked before calling through these pointers.
const KernelOps *const ssse3_kernel_ops = &ssse3_kernel::ops;
const KernelOps *const avx2_kernel_ops = &avx2_kernel::ops;
#else
// On other targets the pointers exist but are null, so code that refers to them still links and
// can test for the kernels at run time.
const KernelOps *const ssse3_kernel_ops = nullptr;
const KernelOps *const avx2_kernel_ops = nullptr;
#endif
