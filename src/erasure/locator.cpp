#include "erasure/locator.h"

#include <vector>

#include "erasure/field.h"
#include "erasure/kernels.h"

namespace {

// For each size n = 2^k, the Walsh-Hadamard transform of L restricted to
// 0..n-1, divided by n modulo 65535; stored from index n - 1.
uint16_t walsh_logs[(1u << 17) - 1];

// a mod 65535 for a < 2^32, as a value 0..65535 (65535 stands for 0).
inline uint32_t fold(uint32_t a) {
    a = (a & 0xFFFF) + (a >> 16);
    return (a & 0xFFFF) + (a >> 16);
}

}  // namespace

void build_locator_tables() {
    std::vector<uint32_t> full(65536);
    full[0] = 0;
    for (uint32_t t = 1; t < 65536; t++) full[t] = gf16_log[point_of(t)];
    scalar_kernel_ops.walsh_transform(full.data(), 16);
    // Dividing by 2^16 is the identity modulo 65535.
    uint16_t *top = walsh_logs + 65535;
    for (uint32_t u = 0; u < 65536; u++) top[u] = static_cast<uint16_t>(full[u] % FIELD_MODULUS);
    // For f on 0..n-1 with halves f0, f1: H_n(f)(u) + H_n(f)(u + n/2) = 2 H_(n/2)(f0)(u),
    // so the table of size n/2 is the sum of the two halves of the table of size n.
    for (int k = 16; k > 0; k--) {
        const uint32_t half = 1u << (k - 1);
        const uint16_t *larger = walsh_logs + (2 * half - 1);
        uint16_t *smaller = walsh_logs + (half - 1);
        for (uint32_t u = 0; u < half; u++)
            smaller[u] = static_cast<uint16_t>(fold(uint32_t{larger[u]} + larger[u + half]) %
                                               FIELD_MODULUS);
    }
}

void locator_logs(const uint8_t *erased, int log_size, uint32_t *work, uint16_t *logs) {
    const uint32_t n = 1u << log_size;
    for (uint32_t i = 0; i < n; i++) work[i] = erased[i] ? 1 : 0;
    const KernelOps &ops = kernel_ops();
    ops.walsh_transform(work, log_size);
    const uint16_t *table = walsh_logs + (n - 1);
    for (uint32_t u = 0; u < n; u++) work[u] = fold(work[u] * uint32_t{table[u]});
    ops.walsh_transform(work, log_size);
    for (uint32_t i = 0; i < n; i++)
        logs[i] = static_cast<uint16_t>(work[i] == FIELD_MODULUS ? 0 : work[i]);
}
