#pragma once
// Slow, literal versions of the recovery code's arithmetic, written from
// its definition and sharing no table or routine with src/erasure: the
// fast code is checked against these.

#include <cstdint>
#include <vector>

#include "erasure/recovery_layout.h"

// Shift-and-add product modulo x^8 + x^4 + x^3 + x^2 + 1.
uint8_t ref_gf8_mul(uint8_t a, uint8_t b);
// (a1 z + a0)(b1 z + b0) modulo z^2 + z + 0x20.
uint16_t ref_gf16_mul(uint16_t a, uint16_t b);
uint16_t ref_gf16_pow(uint16_t a, uint32_t e);
uint16_t ref_gf16_inverse(uint16_t a);  // a^65534

// s_j(x): x -> x^2 + x applied j times.
uint16_t ref_subspace(int j, uint16_t x);
// v_j: v_15 the smallest element with s_15(v_15) = 1, v_(j-1) = v_j^2 + v_j.
uint16_t ref_cantor(int j);
// omega(t) from ref_cantor.
uint16_t ref_point(uint32_t t);
// X_i(x) = product of s_j(x) over the set bits j of i.
uint16_t ref_basis_value(uint32_t i, uint16_t x);
// X_0(x) .. X_(count-1)(x).
std::vector<uint16_t> ref_basis_values(uint16_t x, uint32_t count);
// sum of coefficients[i] X_i(x).
uint16_t ref_evaluate(const std::vector<uint16_t> &coefficients, uint16_t x);

// Element e (0..30) of a 62-byte symbol and its inverse.
uint16_t ref_element(const uint8_t *symbol, int e);
void ref_set_element(uint8_t *symbol, int e, uint16_t value);

// Recovery rows of a group straight from the code's definition: P is the
// polynomial of degree < n - m through the data values at
// omega(m + i) and through 0 at omega(m + K .. n - 1); row r is P(omega(r)).
// data: the group's K symbols of 62 bytes; returns R_q symbols.
std::vector<std::vector<uint8_t>> ref_group_recovery(const RecoveryLayout &layout, int32_t group,
                                                     const std::vector<std::vector<uint8_t>> &data);
