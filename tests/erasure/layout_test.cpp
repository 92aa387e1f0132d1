/*
 * Checks how data and recovery symbols are divided into groups small enough for the field
 * transforms. The tests cover the choice of group count and chunk size, the refusal of bad counts,
 * and the mapping between a symbol's overall number and its place in a group. Expected sizes come
 * from a fixed table or are worked out again here by brute force. The last tests check that
 * neighbouring lines spread over the groups and that encoder storage stays bounded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "erasure/recovery_encoder.h"
#include "erasure/recovery_layout.h"

namespace {

// Rounds up for a >= 0 and b > 0, provided a + b - 1 fits in int32_t: 17 over 8 gives 3.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

TEST(RecoveryLayout, KnownLayouts) {
    struct Case {
        int32_t n, r, groups, chunk_log;
    };
    // A group's data plus its recovery chunk, a power of two, must fit the point limit. 32767 + 1
    // fits one group and 32768 + 1 needs two. For 130560 and 6528, four groups would need 32640 +
    // 2048 points, so there are five; each has at most 1306 recovery symbols, rounded up to 2^11.
    const Case cases[] = {
        {1, 1, 1, 0},          {2, 2, 1, 1},          {17, 5, 1, 3},
        {32767, 1, 1, 0},      {32768, 1, 2, 0},      {32768, 1638, 2, 10},
        {32768, 32768, 2, 14}, {32769, 32768, 3, 14}, {130560, 1, 4, 0},
        {130560, 2611, 5, 10}, {130560, 6528, 5, 11}, {130560, 130560, 8, 14},
    };
    for (const Case &c : cases) {
        RecoveryLayout layout;
        ASSERT_TRUE(make_recovery_layout(c.n, c.r, &layout)) << c.n << " " << c.r;
        EXPECT_EQ(layout.data_count, c.n);
        EXPECT_EQ(layout.recovery_count, c.r);
        EXPECT_EQ(layout.group_count, c.groups) << c.n << " " << c.r;
        EXPECT_EQ(layout.chunk_log, c.chunk_log) << c.n << " " << c.r;
    }
}

TEST(RecoveryLayout, RefusesCountsOutOfRange) {
    const int32_t cases[][2] = {{0, 1}, {-1, 1}, {130561, 1}, {1, 0}, {5, 6}, {5, -1}, {INT32_MAX, 1}, {130560, 130561}};
    for (const auto &c : cases) {
        // The sevens show whether a refused call has written to the group count.
        RecoveryLayout layout{7, 7, 7, 7};
        EXPECT_FALSE(make_recovery_layout(c[0], c[1], &layout)) << c[0] << " " << c[1];
        EXPECT_EQ(layout.group_count, 7);
    }
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(130560, 6528, &layout));
    EXPECT_TRUE(valid_recovery_layout(layout));
    // These counts belong with 5 groups and a chunk log of 11, as in the table above, so none of
    // these layouts matches.
    for (RecoveryLayout bad : {RecoveryLayout{130560, 6528, 2, 12}, RecoveryLayout{130560, 6528, 3, 11},
                               RecoveryLayout{130560, 6528, 0, 12}, RecoveryLayout{0, 6528, 3, 12}})
        EXPECT_FALSE(valid_recovery_layout(bad));
}

TEST(RecoveryLayout, GroupCountIsTheSmallestThatFitsTheField) {
    std::mt19937 rng(21);
    // The last pair is a tight fit: six groups hold 16384 data and up to 8193 recovery symbols,
    // and the latter round up to 16384, filling 32768 points exactly.
    std::vector<std::pair<int32_t, int32_t>> counts = {{130560, 130560}, {130560, 65280}, {98304, 49153}};
    for (int i = 0; i < 3000; i++) {
        const int32_t n = static_cast<int32_t>(rng() % MAX_RECOVERY_DATA_SYMBOLS) + 1;
        counts.push_back({n, static_cast<int32_t>(rng() % n) + 1});
    }
    // The largest group decides, hence both divisions round up.
    auto fits = [](int32_t n, int32_t r, int32_t g) {
        uint32_t m = 1;
        while (m < static_cast<uint32_t>(ceil_div(r, g))) m <<= 1;
        return static_cast<uint32_t>(ceil_div(n, g)) + m <= MAX_GROUP_POINTS;
    };
    for (auto [n, r] : counts) {
        RecoveryLayout layout;
        ASSERT_TRUE(make_recovery_layout(n, r, &layout));
        const int32_t g = layout.group_count;
        ASSERT_TRUE(fits(n, r, g)) << n << " " << r;
        // Testing g - 1 is enough: fewer groups never make the largest group or its chunk smaller,
        // so if g - 1 fails, all smaller counts fail too.
        ASSERT_TRUE(g == 1 || !fits(n, r, g - 1)) << n << " " << r;
        ASSERT_LE(g, 8);
        ASSERT_GE(int32_t{1} << layout.chunk_log, ceil_div(r, g));
        int32_t data = 0, recovery = 0;
        for (int32_t q = 0; q < g; q++) {
            data += group_data_count(layout, q);
            recovery += group_recovery_count(layout, q);
            ASSERT_LE(group_recovery_count(layout, q), int32_t{1} << layout.chunk_log);
            ASSERT_LE(group_transform_log(layout, q), 15);
            // Sizes may only fall from group to group, and by at most one between neighbours.
            if (q > 0) {
                ASSERT_LE(group_data_count(layout, q), group_data_count(layout, q - 1));
                ASSERT_GE(group_data_count(layout, q), group_data_count(layout, q - 1) - 1);
            }
        }
        ASSERT_EQ(data, n);
        ASSERT_EQ(recovery, r);
        // Group numbers just outside either end count as empty.
        EXPECT_EQ(group_data_count(layout, g), 0);
        EXPECT_EQ(group_recovery_count(layout, -1), 0);
    }
}

TEST(RecoveryLayout, PlacesInterleaveAndInvert) {
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(130560, 6528, &layout));
    ASSERT_EQ(layout.group_count, 5);
    std::vector<int32_t> seen(5, 0);
    for (int32_t line = 0; line < layout.data_count; line++) {
        const SymbolPlace place = data_place(layout, line);
        // Each index must equal the number of earlier lines in that group, so groups fill in line
        // order without gaps or repeats.
        ASSERT_EQ(place.index, seen[place.group]++) << line;
        ASSERT_EQ(data_line_of(layout, place.group, place.index), line);
    }
    for (int32_t q = 0; q < 5; q++) EXPECT_EQ(seen[q], group_data_count(layout, q));
    // Recovery symbols follow the same rule with their own counters.
    std::vector<int32_t> rows(5, 0);
    for (int32_t j = 0; j < layout.recovery_count; j++) {
        const SymbolPlace place = recovery_place(layout, j);
        ASSERT_EQ(place.index, rows[place.group]++) << j;
        ASSERT_EQ(recovery_index_of(layout, place.group, place.index), j);
    }
    for (int32_t q = 0; q < 5; q++) EXPECT_EQ(rows[q], group_recovery_count(layout, q));
}

TEST(RecoveryLayout, RunsOfLinesSpreadEvenlyOverTheGroups) {
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(130560, 130560, &layout));
    ASSERT_EQ(layout.group_count, 8);
    // The last start is near the end: 130047 + 512 stays just within the 130560 lines.
    for (int32_t start : {0, 1, 1000, 130047})
        for (int32_t length : {1, 138, 512}) {
            std::vector<int32_t> per_group(8, 0);
            for (int32_t line = start; line < start + length; line++) per_group[data_place(layout, line).group]++;
            for (int32_t count : per_group) {
                // A run of 138 lines must put 17 or 18 in each group, so a burst of losses is
                // shared evenly.
                EXPECT_GE(count, length / 8);
                EXPECT_LE(count, ceil_div(length, 8));
            }
        }
}

TEST(RecoveryLayout, EncoderStorageStaysWithinEightMiB) {
    for (int32_t n : {130560, 98305, 65536, 32768})
        for (int32_t r = 1; r <= n; r++) {
            RecoveryLayout layout;
            ASSERT_TRUE(make_recovery_layout(n, r, &layout));
            ASSERT_LE(recovery_encoder_storage_bytes(layout), size_t{8} << 20) << n << " " << r;
        }
}

}  // namespace
