#pragma once
// Rebuilding the lost data symbols of one group from its surviving data
// and recovery symbols.
//
// The group's symbols are the values, at the points omega(0..m+K_q-1), of
// one polynomial P of degree < n - m (n = 2^group_transform_log), which is
// 0 at omega(m+K_q..n-1); the rows R_q..m-1 are never sent. With E the
// unknown points (lost, never sent, and the spare rows used as checks, so
// that |E| = m), Q = P e has degree < n, e(x) = prod over E of
// (x - omega(j)), and Q's values are known everywhere (0 on E). One inverse
// transform gives Q, and at each point of E,
// P = (Q + Q')(omega(j)) / e'(omega(j)).
//
// When fewer than R_q symbols are lost, the surplus surviving recovery rows
// are rebuilt as well and compared with the ones read: any difference means
// that some surviving symbol is not what was sent, and the rebuild is
// refused. Up to R_q minus the lost count wrong survivors are detected so.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "erasure/recovery_layout.h"

// Reads the surviving symbols of the group (RECOVERY_SYMBOL_BYTES bytes to
// symbol). Each returns false if the symbol cannot be had. When data_at is
// set, data symbols are taken in place through it instead of read_data
// (null if the symbol cannot be had; read_data may then be null): it
// spares a copy of every survivor.
struct GroupSymbolSource {
    bool (*read_data)(void *context, int32_t index, uint8_t *symbol);
    bool (*read_recovery)(void *context, int32_t row, uint8_t *symbol);
    void *context;
    const uint8_t *(*data_at)(void *context, int32_t index) = nullptr;
    // Where set, the data symbols first..first+count-1 lying one after the
    // other, RECOVERY_SYMBOL_BYTES apart (null where they do not: data_at
    // or read_data then). Like data_at's, the pointer holds until the next
    // call of data_at, data_run or read_data.
    const uint8_t *(*data_run)(void *context, int32_t first, int32_t count) = nullptr;
};

// Buffers kept from one rebuild to the next (at most 2.4 MiB).
struct RebuildWorkspace {
    // The work symbols, left uninitialised: every one is written before it is read.
    std::unique_ptr<uint8_t[]> symbols;
    size_t symbols_size = 0;
    std::vector<uint8_t> erased;
    std::vector<uint32_t> scratch;
    std::vector<uint32_t> wanted;
    std::vector<uint16_t> logs;
};

enum class RebuildResult {
    rebuilt,         // every lost data symbol is in the output
    too_many_lost,   // more than R_q symbols lost
    bad_request,     // layout, group or lost lists invalid
    unreadable,      // a surviving symbol could not be read
    inconsistent,    // the survivors do not belong to one code word
};

// lost_data: strictly ascending data indices (0..K_q-1) of the lost data
// symbols; lost_recovery: strictly ascending rows (0..R_q-1) of the lost
// recovery symbols. On rebuilt, rebuilt[] holds lost_data_count symbols of
// RECOVERY_SYMBOL_BYTES bytes, in the order of lost_data; otherwise it is
// untouched. Nothing is read, and nothing checked, when no data symbol is
// lost. Builds the field tables on first use.
RebuildResult rebuild_group(const RecoveryLayout &layout, int32_t group,
                            const int32_t *lost_data, int32_t lost_data_count,
                            const int32_t *lost_recovery, int32_t lost_recovery_count,
                            const GroupSymbolSource &source, RebuildWorkspace *workspace,
                            uint8_t *rebuilt);
