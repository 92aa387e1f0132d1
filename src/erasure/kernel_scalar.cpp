// The portable implementation: byte-wise products from the GF(2^8) table.

#include <cstring>

#include "erasure/field.h"
#include "erasure/kernels.h"

namespace scalar_kernel {

#define KERNEL_ATTRIBUTES

// Rows of the byte product table: out0 = c0*a0 + (0x20 c1)*a1 and
// out1 = c1*a0 + (c0 + c1)*a1, four independent lookups per element.
struct Rows {
    // The rows for c0, 0x20 c1, c1 and c0 + c1, in that order. They point into gf8_products, which
    // must already be filled.
    const uint8_t *low_from_low, *low_from_high, *high_from_low, *high_from_high;
};

// FactorBytes does not hold c1, but c0 ^ (c0 ^ c1) gives it back: for c = 0x0104, low is 0x04 and
// sum is 0x05, so the third row is that of 0x01.
inline Rows rows_of(FactorBytes f) {
    return Rows{gf8_products[f.low], gf8_products[f.high], gf8_products[f.low ^ f.sum], gf8_products[f.sum]};
}

// Both halves of the product c*x of one symbol.
inline void multiply_into(const Rows &r, const uint8_t *x, uint8_t *low, uint8_t *high) {
    for (int e = 0; e < WORK_HALF_BYTES; e++) {
        const uint8_t x0 = x[e], x1 = x[WORK_HALF_BYTES + e];
        low[e] = r.low_from_low[x0] ^ r.low_from_high[x1];
        high[e] = r.high_from_low[x0] ^ r.high_from_high[x1];
    }
}

// Works in 8-byte words; going through memcpy means neither pointer needs any alignment.
inline void xor_run(uint8_t *dst, const uint8_t *src, uint32_t count) {
    const size_t words = static_cast<size_t>(count) * WORK_SYMBOL_BYTES / 8;
    for (size_t w = 0; w < words; w++) {
        uint64_t a, b;
        memcpy(&a, dst + 8 * w, 8);
        memcpy(&b, src + 8 * w, 8);
        a ^= b;
        memcpy(dst + 8 * w, &a, 8);
    }
}

// The butterfly a += c*b, then b += a with the new a. Addition is XOR, and the second step depends
// on the first, so they cannot be swapped.
inline void fft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Rows r = rows_of(f);
    uint8_t product[WORK_SYMBOL_BYTES];
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES) {
        multiply_into(r, b, product, product + WORK_HALF_BYTES);
        xor_run(a, product, 1);
        xor_run(b, a, 1);
    }
}

// Undoes fft_run: b ^ a restores the old b, whose product then cancels out of a. The product must
// be taken after b is updated.
inline void ifft_run(uint8_t *a, uint8_t *b, uint32_t count, FactorBytes f) {
    const Rows r = rows_of(f);
    uint8_t product[WORK_SYMBOL_BYTES];
    for (uint32_t s = 0; s < count; s++, a += WORK_SYMBOL_BYTES, b += WORK_SYMBOL_BYTES) {
        xor_run(b, a, 1);
        multiply_into(r, b, product, product + WORK_HALF_BYTES);
        xor_run(a, product, 1);
    }
}

inline void mul_run(uint8_t *data, uint32_t count, FactorBytes f) {
    const Rows r = rows_of(f);
    uint8_t product[WORK_SYMBOL_BYTES];
    for (uint32_t s = 0; s < count; s++, data += WORK_SYMBOL_BYTES) {
        multiply_into(r, data, product, product + WORK_HALF_BYTES);
        memcpy(data, product, WORK_SYMBOL_BYTES);
    }
}

inline void load_mul(const uint8_t *symbol, uint8_t *work, FactorBytes f) {
    uint8_t plain[WORK_SYMBOL_BYTES];
    load_work_symbol(symbol, plain);
    multiply_into(rows_of(f), plain, work, work + WORK_HALF_BYTES);
}

// Two layers in one pass: (a, c) and (b, d) first, then (a, b) and (c, d), which work on the
// results of the first layer.
inline void fft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                     FactorBytes f_cd, FactorBytes f_ac) {
    for (uint32_t s = 0; s < count; s++) {
        const size_t at = static_cast<size_t>(s) * WORK_SYMBOL_BYTES;
        fft_run(a + at, c + at, 1, f_ac);
        fft_run(b + at, d + at, 1, f_ac);
        fft_run(a + at, b + at, 1, f_ab);
        fft_run(c + at, d + at, 1, f_cd);
    }
}

// Runs the layers of fft4_run in reverse order, so the same factors bring back its input.
inline void ifft4_run(uint8_t *a, uint8_t *b, uint8_t *c, uint8_t *d, uint32_t count, FactorBytes f_ab,
                      FactorBytes f_cd, FactorBytes f_ac) {
    for (uint32_t s = 0; s < count; s++) {
        const size_t at = static_cast<size_t>(s) * WORK_SYMBOL_BYTES;
        ifft_run(a + at, b + at, 1, f_ab);
        ifft_run(c + at, d + at, 1, f_cd);
        ifft_run(a + at, c + at, 1, f_ac);
        ifft_run(b + at, d + at, 1, f_ac);
    }
}

constexpr uint32_t WALSH_LANES = 1;

// With one lane no layer falls inside a vector, so nothing is left to do here.
inline void walsh_low_layers(uint32_t *, uint32_t) {}

inline void walsh_run(uint32_t *a, uint32_t *b, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t x = a[i], y = b[i];
        // y ^ 0xFFFF is 65535 - y, so the difference never goes negative. Adding the carry back in
        // works because 65536 is 1 modulo 65535: 3 - 5 gives 65533, and 5 - 5 gives 65535, which
        // stands for 0.
        const uint32_t sum = x + y, difference = x + (y ^ 0xFFFF);
        a[i] = (sum & 0xFFFF) + (sum >> 16);
        b[i] = (difference & 0xFFFF) + (difference >> 16);
    }
}

#include "erasure/transform_template.h"

#undef KERNEL_ATTRIBUTES

}  // namespace scalar_kernel

const KernelOps scalar_kernel_ops = scalar_kernel::ops;
