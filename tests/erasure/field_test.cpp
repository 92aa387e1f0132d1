/*
 * Checks the table-driven field arithmetic against fixed values, algebraic laws and the slow
 * reference functions. The fixture builds the tables before each test. The tests climb from byte
 * products to 16-bit products, inverses and logarithms, then to the Cantor basis, the evaluation
 * points and the subspace polynomials that act on them. Later properties rest on earlier ones, so
 * the first failing test is the best place to start looking.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "erasure/field.h"
#include "erasure_reference.h"

namespace {

class ErasureField : public ::testing::Test {
protected:
    void SetUp() override { init_erasure_tables(); }
};

TEST_F(ErasureField, KnownProducts) {
    struct Case {
        uint16_t a, b, product;
    };
    // GF(2^8) cases stay below 256; z * z = z + 0x20.
    const Case cases[] = {
        {0x02, 0x80, 0x1D},     {0x53, 0xCA, 0x8F},     {0xFF, 0xFF, 0xE2},
        {0x0100, 0x0100, 0x0120}, {0x1234, 0x5678, 0xD88C}, {0xFFFF, 0xFFFF, 0xE2F3},
        {0x0104, 0x0104, 0x0130}, {0x0001, 0xBEEF, 0xBEEF}, {0x0000, 0xBEEF, 0x0000},
    };
    // Both orders are tried, as an implementation may treat its operands differently. By hand,
    // 0x0104 squared has a1 b1 = 1, cross terms 4 ^ 4 = 0 and a0 b0 = 0x10, giving 0x01 above 0x10
    // ^ 0x20 = 0x30.
    for (const Case &c : cases) {
        EXPECT_EQ(gf16_mul(c.a, c.b), c.product) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(gf16_mul(c.b, c.a), c.product) << std::hex << c.b << " * " << c.a;
    }
}

TEST_F(ErasureField, KnownInverses) {
    EXPECT_EQ(gf16_inverse(0x0002), 0x008E);
    // z (0x6C z + 0x6C) reduces to 0x6C * 0x20, which is 1 in GF(2^8).
    EXPECT_EQ(gf16_inverse(0x0100), 0x6C6C);
    EXPECT_EQ(gf16_inverse(0x1234), 0x2EE3);
    EXPECT_EQ(gf16_inverse(0x0001), 0x0001);
    for (uint32_t a = 1; a < 65536; a++)
        ASSERT_EQ(gf16_mul(static_cast<uint16_t>(a), gf16_inverse(static_cast<uint16_t>(a))), 1) << a;
}

TEST_F(ErasureField, ByteTablesEqualShiftAndAdd) {
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++)
            ASSERT_EQ(gf8_products[a][b], ref_gf8_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
                << a << " * " << b;
        // Entries 0..15 hold products with a low nibble and 16..31 with a high one. A full product
        // is the XOR of two entries: for b = 0xCA, entries 10 and 28.
        for (int e = 0; e < 16; e++) {
            EXPECT_EQ(gf8_nibble_products[a][e], ref_gf8_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(e)));
            EXPECT_EQ(gf8_nibble_products[a][16 + e],
                      ref_gf8_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(e << 4)));
        }
    }
}

TEST_F(ErasureField, ProductEqualsTheTowerDefinition) {
    // The fixed seed repeats the same sample on every run; all 2^32 pairs would take too long.
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; i++) {
        const uint16_t a = static_cast<uint16_t>(rng()), b = static_cast<uint16_t>(rng());
        ASSERT_EQ(gf16_mul(a, b), ref_gf16_mul(a, b)) << std::hex << a << " * " << b;
    }
}

TEST_F(ErasureField, TowerPolynomialIsTheSmallestIrreducibleOne) {
    // z^2 + z + c is irreducible over GF(2^8) exactly when it has no root there.
    auto has_root = [](int c) {
        for (int x = 0; x < 256; x++)
            if ((ref_gf8_mul(static_cast<uint8_t>(x), static_cast<uint8_t>(x)) ^ x ^ c) == 0) return true;
        return false;
    };
    EXPECT_FALSE(has_root(TOWER_CONSTANT));
    // The search starts at 1 because c = 0 has the root x = 0.
    for (int c = 1; c < TOWER_CONSTANT; c++) EXPECT_TRUE(has_root(c)) << c;
}

TEST_F(ErasureField, LogarithmsRunThroughTheWholeGroup) {
    std::vector<bool> seen(65536, false);
    for (uint32_t i = 0; i < FIELD_MODULUS; i++) {
        const uint16_t x = gf16_exp[i];
        ASSERT_NE(x, 0);
        // A value seen before would mean the powers cycle early and the logarithm is ambiguous.
        ASSERT_FALSE(seen[x]) << "generator order divides " << i;
        seen[x] = true;
        ASSERT_EQ(gf16_log[x], i);
    }
    EXPECT_EQ(gf16_exp[1], FIELD_GENERATOR);
    // This uses the reference power, so it holds independently of the tables.
    EXPECT_EQ(ref_gf16_pow(FIELD_GENERATOR, 65535), 1);
}

TEST_F(ErasureField, CantorBasisHasItsDefiningProperties) {
    const uint16_t documented[16] = {0x0001, 0x00D7, 0x004F, 0x00DD, 0x008A, 0x0094, 0x0054, 0x0020,
                                     0x0101, 0xD7B4, 0x4FE5, 0xDD23, 0x8A38, 0x9463, 0x5426, 0x2000};
    for (int j = 0; j < 16; j++) {
        EXPECT_EQ(cantor_basis[j], documented[j]) << j;
        EXPECT_EQ(cantor_basis[j], ref_cantor(j)) << j;
        EXPECT_EQ(ref_subspace(j, cantor_basis[j]), 1) << j;
        // s_l takes v_l to 1, and 1^2 + 1 = 0, so every further step stays at 0. Hence s_j
        // vanishes on all points with index below 2^j.
        for (int l = 0; l < j; l++) EXPECT_EQ(ref_subspace(j, cantor_basis[l]), 0) << j << " " << l;
    }
}

TEST_F(ErasureField, PointsAreDistinctAndAdditiveInTheirIndex) {
    std::vector<bool> seen(65536, false);
    for (uint32_t t = 0; t < 65536; t++) {
        const uint16_t x = point_of(t);
        ASSERT_EQ(x, ref_point(t)) << t;
        ASSERT_FALSE(seen[x]) << t;
        seen[x] = true;
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 1000; i++) {
        const uint32_t s = rng() & 0xFFFF, t = rng() & 0xFFFF;
        // Index XOR matches field addition because each index bit contributes its own basis
        // element.
        ASSERT_EQ(point_of(s) ^ point_of(t), point_of(s ^ t));
    }
}

TEST_F(ErasureField, SubspacePolynomialsMapPointsDownward) {
    // s_j(omega(t)) = omega(t >> j) for t a multiple of 2^j, and 0 below 2^j:
    // the twiddle factors of the transforms.
    std::mt19937 rng(5);
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 40; i++) {
            // The mask clears the low j bits: for j = 3, 0x1234 becomes 0x1230, and the expected
            // point has index 0x246.
            const uint32_t t = (rng() & 0xFFFF) & ~((1u << j) - 1);
            EXPECT_EQ(ref_subspace(j, ref_point(t)), point_of(t >> j)) << j << " " << t;
            // For j = 0 the mask is 0, leaving only the point 0, which s_0 returns unchanged.
            EXPECT_EQ(ref_subspace(j, ref_point(rng() & ((1u << j) - 1))), 0) << j;
        }
}

}  // namespace
