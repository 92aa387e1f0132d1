/*
 * Splits the symbols of a file into as few groups as the point limit allows, working from the two
 * counts alone. The validity check repeats that search instead of testing each field, and the
 * per-group functions read the stored result.
 */
#include "erasure/recovery_layout.h"

namespace {

// Rounds up, so 5 gives 3 and 8 also gives 3, while 0 and 1 give 0.
int ceil_log2(uint32_t x) {
    int k = 0;
    while ((1u << k) < x) k++;
    return k;
}

int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

bool make_recovery_layout(int32_t data_count, int32_t recovery_count, RecoveryLayout *layout) {
    if (data_count < 1 || data_count > MAX_RECOVERY_DATA_SYMBOLS) return false;
    if (recovery_count < 1 || recovery_count > data_count) return false;
    for (int32_t groups = 1;; groups++) {
        // For 40000 data and 1000 recovery symbols, one group needs 40000 + 1024 points, which is
        // too many; two need 20000 + 512, so groups is 2 and chunk_log 9.
        const int chunk_log = ceil_log2(static_cast<uint32_t>(ceil_div(recovery_count, groups)));
        const uint32_t points = static_cast<uint32_t>(ceil_div(data_count, groups)) + (1u << chunk_log);
        // Ends by groups = 8 at the latest (N / 8 and m are then at most 2^14).
        if (points <= MAX_GROUP_POINTS) {
            *layout = RecoveryLayout{data_count, recovery_count, groups, chunk_log};
            return true;
        }
    }
}

bool valid_recovery_layout(const RecoveryLayout &layout) {
    RecoveryLayout expected;
    return make_recovery_layout(layout.data_count, layout.recovery_count, &expected) &&
           expected.group_count == layout.group_count && expected.chunk_log == layout.chunk_log;
}

int32_t group_data_count(const RecoveryLayout &layout, int32_t group) {
    if (group < 0 || group >= layout.group_count) return 0;
    return ceil_div(layout.data_count - group, layout.group_count);
}

int32_t group_recovery_count(const RecoveryLayout &layout, int32_t group) {
    // There can be fewer recovery symbols than groups, which leaves the later groups without rows.
    if (group < 0 || group >= layout.group_count || layout.recovery_count <= group) return 0;
    return ceil_div(layout.recovery_count - group, layout.group_count);
}

int group_transform_log(const RecoveryLayout &layout, int32_t group) {
    return ceil_log2((1u << layout.chunk_log) + static_cast<uint32_t>(group_data_count(layout, group)));
}
