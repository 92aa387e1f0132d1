/*
 * Compares the erasure kernels' transforms, scaled loads, multiplications, XORs and the locator
 * logs with slow reference arithmetic in GF(2^16). Each test loops over the available kernels and
 * selects one before going through kernel_ops() or locator_logs, so the selection must come first.
 * The kernels work in place, so a copy of the random symbols is transformed while the original
 * stays behind to give the expected values. Full transforms are checked by evaluating polynomials
 * at sampled points; the variants that skip work are then held against the full ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "erasure/field.h"
#include "erasure/kernels.h"
#include "erasure/locator.h"
#include "erasure_reference.h"
#include "kernel_choice.h"

namespace {

// 2^log_size work symbols with random elements (element 31 stays 0).
struct Symbols {
    // An element is split over the two halves of its symbol: low byte at e, high byte at
    // WORK_HALF_BYTES + e.
    std::vector<uint8_t> bytes;
    uint32_t count;
    // The zero fill matters: randomize skips element 31, and the loading test relies on untouched
    // symbols being zero.
    explicit Symbols(uint32_t n) : bytes(static_cast<size_t>(n) * WORK_SYMBOL_BYTES, 0), count(n) {}
    uint8_t *data() { return bytes.data(); }
    uint8_t *symbol(uint32_t i) { return bytes.data() + static_cast<size_t>(i) * WORK_SYMBOL_BYTES; }
    uint16_t element(uint32_t i, int e) const {
        const uint8_t *s = bytes.data() + static_cast<size_t>(i) * WORK_SYMBOL_BYTES;
        return static_cast<uint16_t>(s[e] | s[WORK_HALF_BYTES + e] << 8);
    }
    // Collects element e of each symbol. The transforms treat each element position as a
    // polynomial of its own, so a column is one set of coefficients.
    std::vector<uint16_t> column(int e) const {
        std::vector<uint16_t> c(count);
        for (uint32_t i = 0; i < count; i++) c[i] = element(i, e);
        return c;
    }
    void randomize(std::mt19937 &rng, uint32_t first = 0) {
        for (uint32_t i = first; i < count; i++)
            for (int e = 0; e < SYMBOL_ELEMENTS; e++) {
                symbol(i)[e] = static_cast<uint8_t>(rng());
                symbol(i)[WORK_HALF_BYTES + e] = static_cast<uint8_t>(rng());
            }
    }
};

// An inverse transform's values taken from a Symbols holding them all.
void copy_values(void *context, uint32_t begin, uint32_t count, uint8_t *work) {
    // The symbols land at the start of work, not at offset begin, and context has to be the
    // Symbols pointer that was put into InverseInputs.
    memcpy(work, static_cast<Symbols *>(context)->symbol(begin), static_cast<size_t>(count) * WORK_SYMBOL_BYTES);
}

// Addition in this field is XOR, so with coefficients in a and basis values at a point in b this
// evaluates the polynomial there. b must be at least as long as a.
uint16_t dot(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
    uint16_t sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum ^= ref_gf16_mul(a[i], b[i]);
    return sum;
}

// Positions to compare: all of a small transform, a sample of a large one.
std::vector<uint32_t> sample_positions(uint32_t size, std::mt19937 &rng) {
    std::vector<uint32_t> positions;
    if (size <= 32) {
        for (uint32_t t = 0; t < size; t++) positions.push_back(t);
    } else {
        // Both ends and the start of the upper half are always compared; the random positions may
        // repeat these or each other.
        positions = {0, 1, size / 2, size - 1};
        for (int i = 0; i < 12; i++) positions.push_back(rng() % size);
    }
    return positions;
}

const int ELEMENTS_CHECKED[] = {0, 13, 30};

// GoogleTest builds a new fixture for each test, so the tables are set up before the body runs and
// guard_ spans the kernel selections of one test.
class ErasureTransform : public ::testing::Test {
protected:
    void SetUp() override { init_erasure_tables(); }
    KernelGuard guard_;
};

// The shift is thus a multiple of the size. {3, 8191} gives 8191 << 3 = 65528, so its eight points
// end at 65535, the last index that fits in 16 bits.
struct SizeAndShift {
    int log_size;
    uint32_t shift_blocks;  // shift = shift_blocks << log_size
};

// Sizes on both sides of the change from layer-by-layer to recursive work.
const SizeAndShift TRANSFORM_CASES[] = {{0, 0}, {0, 9}, {1, 0}, {1, 3}, {2, 0}, {3, 1}, {3, 8191},
                                        {5, 0}, {5, 7}, {7, 0}, {7, 100}, {8, 0}, {8, 3},
                                        {9, 0}, {9, 127}, {10, 17}};

TEST_F(ErasureTransform, ForwardEvaluatesTheNovelBasisPolynomial) {
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        std::mt19937 rng(11);
        for (const SizeAndShift &c : TRANSFORM_CASES) {
            SCOPED_TRACE(kernel_name(kernel) + " log " + std::to_string(c.log_size) + " shift " +
                         std::to_string(c.shift_blocks));
            const uint32_t size = 1u << c.log_size, shift = c.shift_blocks << c.log_size;
            Symbols coefficients(size);
            coefficients.randomize(rng);
            Symbols values = coefficients;
            // With a null prefix the second member is a count of leading outputs; size asks for
            // all of them.
            kernel_ops().forward_transform(values.data(), c.log_size, shift, WantedOutputs{nullptr, size});
            for (uint32_t t : sample_positions(size, rng)) {
                const std::vector<uint16_t> basis = ref_basis_values(ref_point(shift + t), size);
                for (int e : ELEMENTS_CHECKED)
                    ASSERT_EQ(values.element(t, e), dot(coefficients.column(e), basis)) << "t " << t;
                ASSERT_EQ(values.element(t, 31), 0);
            }
        }
    }
}

// The reference first evaluates the coefficients at sampled points, then the forward transform has
// to restore the input byte for byte. The round trip alone would pass if both directions shared a
// mistake.
TEST_F(ErasureTransform, InverseInterpolatesAndUndoesForward) {
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        std::mt19937 rng(12);
        for (const SizeAndShift &c : TRANSFORM_CASES) {
            SCOPED_TRACE(kernel_name(kernel) + " log " + std::to_string(c.log_size));
            const uint32_t size = 1u << c.log_size, shift = c.shift_blocks << c.log_size;
            Symbols values(size);
            values.randomize(rng);
            Symbols coefficients = values;
            // The last argument is the number of leading values that may be nonzero; size means
            // none can be skipped.
            kernel_ops().inverse_transform(coefficients.data(), c.log_size, shift, size);
            // The coefficients give back the values at the points...
            for (uint32_t t : sample_positions(size, rng)) {
                const std::vector<uint16_t> basis = ref_basis_values(ref_point(shift + t), size);
                for (int e : ELEMENTS_CHECKED)
                    ASSERT_EQ(dot(coefficients.column(e), basis), values.element(t, e)) << "t " << t;
            }
            // ...and so does the forward transform, everywhere.
            Symbols again = coefficients;
            kernel_ops().forward_transform(again.data(), c.log_size, shift, WantedOutputs{nullptr, size});
            ASSERT_EQ(again.bytes, values.bytes);
        }
    }
}

TEST_F(ErasureTransform, InverseOfValuesEndingInZerosSkipsOnlyZeros) {
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        std::mt19937 rng(13);
        for (int log_size : {3, 7, 9, 10}) {
            const uint32_t size = 1u << log_size;
            // With size / 2 values or fewer the upper half is all zeros, above that it is not. For
            // size 8 the counts are 0, 1, 3, 4, 7 and 7.
            for (uint32_t input_count : {0u, 1u, size / 2 - 1, size / 2, size / 2 + 3, size - 1}) {
                SCOPED_TRACE(kernel_name(kernel) + " log " + std::to_string(log_size) + " count " +
                             std::to_string(input_count));
                Symbols values(size);
                values.randomize(rng);
                memset(values.symbol(input_count), 0, (size - input_count) * size_t{WORK_SYMBOL_BYTES});
                Symbols full = values, truncated = values;
                kernel_ops().inverse_transform(full.data(), log_size, size * 3, size);
                kernel_ops().inverse_transform(truncated.data(), log_size, size * 3, input_count);
                ASSERT_EQ(truncated.bytes, full.bytes);
                // The same with the values filled as the transform reaches
                // them, into symbols that held something else.
                Symbols filled(size);
                // Leftover random bytes would show in the comparison if the transform used a
                // symbol that it had neither filled nor cleared.
                filled.randomize(rng);
                kernel_ops().inverse_transform_from(filled.data(), log_size, size * 3, input_count,
                                                    InverseInputs{copy_values, &values});
                ASSERT_EQ(filled.bytes, full.bytes);
            }
        }
    }
}

TEST_F(ErasureTransform, LoadingScaledSymbolsMatchesOneAtATime) {
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        SCOPED_TRACE(kernel_name(kernel));
        std::mt19937 rng(15);
        std::vector<uint8_t> symbols(5 * SYMBOL_BYTES);
        for (uint8_t &b : symbols) b = static_cast<uint8_t>(rng());
        const uint8_t *from[5] = {&symbols[0], nullptr, &symbols[2 * SYMBOL_BYTES], &symbols[3 * SYMBOL_BYTES],
                                  &symbols[4 * SYMBOL_BYTES]};
        // Index 1 has no source, so its factor must not matter; index 2 has a source but factor 0.
        // Both have to come out as zero symbols.
        const uint16_t factors[5] = {0x1234, 0x0001, 0, 0xFFFF, 0x0002};
        Symbols batch(5), single(5);
        // Random contents beforehand make a skipped write visible: for the null source the batch
        // must clear the symbol itself.
        batch.randomize(rng);
        kernel_ops().load_scaled_symbols(from, factors, 5, batch.data());
        for (uint32_t i = 0; i < 5; i++) {
            if (from[i]) kernel_ops().load_scaled_symbol(from[i], factors[i], single.symbol(i));
        }
        EXPECT_EQ(batch.bytes, single.bytes);
    }
}

TEST_F(ErasureTransform, ForwardComputesEveryWantedOutput) {
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        std::mt19937 rng(14);
        for (int log_size : {4, 7, 8, 11}) {
            SCOPED_TRACE(kernel_name(kernel) + " log " + std::to_string(log_size));
            const uint32_t size = 1u << log_size;
            Symbols coefficients(size);
            coefficients.randomize(rng);
            Symbols full = coefficients;
            kernel_ops().forward_transform(full.data(), log_size, 0, WantedOutputs{nullptr, size});
            // A scattered few, a dense run, and a leading count.
            std::vector<uint32_t> prefix(size + 1, 0);
            std::vector<bool> wanted(size, false);
            for (uint32_t t = 0; t < size; t++) wanted[t] = rng() % 17 == 0 || (t >= size / 3 && t < size / 3 + 9);
            // prefix[t] counts the wanted outputs before t, so prefix[b] - prefix[a] tells how
            // many lie in a to b - 1, and zero means none of that block is wanted. Wanted 0, 1, 1,
            // 0 gives 0, 0, 1, 2, 2.
            for (uint32_t t = 0; t < size; t++) prefix[t + 1] = prefix[t] + (wanted[t] ? 1 : 0);
            Symbols some = coefficients;
            kernel_ops().forward_transform(some.data(), log_size, 0, WantedOutputs{prefix.data(), 0});
            for (uint32_t t = 0; t < size; t++) {
                // Outputs that were not asked for may hold anything, so they are not compared.
                if (wanted[t]) {
                    ASSERT_EQ(memcmp(some.symbol(t), full.symbol(t), WORK_SYMBOL_BYTES), 0) << t;
                }
            }
            const uint32_t count = size / 2 + 5;
            Symbols leading = coefficients;
            kernel_ops().forward_transform(leading.data(), log_size, 0, WantedOutputs{nullptr, count});
            ASSERT_EQ(memcmp(leading.data(), full.data(), count * size_t{WORK_SYMBOL_BYTES}), 0);
        }
    }
}

// X_i written out in powers of x: its coefficients lie in GF(2), because
// those of every s_j do.
std::vector<std::vector<uint8_t>> monomial_basis(uint32_t size) {
    std::vector<std::vector<uint8_t>> subspace(16);
    subspace[0] = {0, 1};  // s_0 = x
    // X_i needs s_j only for bits set in some i below size; the bound builds one more than that,
    // s_0 to s_3 for size 8.
    for (int j = 1; j < 16 && (1u << (j - 1)) < size; j++) {
        // s_j = s_(j-1)^2 + s_(j-1); squaring in characteristic 2 doubles exponents.
        const std::vector<uint8_t> &prev = subspace[j - 1];
        // From s_0 = x come s_1 = x^2 + x and then s_2 = x^4 + x: two x^2 terms meet at the same
        // index and cancel, so the terms must be XORed in, not assigned.
        std::vector<uint8_t> next(2 * prev.size() - 1, 0);
        for (size_t d = 0; d < prev.size(); d++) {
            next[2 * d] ^= prev[d];
            next[d] ^= prev[d];
        }
        subspace[j] = next;
    }
    std::vector<std::vector<uint8_t>> basis(size);
    basis[0] = {1};
    for (uint32_t i = 1; i < size; i++) {
        int top = 15;
        while (!(i & (1u << top))) top--;
        // X_i is the product for i without its top bit, already built because that index is
        // smaller, times s_top. For i = 5 this is x * (x^4 + x) = x^5 + x^2; in general X_i has
        // degree i.
        const std::vector<uint8_t> &a = basis[i ^ (1u << top)], &b = subspace[top];
        std::vector<uint8_t> product(a.size() + b.size() - 1, 0);
        for (size_t x = 0; x < a.size(); x++)
            if (a[x])
                for (size_t y = 0; y < b.size(); y++) product[x + y] ^= b[y];
        basis[i] = product;
    }
    return basis;
}

uint16_t horner(const std::vector<uint16_t> &powers, uint16_t x) {
    uint16_t value = 0;
    // Works from the highest power down. Testing d before decrementing it lets the unsigned index
    // reach 0 and then stop.
    for (size_t d = powers.size(); d-- > 0;) value = ref_gf16_mul(value, x) ^ powers[d];
    return value;
}

// The kernel works on novel basis coefficients, the expected result is formed in powers of x, and
// the two are compared as functions at random points.
TEST_F(ErasureTransform, AddDerivativeMatchesTheDerivativeInPowersOfX) {
    std::mt19937 rng(15);
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        for (int log_size = 0; log_size <= 6; log_size++) {
            SCOPED_TRACE(kernel_name(kernel) + " log " + std::to_string(log_size));
            const uint32_t size = 1u << log_size;
            const std::vector<std::vector<uint8_t>> basis = monomial_basis(size);
            Symbols q(size);
            q.randomize(rng);
            Symbols result = q;
            kernel_ops().add_derivative(result.data(), log_size);
            for (int e : ELEMENTS_CHECKED) {
                // Q in powers of x, then Q + Q'.
                std::vector<uint16_t> powers(size, 0);
                for (uint32_t i = 0; i < size; i++)
                    for (size_t d = 0; d < basis[i].size(); d++)
                        if (basis[i][d]) powers[d] ^= q.element(i, e);
                std::vector<uint16_t> with_derivative = powers;
                // The derivative of x^d is d * x^(d-1), and in characteristic 2 the even d vanish:
                // x^3 gives x^2, x^4 gives nothing. So only odd powers contribute, each to the
                // even one below.
                for (uint32_t d = 1; d < size; d += 2) with_derivative[d - 1] ^= powers[d];
                const std::vector<uint16_t> column = result.column(e);
                for (int sample = 0; sample < 8; sample++) {
                    const uint16_t x = static_cast<uint16_t>(rng());
                    ASSERT_EQ(dot(column, ref_basis_values(x, size)), horner(with_derivative, x));
                }
            }
        }
    }
}

TEST_F(ErasureTransform, RecursiveDerivativeAgreesWithTheDirectSum) {
    // Coefficient t of Q + Q' is q_t plus every q_(t + 2^j) with bit j of t clear.
    std::mt19937 rng(16);
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        for (int log_size : {7, 8, 9, 10, 11}) {
            const uint32_t size = 1u << log_size;
            Symbols q(size);
            q.randomize(rng);
            Symbols result = q;
            kernel_ops().add_derivative(result.data(), log_size);
            for (uint32_t t = 0; t < size; t++) {
                uint8_t expected[WORK_SYMBOL_BYTES];
                memcpy(expected, q.symbol(t), WORK_SYMBOL_BYTES);
                // With bit j clear, t + 2^j sets just that bit and stays below size. For t = 5 the
                // added terms are 7, 13, 21 and so on, as bits 0 and 2 are set.
                for (int j = 0; j < log_size; j++)
                    if (!(t & (1u << j)))
                        for (int b = 0; b < WORK_SYMBOL_BYTES; b++) expected[b] ^= q.symbol(t + (1u << j))[b];
                ASSERT_EQ(memcmp(result.symbol(t), expected, WORK_SYMBOL_BYTES), 0)
                    << kernel_name(kernel) << " log " << log_size << " t " << t;
            }
        }
    }
}

TEST_F(ErasureTransform, MultiplyAndXorActOnEveryElement) {
    std::mt19937 rng(17);
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        std::vector<uint16_t> factors = {0, 1, 2, 0x100, 0xFFFF, 0x20, 0x2000};
        for (int i = 0; i < 3000; i++) factors.push_back(static_cast<uint16_t>(rng()));
        for (uint16_t factor : factors) {
            Symbols s(3);
            s.randomize(rng);
            Symbols product = s;
            kernel_ops().multiply_symbols(product.data(), 3, factor);
            for (uint32_t i = 0; i < 3; i++)
                for (int e = 0; e < 32; e++)
                    ASSERT_EQ(product.element(i, e), ref_gf16_mul(factor, s.element(i, e)))
                        << kernel_name(kernel) << " factor " << factor;
        }
        // From a symbol of exactly 62 bytes on the heap: a read beyond it shows
        // under the address sanitizer.
        for (uint16_t factor : {uint16_t{0}, uint16_t{1}, uint16_t{0x9A3C}}) {
            std::vector<uint8_t> symbol(SYMBOL_BYTES);
            for (uint8_t &byte : symbol) byte = static_cast<uint8_t>(rng());
            uint8_t work[WORK_SYMBOL_BYTES];
            // The 0xEE fill exposes bytes that the load leaves unwritten, above all the two of
            // element 31, which the 62-byte symbol does not supply.
            memset(work, 0xEE, sizeof work);
            kernel_ops().load_scaled_symbol(symbol.data(), factor, work);
            for (int e = 0; e < SYMBOL_ELEMENTS; e++)
                ASSERT_EQ(work[e] | work[WORK_HALF_BYTES + e] << 8,
                          ref_gf16_mul(factor, ref_element(symbol.data(), e)))
                    << kernel_name(kernel) << " factor " << factor << " element " << e;
            ASSERT_EQ(work[31], 0);
            ASSERT_EQ(work[63], 0);
        }
        Symbols a(5), b(5);
        a.randomize(rng);
        b.randomize(rng);
        Symbols sum = a;
        kernel_ops().xor_symbols(sum.data(), b.data(), 5);
        for (size_t i = 0; i < sum.bytes.size(); i++) ASSERT_EQ(sum.bytes[i], a.bytes[i] ^ b.bytes[i]);
    }
}

// Output u is the sum of values[t], negated where u & t has an odd number of set bits, taken
// modulo 65535.
TEST_F(ErasureTransform, WalshTransformMatchesItsDefinition) {
    std::mt19937 rng(19);
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        for (int log_size = 0; log_size <= 9; log_size++) {
            const uint32_t n = 1u << log_size;
            std::vector<uint32_t> values(n);
            // About a quarter of the inputs are forced to 65535, the largest input used here and a
            // second form of zero modulo 65535.
            for (uint32_t &v : values) v = rng() % 4 == 0 ? 65535 : rng() % 65536;
            std::vector<uint32_t> transformed = values;
            kernel_ops().walsh_transform(transformed.data(), log_size);
            for (uint32_t u = 0; u < n; u++) {
                int64_t sum = 0;
                for (uint32_t t = 0; t < n; t++) sum += (__builtin_popcount(u & t) % 2 ? -1 : 1) * int64_t{values[t]};
                // In C++ % keeps the sign of the sum, so a sum of -1 becomes 65534 only by adding
                // 65535 and reducing again.
                const int64_t expected = ((sum % 65535) + 65535) % 65535;
                // A zero residue may come back as 0 or as 65535, hence the reduction here and the
                // bound of 65535 below.
                ASSERT_EQ(transformed[u] % 65535, expected) << kernel_name(kernel) << " log " << log_size << " u " << u;
                ASSERT_LE(transformed[u], 65535u);
            }
        }
    }
}

// For a position that is not erased the product over the erased points is the locator's value; for
// an erased one, leaving out its own factor gives the derivative's value there.
TEST_F(ErasureTransform, LocatorLogsGiveTheLocatorAndItsDerivative) {
    for (ErasureKernel kernel : available_kernels()) {
    ASSERT_TRUE(select_erasure_kernel(kernel));
    std::mt19937 rng(18);
    std::vector<uint32_t> work;
    for (int log_size : {0, 1, 2, 4, 6, 9, 12}) {
        const uint32_t n = 1u << log_size;
        // A position is erased with a chance of 1 in density. Density 1 takes each one until the
        // cap of 200, which bounds the length of the products below.
        for (uint32_t density : {1u, 3u, 50u}) {
            std::vector<uint8_t> erased(n, 0);
            std::vector<uint32_t> set;
            for (uint32_t i = 0; i < n; i++)
                if (rng() % density == 0 && set.size() < 200) {
                    erased[i] = 1;
                    set.push_back(i);
                }
            work.assign(n, 0);
            std::vector<uint16_t> logs(n);
            locator_logs(erased.data(), log_size, work.data(), logs.data());
            std::vector<uint32_t> sample = {0, n - 1};
            for (int s = 0; s < 30; s++) sample.push_back(rng() % n);
            for (uint32_t i : set) {
                if (sample.size() > 60) break;
                sample.push_back(i);
            }
            for (uint32_t i : sample) {
                // Starting from 1 covers an empty set and a lone erased position, where the log
                // must stand for 1.
                uint16_t product = 1;
                for (uint32_t j : set)
                    if (j != i) product = ref_gf16_mul(product, ref_point(i) ^ ref_point(j));
                ASSERT_EQ(gf16_exp[logs[i]], product) << kernel_name(kernel) << " log " << log_size << " i " << i;
            }
        }
    }
    }
}

}  // namespace
