// The recovery code on a small random group: with at most R lost symbols
// the lost data must come back exactly; with more the rebuild must be
// refused; with fewer lost and up to R - lost wrong survivors it must be
// refused as inconsistent. Never may other bytes come out.
//
// Input: byte 0 the data count N - 1 (modulo 96), byte 1 the recovery
// count R - 1 (modulo N), byte 2 the implementation (modulo 3), byte 3 the
// number of lost symbols L (modulo N + R + 1), byte 4 the number of wrong
// survivors, then L bytes choosing lost positions among data and rows
// (data first; repeats pick the next free one), then the data bytes,
// repeated as needed to fill the symbols.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "erasure/field.h"
#include "erasure/kernels.h"
#include "erasure/rebuild_group.h"
#include "erasure/recovery_encoder.h"
#include "erasure/recovery_layout.h"

namespace {

bool tables_built = [] {
    init_erasure_tables();
    return true;
}();

struct Group {
    std::vector<uint8_t> data, rows;  // symbols back to back
    std::vector<uint8_t> lost;        // per position (data, then rows)
    std::vector<uint8_t> wrong;       // per position: read with a flipped bit
    int32_t data_count;

    static bool read(Group &g, size_t position, const std::vector<uint8_t> &from, size_t index, uint8_t *out) {
        if (g.lost[position]) abort();  // a lost symbol is never asked for
        memcpy(out, from.data() + index * RECOVERY_SYMBOL_BYTES, RECOVERY_SYMBOL_BYTES);
        if (g.wrong[position]) out[position % RECOVERY_SYMBOL_BYTES] ^= 0x80;
        return true;
    }
    static bool read_data(void *context, int32_t index, uint8_t *out) {
        Group &g = *static_cast<Group *>(context);
        return read(g, static_cast<size_t>(index), g.data, static_cast<size_t>(index), out);
    }
    static bool read_recovery(void *context, int32_t row, uint8_t *out) {
        Group &g = *static_cast<Group *>(context);
        return read(g, static_cast<size_t>(g.data_count + row), g.rows, static_cast<size_t>(row), out);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (!tables_built || size < 5) return 0;
    const int32_t n = 1 + input[0] % 96;
    const int32_t r = 1 + input[1] % n;
    const ErasureKernel kernels[] = {ErasureKernel::scalar, ErasureKernel::ssse3, ErasureKernel::avx2};
    if (!select_erasure_kernel(kernels[input[2] % 3])) select_erasure_kernel(ErasureKernel::scalar);
    const int32_t total = n + r;
    const int32_t lost_count = input[3] % (total + 1);
    int32_t wrong_count = input[4];
    input += 5;
    size -= 5;

    RecoveryLayout layout;
    if (!make_recovery_layout(n, r, &layout) || layout.group_count != 1) abort();
    Group g;
    g.data_count = n;
    g.lost.assign(static_cast<size_t>(total), 0);
    g.wrong.assign(static_cast<size_t>(total), 0);
    for (int32_t i = 0; i < lost_count; i++) {
        int32_t p = (i < static_cast<int32_t>(size) ? input[i] : i) % total;
        while (g.lost[static_cast<size_t>(p)]) p = (p + 1) % total;
        g.lost[static_cast<size_t>(p)] = 1;
    }
    const size_t used = static_cast<size_t>(lost_count) < size ? static_cast<size_t>(lost_count) : size;
    input += used;
    size -= used;

    g.data.resize(static_cast<size_t>(n) * RECOVERY_SYMBOL_BYTES);
    for (size_t i = 0; i < g.data.size(); i++) g.data[i] = size ? input[i % size] : static_cast<uint8_t>(i);
    RecoveryEncoder encoder;
    if (!begin_recovery_encoder(&encoder, layout)) abort();
    for (int32_t i = 0; i < n; i++) feed_data_symbol(&encoder, g.data.data() + static_cast<size_t>(i) * RECOVERY_SYMBOL_BYTES);
    if (!finish_recovery_encoder(&encoder)) abort();
    g.rows.resize(static_cast<size_t>(r) * RECOVERY_SYMBOL_BYTES);
    for (int32_t j = 0; j < r; j++)
        if (!recovery_symbol(encoder, j, g.rows.data() + static_cast<size_t>(j) * RECOVERY_SYMBOL_BYTES)) abort();
    end_recovery_encoder(&encoder);

    std::vector<int32_t> lost_data, lost_rows;
    for (int32_t p = 0; p < total; p++)
        if (g.lost[static_cast<size_t>(p)]) (p < n ? lost_data : lost_rows).push_back(p < n ? p : p - n);
    // Wrong survivors, spread over the positions; only as many as can be caught.
    if (lost_count >= r || lost_data.empty()) wrong_count = 0;
    if (wrong_count > r - lost_count) wrong_count = r - lost_count;
    for (int32_t i = 0, p = (5 * lost_count) % total; i < wrong_count; p = (p + 1) % total) {
        if (g.lost[static_cast<size_t>(p)] || g.wrong[static_cast<size_t>(p)]) continue;
        g.wrong[static_cast<size_t>(p)] = 1;
        i++;
    }

    const uint8_t FILLER = 0x5C;
    std::vector<uint8_t> out((lost_data.size() + 1) * RECOVERY_SYMBOL_BYTES, FILLER);
    RebuildWorkspace workspace;
    const RebuildResult result =
        rebuild_group(layout, 0, lost_data.data(), static_cast<int32_t>(lost_data.size()), lost_rows.data(),
                      static_cast<int32_t>(lost_rows.size()),
                      GroupSymbolSource{Group::read_data, Group::read_recovery, &g}, &workspace, out.data());
    bool untouched = true;
    for (uint8_t b : out) untouched = untouched && b == FILLER;
    if (lost_count > r) {
        if (result != RebuildResult::too_many_lost || !untouched) abort();
    } else if (wrong_count > 0) {
        if (result != RebuildResult::inconsistent || !untouched) abort();
    } else {
        if (result != RebuildResult::rebuilt) abort();
        for (size_t i = 0; i < lost_data.size(); i++)
            if (memcmp(out.data() + i * RECOVERY_SYMBOL_BYTES,
                       g.data.data() + static_cast<size_t>(lost_data[i]) * RECOVERY_SYMBOL_BYTES,
                       RECOVERY_SYMBOL_BYTES) != 0)
                abort();
        for (size_t i = lost_data.size() * RECOVERY_SYMBOL_BYTES; i < out.size(); i++)
            if (out[i] != FILLER) abort();
    }
    return 0;
}
