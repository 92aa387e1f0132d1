/*
 * Streams data symbols into per-group buffers and turns them into recovery rows.
 * begin_recovery_encoder sizes and zeroes the storage; feed_data_symbol places each symbol and,
 * when a chunk is complete, has close_chunk transform it and add it to the group's sums.
 * finish_recovery_encoder evaluates those sums in place, so the same memory holds coefficients
 * before it and recovery rows after it, and recovery_symbol reads only from then on.
 */
#include "erasure/recovery_encoder.h"

#include <cstring>

#include "erasure/field.h"
#include "erasure/kernels.h"

static_assert(SYMBOL_BYTES == RECOVERY_SYMBOL_BYTES, "one symbol size");

namespace {

constexpr size_t ALIGNMENT = 64;

// Group 0 decides for all groups, which relies on no later group needing a second chunk when group
// 0 does not.
bool needs_chunk_buffers(const RecoveryLayout &layout) {
    return group_data_count(layout, 0) > (int32_t{1} << layout.chunk_log);
}

size_t group_bytes(const RecoveryLayout &layout) {
    return (size_t{1} << layout.chunk_log) * WORK_SYMBOL_BYTES;
}

uint8_t *group_sums(RecoveryEncoder *encoder, int32_t group) {
    return encoder->sums + static_cast<size_t>(group) * group_bytes(encoder->layout);
}

// Turns the chunk that just got its last symbol into coefficients and adds
// them to the group's sums. count: the symbols in it.
void close_chunk(RecoveryEncoder *encoder, int32_t group, int32_t chunk, uint32_t count) {
    const RecoveryLayout &layout = encoder->layout;
    const uint32_t m = 1u << layout.chunk_log;
    uint8_t *sums = group_sums(encoder, group);
    // Chunk 0 is transformed directly in the sums and needs no adding. Later chunks share one
    // buffer per group, so each must be closed before the next one starts.
    uint8_t *target = chunk == 0 ? sums : encoder->chunks + static_cast<size_t>(group) * group_bytes(layout);
    // A short last chunk is padded with zeros (a previous chunk may have
    // left its coefficients there).
    if (count < m && chunk > 0)
        memset(target + static_cast<size_t>(count) * WORK_SYMBOL_BYTES, 0,
               static_cast<size_t>(m - count) * WORK_SYMBOL_BYTES);
    const KernelOps &ops = kernel_ops();
    // The shift skips the first m points, which belong to the recovery rows: with m = 8, chunk 0
    // sits at points 8..15 and chunk 1 at 16..23.
    ops.inverse_transform(target, layout.chunk_log, static_cast<uint32_t>(chunk + 1) * m, count);
    if (chunk > 0) ops.xor_symbols(sums, target, m);
}

}  // namespace

size_t recovery_encoder_storage_bytes(const RecoveryLayout &layout) {
    const size_t sums = static_cast<size_t>(layout.group_count) * group_bytes(layout);
    return needs_chunk_buffers(layout) ? 2 * sums : sums;
}

bool begin_recovery_encoder(RecoveryEncoder *encoder, const RecoveryLayout &layout) {
    if (!valid_recovery_layout(layout)) return false;
    init_erasure_tables();
    encoder->layout = layout;
    encoder->fed = 0;
    encoder->finished = false;
    const size_t bytes = recovery_encoder_storage_bytes(layout);
    // Zero-filled: the sums of a group with a short single chunk rely on it.
    encoder->storage.assign(bytes + ALIGNMENT, 0);
    uint8_t *base = encoder->storage.data();
    base += (ALIGNMENT - reinterpret_cast<uintptr_t>(base) % ALIGNMENT) % ALIGNMENT;
    // sums and chunks point into storage, so the vector must not be resized while the encoder is
    // in use.
    encoder->sums = base;
    const size_t sums = static_cast<size_t>(layout.group_count) * group_bytes(layout);
    encoder->chunks = needs_chunk_buffers(layout) ? base + sums : nullptr;
    return true;
}

bool feed_data_symbol(RecoveryEncoder *encoder, const uint8_t *symbol) {
    const RecoveryLayout &layout = encoder->layout;
    if (encoder->finished || encoder->fed >= layout.data_count) return false;
    const SymbolPlace place = data_place(layout, encoder->fed++);
    const int32_t m = int32_t{1} << layout.chunk_log;
    const int32_t chunk = place.index >> layout.chunk_log;
    // With m = 8, index 13 is chunk 1, offset 5.
    const int32_t offset = place.index & (m - 1);
    uint8_t *target = chunk == 0 ? group_sums(encoder, place.group)
                                 : encoder->chunks + static_cast<size_t>(place.group) * group_bytes(layout);
    load_work_symbol(symbol, target + static_cast<size_t>(offset) * WORK_SYMBOL_BYTES);
    // A chunk closes when full or at the group's last symbol. With m = 8 and 10 data symbols,
    // index 7 closes chunk 0 with count 8 and index 9 closes chunk 1 with count 2.
    if (offset == m - 1 || place.index == group_data_count(layout, place.group) - 1)
        close_chunk(encoder, place.group, chunk, static_cast<uint32_t>(offset + 1));
    return true;
}

bool finish_recovery_encoder(RecoveryEncoder *encoder) {
    // Returning early is required, not just quicker: a second forward transform would treat the
    // finished rows as coefficients and destroy them.
    if (encoder->finished) return true;
    const RecoveryLayout &layout = encoder->layout;
    if (encoder->fed != layout.data_count) return false;
    const KernelOps &ops = kernel_ops();
    for (int32_t group = 0; group < layout.group_count; group++) {
        // With no prefix array, only the first rows up to the group's recovery count are computed;
        // the rest of its m positions are unspecified afterwards.
        const WantedOutputs wanted{nullptr, static_cast<uint32_t>(group_recovery_count(layout, group))};
        ops.forward_transform(group_sums(encoder, group), layout.chunk_log, 0, wanted);
    }
    encoder->finished = true;
    return true;
}

bool recovery_symbol(const RecoveryEncoder &encoder, int32_t recovery_index, uint8_t *out) {
    const RecoveryLayout &layout = encoder.layout;
    if (!encoder.finished || recovery_index < 0 || recovery_index >= layout.recovery_count)
        return false;
    const SymbolPlace place = recovery_place(layout, recovery_index);
    const uint8_t *row = encoder.sums + static_cast<size_t>(place.group) * group_bytes(layout) +
                         static_cast<size_t>(place.index) * WORK_SYMBOL_BYTES;
    store_work_symbol(row, out);
    return true;
}

void end_recovery_encoder(RecoveryEncoder *encoder) {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(encoder->storage);
    encoder->sums = encoder->chunks = nullptr;
    encoder->fed = 0;
    encoder->finished = false;
}
