/*
 * Computes recovery symbols by plain finite field arithmetic and Lagrange interpolation. Byte
 * products build the 16-bit products, and these give the powers, inverses, subspace polynomials
 * and evaluation points. The group recovery at the end joins them: it interpolates through a
 * group's data and evaluates the result at the recovery points. The only state kept between calls
 * is the Cantor basis, filled on first use.
 */
#include "erasure_reference.h"

#include <cstddef>

uint8_t ref_gf8_mul(uint8_t a, uint8_t b) {
    unsigned x = a, product = 0;
    for (int bit = 0; bit < 8; bit++) {
        if (b & (1 << bit)) product ^= x;
        x <<= 1;
        // The XOR clears bit 8 and folds it back into the low byte. For 0x02 * 0x80 the seventh
        // doubling gives 0x100, which becomes 0x1D, the product.
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

uint16_t ref_gf16_mul(uint16_t a, uint16_t b) {
    const uint8_t a0 = a & 0xFF, a1 = a >> 8, b0 = b & 0xFF, b1 = b >> 8;
    // a1 b1 z^2 + (a1 b0 + a0 b1) z + a0 b0, then z^2 = z + 0x20.
    const uint8_t square = ref_gf8_mul(a1, b1);
    // a1 b1 enters both halves because z^2 becomes z + 0x20: 0x0100 * 0x0100 has square 1 and
    // gives 0x0120.
    const uint8_t linear = ref_gf8_mul(a1, b0) ^ ref_gf8_mul(a0, b1) ^ square;
    const uint8_t constant = ref_gf8_mul(a0, b0) ^ ref_gf8_mul(square, 0x20);
    return static_cast<uint16_t>(linear << 8 | constant);
}

uint16_t ref_gf16_pow(uint16_t a, uint32_t e) {
    uint16_t result = 1;
    // Square and multiply from the lowest bit up; exponent 0 yields 1 even for a = 0.
    while (e) {
        if (e & 1) result = ref_gf16_mul(result, a);
        a = ref_gf16_mul(a, a);
        e >>= 1;
    }
    return result;
}

// Nonzero elements satisfy a^65535 = 1, so a^65534 is the inverse; zero maps to zero.
uint16_t ref_gf16_inverse(uint16_t a) { return ref_gf16_pow(a, 65534); }

uint16_t ref_subspace(int j, uint16_t x) {
    for (int k = 0; k < j; k++) x = ref_gf16_mul(x, x) ^ x;
    return x;
}

uint16_t ref_cantor(int j) {
    static std::vector<uint16_t> basis;
    // An empty vector marks the first call. Only v_15 is searched for; the loop must run downward
    // because each entry comes from the one above it.
    if (basis.empty()) {
        uint32_t top = 1;
        while (ref_subspace(15, static_cast<uint16_t>(top)) != 1) top++;
        basis.assign(16, 0);
        basis[15] = static_cast<uint16_t>(top);
        for (int k = 15; k > 0; k--) basis[k - 1] = ref_subspace(1, basis[k]);
    }
    return basis[j];
}

uint16_t ref_point(uint32_t t) {
    uint16_t x = 0;
    for (int j = 0; j < 16; j++)
        if (t & (1u << j)) x ^= ref_cantor(j);
    return x;
}

uint16_t ref_basis_value(uint32_t i, uint16_t x) {
    uint16_t value = 1;
    for (int j = 0; j < 16; j++)
        if (i & (1u << j)) value = ref_gf16_mul(value, ref_subspace(j, x));
    return value;
}

std::vector<uint16_t> ref_basis_values(uint16_t x, uint32_t count) {
    std::vector<uint16_t> values(count, 1);
    // Clearing the top bit of i leaves a smaller index that is already filled: values[6] is
    // values[2] times s_2(x). Index 0 has no set bit to find, and the search from bit 15 limits
    // count to 65536.
    for (uint32_t i = 1; i < count; i++) {
        int top = 15;
        while (!(i & (1u << top))) top--;
        values[i] = ref_gf16_mul(values[i ^ (1u << top)], ref_subspace(top, x));
    }
    return values;
}

uint16_t ref_evaluate(const std::vector<uint16_t> &coefficients, uint16_t x) {
    uint16_t sum = 0;
    for (size_t i = 0; i < coefficients.size(); i++)
        sum ^= ref_gf16_mul(coefficients[i], ref_basis_value(static_cast<uint32_t>(i), x));
    return sum;
}

uint16_t ref_element(const uint8_t *symbol, int e) {
    // Low bytes fill 0..30 and high bytes 31..61, so element 30 uses bytes 30 and 61.
    return static_cast<uint16_t>(symbol[e] | symbol[31 + e] << 8);
}

void ref_set_element(uint8_t *symbol, int e, uint16_t value) {
    symbol[e] = static_cast<uint8_t>(value);
    symbol[31 + e] = static_cast<uint8_t>(value >> 8);
}

std::vector<std::vector<uint8_t>> ref_group_recovery(const RecoveryLayout &layout, int32_t group,
                                                     const std::vector<std::vector<uint8_t>> &data) {
    const uint32_t m = 1u << layout.chunk_log;
    const uint32_t k = static_cast<uint32_t>(group_data_count(layout, group));
    uint32_t n = 1;
    while (n < m + k) n <<= 1;
    // Points through which P passes: the data, then the zeros.
    std::vector<uint16_t> xs;
    // With 17 data symbols and m = 8, n is 32: 24 points, the last 7 of them zeros.
    for (uint32_t p = m; p < n; p++) xs.push_back(ref_point(p));
    // Barycentric weights w_a = 1 / prod over b != a of (x_a - x_b).
    std::vector<uint16_t> weights(xs.size());
    for (size_t a = 0; a < xs.size(); a++) {
        uint16_t product = 1;
        // The zero points count here too, since they shape P, although their own terms vanish from
        // the sum below.
        for (size_t b = 0; b < xs.size(); b++)
            if (b != a) product = ref_gf16_mul(product, xs[a] ^ xs[b]);
        weights[a] = ref_gf16_inverse(product);
    }
    const int32_t rows = group_recovery_count(layout, group);
    std::vector<std::vector<uint8_t>> recovery(rows, std::vector<uint8_t>(RECOVERY_SYMBOL_BYTES, 0));
    for (int32_t r = 0; r < rows; r++) {
        const uint16_t x = ref_point(static_cast<uint32_t>(r));
        // l(x) = prod (x - x_a); P(x) = l(x) sum w_a y_a / (x - x_a). x is
        // never one of the x_a (rows lie below m).
        uint16_t l = 1;
        for (uint16_t xa : xs) l = ref_gf16_mul(l, x ^ xa);
        // These factors depend only on the row, so all 31 elements share them.
        std::vector<uint16_t> terms(k);
        for (uint32_t a = 0; a < k; a++)
            terms[a] = ref_gf16_mul(l, ref_gf16_mul(weights[a], ref_gf16_inverse(x ^ xs[a])));
        for (int e = 0; e < 31; e++) {
            uint16_t value = 0;
            for (uint32_t a = 0; a < k; a++)
                value ^= ref_gf16_mul(terms[a], ref_element(data[a].data(), e));
            ref_set_element(recovery[r].data(), e, value);
        }
    }
    return recovery;
}
