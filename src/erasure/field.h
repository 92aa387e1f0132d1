#pragma once
// The field GF(2^16) of the recovery code and its evaluation points.
//
// GF(2^8) is built on x^8 + x^4 + x^3 + x^2 + 1 (0x11D). GF(2^16) is
// GF(2^8)[z] / (z^2 + z + 0x20); the 16-bit value h*256 + l stands for
// h*z + l. The evaluation points are omega(t) = the XOR of the Cantor basis
// elements v_j for the set bits j of t, where v_15 = 0x2000 and
// v_(j-1) = v_j^2 + v_j, so v_0 = 1 and the subspace polynomials
// s_j(x) = (x^2 + x) applied j times vanish on omega(0..2^j-1) with
// s_j(v_j) = 1 and s_j(omega(t)) = omega(t >> j) for t a multiple of 2^j.
//
// init_erasure_tables() must have run before anything here is used (the
// encoder and the rebuild call it themselves); it is idempotent, but not
// safe to run concurrently with users of the tables.

#include <cstdint>

constexpr uint16_t GF8_POLYNOMIAL = 0x11D;
constexpr uint8_t TOWER_CONSTANT = 0x20;        // the 0x20 of z^2 + z + 0x20
constexpr uint16_t CANTOR_TOP = 0x2000;         // v_15
constexpr uint16_t FIELD_GENERATOR = 0x0104;    // a primitive element (logs only)
constexpr uint32_t FIELD_MODULUS = 65535;       // order of the multiplicative group
constexpr int FIELD_BITS = 16;

extern uint8_t gf8_products[256][256];
// For each constant k: k*e for e = 0..15, then k*(e << 4) for e = 0..15.
extern uint8_t gf8_nibble_products[256][32];
// The constant 0x20 times each element of GF(2^8).
extern uint8_t gf8_times_constant[256];
extern uint16_t gf16_log[65536];   // log of each nonzero element; entry 0 unused
extern uint16_t gf16_exp[65535];   // FIELD_GENERATOR^i
extern uint16_t cantor_basis[16];  // v_0..v_15
extern uint16_t point_low[256];    // omega(t) for t < 256
extern uint16_t point_high[256];   // omega(t << 8)

void init_erasure_tables();

inline uint16_t point_of(uint32_t t) {
    return static_cast<uint16_t>(point_low[t & 0xFF] ^ point_high[(t >> 8) & 0xFF]);
}

inline uint8_t gf8_mul(uint8_t a, uint8_t b) { return gf8_products[a][b]; }

// Product in GF(2^16): (a1 z + a0)(b1 z + b0) with z^2 = z + 0x20.
inline uint16_t gf16_mul(uint16_t a, uint16_t b) {
    const uint8_t a0 = static_cast<uint8_t>(a), a1 = static_cast<uint8_t>(a >> 8);
    const uint8_t b0 = static_cast<uint8_t>(b), b1 = static_cast<uint8_t>(b >> 8);
    const uint8_t high = gf8_mul(a1, b1);
    const uint8_t out0 = gf8_mul(a0, b0) ^ gf8_times_constant[high];
    const uint8_t out1 = high ^ gf8_mul(a1, b0) ^ gf8_mul(a0, b1);
    return static_cast<uint16_t>(out1 << 8 | out0);
}

// The element exp(e mod 65535).
inline uint16_t gf16_exp_of(uint32_t e) { return gf16_exp[e % FIELD_MODULUS]; }

// Inverse of a nonzero element (0 yields 0).
inline uint16_t gf16_inverse(uint16_t a) {
    return a == 0 ? 0 : gf16_exp[(FIELD_MODULUS - gf16_log[a]) % FIELD_MODULUS];
}

// The three GF(2^8) constants by which a multiplication with c = c1 z + c0
// acts on an element a = a1 z + a0. With u = c0 a0, v = c1 a1 and
// w = (c0 + c1)(a0 + a1), the product is (w + u) z + (u + 0x20 v):
//   out0 = c0*a0 + (0x20 c1)*a1,  out1 = c0*a0 + (c0 + c1)*(a0 + a1).
struct FactorBytes {
    uint8_t low, sum, high;  // c0, c0 + c1, 0x20 c1
};

inline FactorBytes factor_bytes(uint16_t c) {
    const uint8_t c0 = static_cast<uint8_t>(c), c1 = static_cast<uint8_t>(c >> 8);
    return FactorBytes{c0, static_cast<uint8_t>(c0 ^ c1), gf8_times_constant[c1]};
}
