// The transforms, written once over a few block operations. Included inside
// a namespace by each implementation file, after it has defined
//   KERNEL_ATTRIBUTES  attributes for every function (e.g. a target)
//   xor_run(dst, src, count)        dst ^= src
//   mul_run(data, count, f)         data = c*data
//   fft_run(a, b, count, f)         a ^= c*b, then b ^= a
//   ifft_run(a, b, count, f)        b ^= a, then a ^= c*b
//   fft4_run(a, b, c, d, count, f_ab, f_cd, f_ac)
//       two forward layers: fft(a, c) and fft(b, d) with f_ac, then
//       fft(a, b) with f_ab and fft(c, d) with f_cd
//   ifft4_run(a, b, c, d, count, f_ab, f_cd, f_ac)
//       the inverse: ifft(a, b), ifft(c, d), then ifft(a, c), ifft(b, d)
//   load_mul(symbol, work, f)       work = c * (the 62-byte symbol)
//   walsh_run(a, b, count)          a, b = a + b, a - b modulo 65535
//   WALSH_LANES                     walsh_run needs count a multiple of it
//   walsh_low_layers(data, n)       the layers of width < WALSH_LANES
//                                   (n a multiple of WALSH_LANES)
// where f is the FactorBytes of a constant c (c may be 0 in the radix-4
// operations) and count a number of work symbols (of values for
// walsh_run). It defines `ops`, the KernelOps of the implementation.
//
// The transforms follow from s_j being additive with s_j(omega(t)) = 0 for
// t < 2^j and s_j(omega(2^j)) = 1: a polynomial D = D0 + s_j D1 (D0, D1 of
// degree < 2^j) is, on the 2^(j+1) points omega(T + t), T a multiple of
// 2^(j+1), D0 + c D1 on the first half and D0 + (c + 1) D1 on the second,
// with c = s_j(omega(T)) = omega(T >> j). One butterfly a ^= c*b, b ^= a
// turns the coefficients (D0, D1) into those two halves; the inverse
// undoes it. Two layers are done in one pass where possible, to halve the
// traffic through memory.

#ifndef KERNEL_ATTRIBUTES
#error "define KERNEL_ATTRIBUTES before including transform_template.h"
#endif

// Blocks up to this size are done layer by layer; larger ones recursively,
// so that each level above works on data already in cache.
constexpr int ITERATIVE_LOG = 7;

KERNEL_ATTRIBUTES inline uint8_t *symbol_at(uint8_t *data, uint32_t index) {
    return data + static_cast<size_t>(index) * WORK_SYMBOL_BYTES;
}

// The twiddle of layer j (width 2^j) for the block at position `block`
// of a transform whose position p is the point omega(shift + p).
KERNEL_ATTRIBUTES inline uint16_t skew_of(uint32_t shift, uint32_t block, int j) {
    return point_of((shift + block) >> j);
}

// Layer j on the block of 2^(j+1) symbols at `block`.
KERNEL_ATTRIBUTES inline void inverse_layer(uint8_t *data, int j, uint32_t shift, uint32_t block) {
    const uint32_t width = 1u << j;
    const uint16_t skew = skew_of(shift, block, j);
    uint8_t *a = symbol_at(data, block);
    uint8_t *b = symbol_at(data, block + width);
    if (skew == 0)
        xor_run(b, a, width);
    else
        ifft_run(a, b, width, factor_bytes(skew));
}

KERNEL_ATTRIBUTES inline void forward_layer(uint8_t *data, int j, uint32_t shift, uint32_t block) {
    const uint32_t width = 1u << j;
    const uint16_t skew = skew_of(shift, block, j);
    uint8_t *a = symbol_at(data, block);
    uint8_t *b = symbol_at(data, block + width);
    if (skew == 0)
        xor_run(b, a, width);
    else
        fft_run(a, b, width, factor_bytes(skew));
}

// Layers j and j + 1 on the block of 2^(j+2) symbols at `block`.
KERNEL_ATTRIBUTES inline void inverse_two_layers(uint8_t *data, int j, uint32_t shift, uint32_t block) {
    const uint32_t width = 1u << j;
    uint8_t *a = symbol_at(data, block);
    ifft4_run(a, symbol_at(data, block + width), symbol_at(data, block + 2 * width),
              symbol_at(data, block + 3 * width), width, factor_bytes(skew_of(shift, block, j)),
              factor_bytes(skew_of(shift, block + 2 * width, j)), factor_bytes(skew_of(shift, block, j + 1)));
}

KERNEL_ATTRIBUTES inline void forward_two_layers(uint8_t *data, int j, uint32_t shift, uint32_t block) {
    const uint32_t width = 1u << j;
    uint8_t *a = symbol_at(data, block);
    fft4_run(a, symbol_at(data, block + width), symbol_at(data, block + 2 * width),
             symbol_at(data, block + 3 * width), width, factor_bytes(skew_of(shift, block, j)),
             factor_bytes(skew_of(shift, block + 2 * width, j)), factor_bytes(skew_of(shift, block, j + 1)));
}

// base: position of data[0] within the whole transform, for `inputs`,
// which (when set) fills each block of at most 2^ITERATIVE_LOG symbols
// just before it is transformed, so that the values meet the first layers
// in cache; blocks entirely beyond input_count are zeroed instead.
KERNEL_ATTRIBUTES void inverse_block(uint8_t *data, int log_size, uint32_t shift, uint32_t base,
                                     uint32_t input_count, const InverseInputs *inputs) {
    const uint32_t size = 1u << log_size;
    if (input_count == 0) {
        if (inputs) memset(data, 0, static_cast<size_t>(size) * WORK_SYMBOL_BYTES);
        return;
    }
    if (log_size <= ITERATIVE_LOG) {
        if (inputs) inputs->fill(inputs->context, base, size, data);
        // A block entirely at or beyond input_count holds zeros and stays so.
        int j = 0;
        for (; j + 1 < log_size; j += 2)
            for (uint32_t block = 0; block < size && block < input_count; block += 4u << j)
                inverse_two_layers(data, j, shift, block);
        if (j < log_size) inverse_layer(data, j, shift, 0);
        return;
    }
    const uint32_t quarter = size >> 2;
    for (uint32_t q = 0; q < 4; q++) {
        const uint32_t begin = q * quarter;
        const uint32_t count = input_count <= begin ? 0 : input_count - begin;
        inverse_block(symbol_at(data, begin), log_size - 2, shift + begin, base + begin,
                      count < quarter ? count : quarter, inputs);
    }
    inverse_two_layers(data, log_size - 2, shift, 0);
}

KERNEL_ATTRIBUTES inline bool any_wanted(const WantedOutputs &wanted, uint32_t begin, uint32_t size) {
    if (wanted.needed_prefix) return wanted.needed_prefix[begin + size] != wanted.needed_prefix[begin];
    return begin < wanted.output_count;
}

// base: position of data[0] within the whole transform, for `wanted`.
KERNEL_ATTRIBUTES void forward_block(uint8_t *data, int log_size, uint32_t shift, uint32_t base,
                                     const WantedOutputs &wanted) {
    const uint32_t size = 1u << log_size;
    if (log_size == 0 || !any_wanted(wanted, base, size)) return;
    if (log_size <= ITERATIVE_LOG) {
        int j = log_size - 1;
        for (; j >= 1; j -= 2)
            for (uint32_t block = 0; block < size; block += 4u << (j - 1))
                if (any_wanted(wanted, base + block, 4u << (j - 1)))
                    forward_two_layers(data, j - 1, shift, block);
        if (j == 0)
            for (uint32_t block = 0; block < size; block += 2)
                if (any_wanted(wanted, base + block, 2)) forward_layer(data, 0, shift, block);
        return;
    }
    const uint32_t quarter = size >> 2;
    forward_two_layers(data, log_size - 2, shift, 0);
    for (uint32_t q = 0; q < 4; q++)
        forward_block(symbol_at(data, q * quarter), log_size - 2, shift + q * quarter, base + q * quarter,
                      wanted);
}

KERNEL_ATTRIBUTES void inverse_transform(uint8_t *data, int log_size, uint32_t shift, uint32_t input_count) {
    if (log_size > 0) inverse_block(data, log_size, shift, 0, input_count, nullptr);
}

KERNEL_ATTRIBUTES void inverse_transform_from(uint8_t *data, int log_size, uint32_t shift, uint32_t input_count,
                                              const InverseInputs &inputs) {
    inverse_block(data, log_size, shift, 0, input_count, &inputs);
}

KERNEL_ATTRIBUTES void forward_transform(uint8_t *data, int log_size, uint32_t shift,
                                         const WantedOutputs &wanted) {
    forward_block(data, log_size, shift, 0, wanted);
}

// s_j has derivative 1 (its only term of odd degree is x), so
// X_i' = sum over set bits j of i of X_(i - 2^j). On the halves (L, R) of
// a block of 2^k coefficients, A_k = identity + derivative is
// (A_(k-1) L + R, A_(k-1) R).
KERNEL_ATTRIBUTES void add_derivative(uint8_t *data, int log_size) {
    if (log_size == 0) return;
    const uint32_t size = 1u << log_size;
    if (log_size <= ITERATIVE_LOG) {
        // The same recursion unrolled: at i (in increasing order) the
        // coefficients i..i+w-1, w the lowest set bit of i, are still the
        // original ones and go into i-w..i-1.
        for (uint32_t i = 1; i < size; i++) {
            const uint32_t width = i & (0u - i);
            xor_run(symbol_at(data, i - width), symbol_at(data, i), width);
        }
        return;
    }
    if (log_size < ITERATIVE_LOG + 2) {
        const uint32_t half = size >> 1;
        add_derivative(data, log_size - 1);
        xor_run(data, symbol_at(data, half), half);
        add_derivative(symbol_at(data, half), log_size - 1);
        return;
    }
    // Two levels at once, on the quarters (a, b, c, d): A(a), a += b + c,
    // A(b), b += d, A(c), c += d, A(d), each sum of the quarters as they
    // came (A of the level below). The two sums into a are taken a few
    // symbols at a time, so that a passes through the cache once.
    const uint32_t quarter = size >> 2;
    uint8_t *a = data, *b = symbol_at(data, quarter), *c = symbol_at(data, 2 * quarter),
            *d = symbol_at(data, 3 * quarter);
    add_derivative(a, log_size - 2);
    constexpr uint32_t STEP = 32;
    for (uint32_t i = 0; i < quarter; i += STEP) {
        xor_run(symbol_at(a, i), symbol_at(b, i), STEP);
        xor_run(symbol_at(a, i), symbol_at(c, i), STEP);
    }
    add_derivative(b, log_size - 2);
    xor_run(b, d, quarter);
    add_derivative(c, log_size - 2);
    xor_run(c, d, quarter);
    add_derivative(d, log_size - 2);
}

KERNEL_ATTRIBUTES void xor_symbols(uint8_t *dst, const uint8_t *src, uint32_t count) {
    xor_run(dst, src, count);
}

KERNEL_ATTRIBUTES void multiply_symbols(uint8_t *data, uint32_t count, uint16_t factor) {
    if (factor == 0) {
        memset(data, 0, static_cast<size_t>(count) * WORK_SYMBOL_BYTES);
        return;
    }
    if (factor == 1) return;
    mul_run(data, count, factor_bytes(factor));
}

KERNEL_ATTRIBUTES void load_scaled_symbol(const uint8_t *symbol, uint16_t factor, uint8_t *work) {
    if (factor == 0)
        memset(work, 0, WORK_SYMBOL_BYTES);
    else
        load_mul(symbol, work, factor_bytes(factor));
}

KERNEL_ATTRIBUTES void load_scaled_symbols(const uint8_t *const *symbols, const uint16_t *factors, uint32_t count,
                                           uint8_t *work) {
    for (uint32_t i = 0; i < count; i++, work += WORK_SYMBOL_BYTES) {
        if (symbols[i] && factors[i] != 0)
            load_mul(symbols[i], work, factor_bytes(factors[i]));
        else
            memset(work, 0, WORK_SYMBOL_BYTES);
    }
}

KERNEL_ATTRIBUTES void walsh_transform(uint32_t *data, int log_size) {
    const uint32_t n = 1u << log_size;
    uint32_t width = 1;
    if (n < WALSH_LANES) {
        walsh_layers_scalar(data, n, n);
        return;
    }
    walsh_low_layers(data, n);
    for (width = WALSH_LANES; width < n; width <<= 1)
        for (uint32_t block = 0; block < n; block += 2 * width)
            walsh_run(data + block, data + block + width, width);
}

constexpr KernelOps ops = {inverse_transform,  forward_transform,   add_derivative,
                           xor_symbols,        multiply_symbols,    load_scaled_symbol,
                           walsh_transform,    inverse_transform_from, load_scaled_symbols};
