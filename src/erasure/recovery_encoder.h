#pragma once
// Computing a file's recovery symbols while its data symbols stream past.
//
// For each group the data symbols are taken m at a time (chunk c holds the
// values at omega((c + 1) m + t), t < m, the last chunk padded with zeros);
// each chunk is turned into the coefficients of its interpolating
// polynomial of degree < m, the chunks' coefficients are added up, and the
// sum is evaluated at omega(0..R_q - 1): those values are the group's
// recovery rows. Memory: m work symbols per group, twice that when a group
// has more than one chunk (at most 8 MiB for any layout).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "erasure/recovery_layout.h"

// Points into its own storage: not to be copied.
struct RecoveryEncoder {
    RecoveryLayout layout;
    int32_t fed;      // data symbols fed so far
    bool finished;
    std::vector<uint8_t> storage;
    uint8_t *sums;    // per group m work symbols: coefficient sums, then recovery rows
    uint8_t *chunks;  // per group m work symbols for chunks after the first; null if none
};

// Bytes of storage an encoder for the layout holds.
size_t recovery_encoder_storage_bytes(const RecoveryLayout &layout);

// Prepares *encoder for the layout (building the field tables on first
// use). Returns false for an invalid layout.
bool begin_recovery_encoder(RecoveryEncoder *encoder, const RecoveryLayout &layout);

// Takes the next data symbol (RECOVERY_SYMBOL_BYTES bytes) in file order.
// Returns false, taking nothing, once N symbols have been fed.
bool feed_data_symbol(RecoveryEncoder *encoder, const uint8_t *symbol);

// Computes the recovery symbols. Returns false unless exactly N data
// symbols were fed (then nothing is computed); calling it again is harmless.
bool finish_recovery_encoder(RecoveryEncoder *encoder);

// Copies recovery symbol j (0..R-1, file order) to out. Returns false
// before finish_recovery_encoder succeeded or for j out of range.
bool recovery_symbol(const RecoveryEncoder &encoder, int32_t recovery_index, uint8_t *out);

// Releases the storage.
void end_recovery_encoder(RecoveryEncoder *encoder);
