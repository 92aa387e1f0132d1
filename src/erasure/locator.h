#pragma once
// Logarithms of the erasure locator on the evaluation points, by fast
// Walsh-Hadamard transforms of logarithms modulo 65535.
//
// For an erasure set E within 0..n-1, e(x) = prod over j in E of
// (x - omega(j)). Because omega(i) + omega(j) = omega(i XOR j),
//   log e(omega(i))         = sum over j in E of log omega(i XOR j)   (i not in E)
//   log e'(omega(i)) = log prod over j in E, j != i, of omega(i XOR j) (i in E)
// are one XOR convolution of E's indicator with L(t) = log omega(t),
// taking L(0) = 0.

#include <cstdint>

// Builds the transformed logarithm tables; called by init_erasure_tables().
void build_locator_tables();

// erased: n = 2^log_size flags (nonzero: in E), log_size 0..16. work: n
// values of scratch. logs: receives the n logarithms described above, each
// in 0..65534.
void locator_logs(const uint8_t *erased, int log_size, uint32_t *work, uint16_t *logs);

