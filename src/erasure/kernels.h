#pragma once
// Transforms and block operations on work symbols, with one implementation
// per instruction set, chosen at run time.
//
// A work symbol is WORK_SYMBOL_BYTES bytes holding 32 field elements:
// element e has its low byte (a0 of a1 z + a0) at byte e and its high byte
// at byte 32 + e. Element 31 carries no data and stays 0.

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int WORK_SYMBOL_BYTES = 64;
constexpr int WORK_HALF_BYTES = 32;
constexpr int SYMBOL_BYTES = 62;  // a symbol as received or sent (see the end)

enum class ErasureKernel { scalar, ssse3, avx2 };

// Whether this processor (and build) can run the implementation.
bool erasure_kernel_available(ErasureKernel kernel);

// Makes the implementation the one used from now on, process-wide; false
// (and no change) if it is not available. Without a call, the fastest
// available one is used. Every implementation gives identical results.
bool select_erasure_kernel(ErasureKernel kernel);

ErasureKernel selected_erasure_kernel();

// Which outputs of a forward transform are wanted: with needed_prefix,
// position p is wanted when needed_prefix[p + 1] > needed_prefix[p]
// (a running count over the transform's 2^log_size positions); without,
// positions below output_count are wanted.
struct WantedOutputs {
    const uint32_t *needed_prefix;
    uint32_t output_count;
};

// Where an inverse transform's values come from: fill writes the work
// symbols of positions begin..begin+count-1 (those at or beyond the
// transform's input_count as 0), asked for each block just before the
// block's first layers.
struct InverseInputs {
    void (*fill)(void *context, uint32_t begin, uint32_t count, uint8_t *work);
    void *context;
};

struct KernelOps {
    // In-place inverse transform of 2^log_size symbols: on input the values
    // at the points omega(shift + t), t < 2^log_size, of which those at
    // t >= input_count must be 0; on output the coefficients of the unique
    // polynomial of degree < 2^log_size in the basis X_i = product of
    // s_j over the set bits j of i. shift is a multiple of 2^log_size.
    void (*inverse_transform)(uint8_t *data, int log_size, uint32_t shift, uint32_t input_count);
    // The forward transform (coefficients to values at omega(shift + t));
    // outputs not wanted are left with unspecified contents.
    void (*forward_transform)(uint8_t *data, int log_size, uint32_t shift,
                              const WantedOutputs &wanted);
    // Replaces the coefficients of a polynomial Q of degree < 2^log_size by
    // those of Q + Q' (Q' its formal derivative).
    void (*add_derivative)(uint8_t *data, int log_size);
    // dst ^= src over count symbols.
    void (*xor_symbols)(uint8_t *dst, const uint8_t *src, uint32_t count);
    // Multiplies each element of count symbols by factor.
    void (*multiply_symbols)(uint8_t *data, uint32_t count, uint16_t factor);
    // Converts a symbol of SYMBOL_BYTES bytes (see below) into a work
    // symbol with each element multiplied by factor.
    void (*load_scaled_symbol)(const uint8_t *symbol, uint16_t factor, uint8_t *work);
    // Walsh-Hadamard transform modulo 65535 of 2^log_size values, each
    // 0..65535 on input and output (65535 stands for 0).
    void (*walsh_transform)(uint32_t *data, int log_size);
    // inverse_transform with the values filled by inputs as the transform
    // reaches them (data's prior contents are not read).
    void (*inverse_transform_from)(uint8_t *data, int log_size, uint32_t shift, uint32_t input_count,
                                   const InverseInputs &inputs);
    // load_scaled_symbol over count symbols with their own factors; a null
    // symbol gives a zero work symbol.
    void (*load_scaled_symbols)(const uint8_t *const *symbols, const uint16_t *factors, uint32_t count,
                                uint8_t *work);
};

const KernelOps &kernel_ops();

// The implementation tables (null where the build has none).
extern const KernelOps scalar_kernel_ops;
extern const KernelOps *const ssse3_kernel_ops;
extern const KernelOps *const avx2_kernel_ops;

// The layers of width below `below` of the Walsh-Hadamard transform modulo
// 65535 of n values (each 0..65535; sums stay below 2^17, so one fold
// brings them back).
inline void walsh_layers_scalar(uint32_t *data, uint32_t n, uint32_t below) {
    for (uint32_t width = 1; width < n && width < below; width <<= 1)
        for (uint32_t block = 0; block < n; block += 2 * width)
            for (uint32_t i = block; i < block + width; i++) {
                const uint32_t x = data[i], y = data[i + width];
                const uint32_t sum = x + y, difference = x + (y ^ 0xFFFF);
                data[i] = (sum & 0xFFFF) + (sum >> 16);
                data[i + width] = (difference & 0xFFFF) + (difference >> 16);
            }
}

// A 62-byte symbol holds 31 elements: element e has its low byte at byte e
// and its high byte at byte 31 + e. These convert it to and from a work
// symbol.
constexpr int SYMBOL_ELEMENTS = 31;

inline void load_work_symbol(const uint8_t *symbol, uint8_t *work) {
    memcpy(work, symbol, SYMBOL_ELEMENTS);
    work[SYMBOL_ELEMENTS] = 0;
    memcpy(work + WORK_HALF_BYTES, symbol + SYMBOL_ELEMENTS, SYMBOL_ELEMENTS);
    work[WORK_HALF_BYTES + SYMBOL_ELEMENTS] = 0;
}

inline void store_work_symbol(const uint8_t *work, uint8_t *symbol) {
    memcpy(symbol, work, SYMBOL_ELEMENTS);
    memcpy(symbol + SYMBOL_ELEMENTS, work + WORK_HALF_BYTES, SYMBOL_ELEMENTS);
}
