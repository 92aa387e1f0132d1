#pragma once
// How one file's data symbols and recovery symbols form the groups of the
// recovery code. Everything follows from the data count N and the recovery
// count R alone.
//
// Data symbol g of the file (its g-th data line, from 0) is symbol g / G of
// group g % G; recovery symbol j is row j / G of group j % G. So a run of
// consecutive lost data lines, or of recovery lines, is spread evenly over
// the groups. Group q then holds K_q = ceil((N - q) / G) data symbols and
// R_q = ceil((R - q) / G) recovery symbols (0 when R <= q).
//
// Within a group, recovery row r is the value at point omega(r) and data
// symbol i the value at omega(m + i), m = 2^chunk_log the smallest power of
// two >= ceil(R / G). G is the smallest count with
// ceil(N / G) + m <= 32768 = MAX_GROUP_POINTS (so 1..8 for every N
// allowed): a group's rebuild then works on at most 2^15 points (2 MiB),
// and with 8 groups at most a lost part of 138 lines still costs every
// group 17 or more lines, so that the groups fail or succeed together much
// as one code over the whole file would.
//
// A group whose lost symbols (data and recovery together) number at most
// R_q is rebuilt exactly; any more and rebuilding it is refused.

#include <cstdint>

constexpr int RECOVERY_SYMBOL_BYTES = 62;
constexpr int32_t MAX_RECOVERY_DATA_SYMBOLS = 130560;
constexpr uint32_t MAX_GROUP_POINTS = 32768;

struct RecoveryLayout {
    int32_t data_count;      // N, 1..MAX_RECOVERY_DATA_SYMBOLS
    int32_t recovery_count;  // R, 1..N
    int32_t group_count;     // G
    int32_t chunk_log;       // log2 of m
};

struct SymbolPlace {
    int32_t group;
    int32_t index;  // data index or recovery row within the group
};

// Fills *layout for N data and R recovery symbols. Returns false (layout
// untouched) unless 1 <= N <= MAX_RECOVERY_DATA_SYMBOLS and 1 <= R <= N.
bool make_recovery_layout(int32_t data_count, int32_t recovery_count, RecoveryLayout *layout);

// True if the record is one make_recovery_layout produces.
bool valid_recovery_layout(const RecoveryLayout &layout);

// K_q and R_q of group q (0 for a group out of range).
int32_t group_data_count(const RecoveryLayout &layout, int32_t group);
int32_t group_recovery_count(const RecoveryLayout &layout, int32_t group);

// log2 of the transform that rebuilds group q: the smallest power of two
// >= m + K_q.
int group_transform_log(const RecoveryLayout &layout, int32_t group);

inline SymbolPlace data_place(const RecoveryLayout &layout, int32_t line) {
    return SymbolPlace{line % layout.group_count, line / layout.group_count};
}
inline SymbolPlace recovery_place(const RecoveryLayout &layout, int32_t recovery_index) {
    return SymbolPlace{recovery_index % layout.group_count, recovery_index / layout.group_count};
}
inline int32_t data_line_of(const RecoveryLayout &layout, int32_t group, int32_t index) {
    return index * layout.group_count + group;
}
inline int32_t recovery_index_of(const RecoveryLayout &layout, int32_t group, int32_t row) {
    return row * layout.group_count + group;
}
