/*
 * Tests the erasure code that rebuilds lost data symbols from recovery symbols. Random data is
 * encoded and compared with a reference or the scalar kernel; then a Received object plays the
 * file with losses, attempt runs rebuild_group on one of its groups, and rebuilt_exactly compares
 * the result with the data sent. The kernel is chosen through select_erasure_kernel and not passed
 * to the encoder or the rebuild, so a test selects it before calling them. Fixed seeds make the
 * random data and losses the same on each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "erasure/field.h"
#include "erasure/rebuild_group.h"
#include "erasure/recovery_encoder.h"
#include "erasure/recovery_layout.h"
#include "erasure_reference.h"
#include "kernel_choice.h"

namespace {

using Symbol = std::vector<uint8_t>;

// The generator is taken by reference, so a later call continues its sequence and yields different
// data. The C++ standard fixes the output of mt19937, so a seed gives the same symbols on each
// platform.
std::vector<Symbol> random_symbols(int32_t count, std::mt19937 &rng) {
    std::vector<Symbol> symbols(count, Symbol(RECOVERY_SYMBOL_BYTES));
    for (Symbol &s : symbols)
        for (uint8_t &b : s) b = static_cast<uint8_t>(rng());
    return symbols;
}

// The encoder needs its calls in this order: begin, one feed per data symbol in line order,
// finish, then reading recovery symbols, and end last. The result is in file order across the
// groups; group_rows picks out the rows of one group.
std::vector<Symbol> encode(const RecoveryLayout &layout, const std::vector<Symbol> &data) {
    RecoveryEncoder encoder;
    EXPECT_TRUE(begin_recovery_encoder(&encoder, layout));
    for (const Symbol &s : data) EXPECT_TRUE(feed_data_symbol(&encoder, s.data()));
    EXPECT_TRUE(finish_recovery_encoder(&encoder));
    std::vector<Symbol> recovery(layout.recovery_count, Symbol(RECOVERY_SYMBOL_BYTES));
    for (int32_t j = 0; j < layout.recovery_count; j++)
        EXPECT_TRUE(recovery_symbol(encoder, j, recovery[j].data()));
    end_recovery_encoder(&encoder);
    return recovery;
}

// Collects the data of group q in index order, the order in which the same symbols would be fed if
// the group were a file of its own.
std::vector<Symbol> group_data(const RecoveryLayout &layout, const std::vector<Symbol> &data, int32_t q) {
    std::vector<Symbol> out;
    for (int32_t i = 0; i < group_data_count(layout, q); i++) out.push_back(data[data_line_of(layout, q, i)]);
    return out;
}

// The counterpart of group_data for recovery symbols: row r of group q is found at its index in
// the whole file's recovery list.
std::vector<Symbol> group_rows(const RecoveryLayout &layout, const std::vector<Symbol> &recovery, int32_t q) {
    std::vector<Symbol> out;
    for (int32_t r = 0; r < group_recovery_count(layout, q); r++)
        out.push_back(recovery[recovery_index_of(layout, q, r)]);
    return out;
}

// A file's symbols as a receiver holds them; a read of a lost symbol
// fails the test, so the rebuild provably uses survivors only.
struct Received {
    // The layout and both symbol lists are borrowed, so the test must keep them alive while this
    // object is in use.
    const RecoveryLayout *layout;
    int32_t group;
    const std::vector<Symbol> *data;
    const std::vector<Symbol> *recovery;
    // Sets keep the indices ascending and free of repeats, which rebuild_group demands of its
    // lists. Indices count within the group, not within the file.
    std::set<int32_t> lost_data, lost_rows;
    int32_t unreadable_index = -1;     // a data index whose read fails
    int32_t corrupt_data = -1;         // a data index read with one bit flipped
    int32_t corrupt_row = -1;          // likewise a recovery row
    // Adds up over several attempts until a test resets it.
    int reads_of_lost = 0;
    bool in_place = false;             // data symbols through data_at
    Symbol held{};                     // the symbol data_at gives when one is corrupt

    // The context is the Received object itself, as set by source(). A lost symbol is still
    // delivered with its true content, so only the counter reveals that it was read.
    static bool read_data(void *context, int32_t index, uint8_t *symbol) {
        Received &r = *static_cast<Received *>(context);
        if (index == r.unreadable_index) return false;
        if (r.lost_data.count(index)) r.reads_of_lost++;
        memcpy(symbol, (*r.data)[data_line_of(*r.layout, r.group, index)].data(), RECOVERY_SYMBOL_BYTES);
        // The flip is made in the caller's copy, after the memcpy, so the shared original stays
        // right for the later comparison.
        if (index == r.corrupt_data) symbol[40] ^= 0x10;
        return true;
    }
    static bool read_recovery(void *context, int32_t row, uint8_t *symbol) {
        Received &r = *static_cast<Received *>(context);
        if (r.lost_rows.count(row)) r.reads_of_lost++;
        memcpy(symbol, (*r.recovery)[recovery_index_of(*r.layout, r.group, row)].data(), RECOVERY_SYMBOL_BYTES);
        if (row == r.corrupt_row) symbol[3] ^= 0x01;
        return true;
    }
    // The in-place form of read_data: it returns a pointer instead of copying, and a null pointer
    // reports the failed read.
    static const uint8_t *data_at(void *context, int32_t index) {
        Received &r = *static_cast<Received *>(context);
        if (index == r.unreadable_index) return nullptr;
        if (r.lost_data.count(index)) r.reads_of_lost++;
        const Symbol &symbol = (*r.data)[data_line_of(*r.layout, r.group, index)];
        if (index != r.corrupt_data) return symbol.data();
        // The stored symbol must not be changed because other groups and comparisons use it. The
        // altered copy lives in held, so the returned pointer stays valid after the function
        // returns.
        r.held = symbol;
        r.held[40] ^= 0x10;
        return r.held.data();
    }
    // The result holds the address of this object. It must be used while the object is alive and
    // has not moved, so attempt asks for it right at the call.
    GroupSymbolSource source() {
        // With data_at, read_data is not needed.
        if (in_place) return GroupSymbolSource{nullptr, read_recovery, this, data_at};
        return GroupSymbolSource{read_data, read_recovery, this};
    }
};

struct Attempt {
    RebuildResult result;
    std::vector<uint8_t> output;
    // True when the whole output buffer, guard byte included, still holds the filler.
    bool untouched;
};

const uint8_t FILLER = 0xA5;

// Runs one rebuild with the losses of received and records what happened to the output. The
// workspace may come from an earlier attempt of another size; tests reuse one on purpose-sized and
// larger groups alike.
Attempt attempt(Received &received, RebuildWorkspace *workspace) {
    const std::vector<int32_t> data(received.lost_data.begin(), received.lost_data.end());
    const std::vector<int32_t> rows(received.lost_rows.begin(), received.lost_rows.end());
    Attempt a;
    // One byte more than the rebuilt symbols need. It shows a write past the end, and it keeps the
    // buffer non-empty when no data symbol is lost.
    a.output.assign(data.size() * RECOVERY_SYMBOL_BYTES + 1, FILLER);
    a.result = rebuild_group(*received.layout, received.group, data.data(), static_cast<int32_t>(data.size()),
                             rows.data(), static_cast<int32_t>(rows.size()), received.source(), workspace,
                             a.output.data());
    a.untouched = std::all_of(a.output.begin(), a.output.end(), [](uint8_t b) { return b == FILLER; });
    EXPECT_EQ(a.output.back(), FILLER) << "written beyond the rebuilt symbols";
    return a;
}

// The lost data, in ascending order, exactly as sent.
bool rebuilt_exactly(const Attempt &a, const Received &received) {
    // The rebuilt symbols are packed without gaps: with data 3 and 9 lost, symbol 3 is at offset 0
    // and symbol 9 at RECOVERY_SYMBOL_BYTES. If only rows are lost, the loop does not run and the
    // result is true.
    size_t offset = 0;
    for (int32_t index : received.lost_data) {
        const Symbol &original = (*received.data)[data_line_of(*received.layout, received.group, index)];
        if (memcmp(a.output.data() + offset, original.data(), RECOVERY_SYMBOL_BYTES) != 0) return false;
        offset += RECOVERY_SYMBOL_BYTES;
    }
    return true;
}

// Loses `count` distinct symbols of the group, chosen among data and rows.
void lose_random(Received &received, int32_t count, std::mt19937 &rng) {
    const int32_t k = group_data_count(*received.layout, received.group);
    const int32_t r = group_recovery_count(*received.layout, received.group);
    received.lost_data.clear();
    received.lost_rows.clear();
    // A repeated draw leaves the sets unchanged, so the loop goes on until enough distinct symbols
    // are lost. count must not exceed k + r, or the loop would never end.
    while (static_cast<int32_t>(received.lost_data.size() + received.lost_rows.size()) < count) {
        // Numbers below k are data indices, the rest are rows. With k = 5 and r = 3, a draw of 6
        // loses row 1.
        const int32_t p = static_cast<int32_t>(rng() % static_cast<uint32_t>(k + r));
        if (p < k)
            received.lost_data.insert(p);
        else
            received.lost_rows.insert(p - k);
    }
}

// Each test gets a new fixture. The tables are set up before the test body, and guard_ lives from
// before SetUp until after the body, so it spans the kernel selections made there.
class ErasureCode : public ::testing::Test {
protected:
    void SetUp() override { init_erasure_tables(); }
    KernelGuard guard_;
};

// Small files (one group): m below, at and above R; one chunk and several;
// transforms on both sides of the change to recursive work (m = 256).
const int32_t SMALL_FILES[][2] = {{1, 1}, {2, 1}, {2, 2}, {3, 2}, {5, 3}, {7, 7}, {16, 4},
                                  {17, 4}, {40, 5}, {33, 1}, {20, 13}, {64, 8}, {600, 130}};

TEST_F(ErasureCode, EncoderMatchesTheDefinition) {
    std::mt19937 rng(31);
    for (const auto &f : SMALL_FILES) {
        RecoveryLayout layout;
        ASSERT_TRUE(make_recovery_layout(f[0], f[1], &layout));
        // With a single group, row order and file order of the recovery symbols are the same, so
        // the output of encode can be compared directly with the reference for group 0.
        ASSERT_EQ(layout.group_count, 1);
        const std::vector<Symbol> data = random_symbols(f[0], rng);
        const std::vector<Symbol> expected = ref_group_recovery(layout, 0, data);
        for (ErasureKernel kernel : available_kernels()) {
            // A refused selection stops the test, since the encoding below would otherwise not be
            // known to run on the kernel named in the message.
            ASSERT_TRUE(select_erasure_kernel(kernel));
            EXPECT_EQ(encode(layout, data), expected) << kernel_name(kernel) << " " << f[0] << " " << f[1];
        }
    }
}

TEST_F(ErasureCode, OneRecoverySymbolIsTheXorOfTheData) {
    std::mt19937 rng(32);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(7, 1, &layout));
    const std::vector<Symbol> data = random_symbols(7, rng);
    // Built by plain XOR, without field multiplication. It follows that one lost data symbol is
    // the XOR of the recovery symbol and the other six.
    Symbol sum(RECOVERY_SYMBOL_BYTES, 0);
    for (const Symbol &s : data)
        for (int b = 0; b < RECOVERY_SYMBOL_BYTES; b++) sum[b] ^= s[b];
    EXPECT_EQ(encode(layout, data), std::vector<Symbol>{sum});
}

TEST_F(ErasureCode, WorkedExampleOfTwoDataAndTwoRecoverySymbols) {
    // P(x) = a + b x through (v_1, d0) and (v_1 + 1, d1): b = d0 + d1,
    // row 0 = P(0) = d0 + v_1 b, row 1 = P(1) = d1 + v_1 b, per element.
    std::mt19937 rng(33);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(2, 2, &layout));
    const std::vector<Symbol> data = random_symbols(2, rng);
    std::vector<Symbol> expected(2, Symbol(RECOVERY_SYMBOL_BYTES));
    // Covers 31 elements of 16 bits, 62 bytes in all.
    for (int e = 0; e < 31; e++) {
        const uint16_t d0 = ref_element(data[0].data(), e), d1 = ref_element(data[1].data(), e);
        // Addition in the field is XOR, so b is d0 ^ d1, and 0x00D7 stands in the place of v_1.
        // P(v_1) = d0 gives a = d0 + v_1 b, which is P(0). P(1) adds b to that, and d0 + b is d1,
        // which leaves d1 + v_1 b.
        const uint16_t vb = ref_gf16_mul(0x00D7, d0 ^ d1);
        ref_set_element(expected[0].data(), e, d0 ^ vb);
        ref_set_element(expected[1].data(), e, d1 ^ vb);
    }
    EXPECT_EQ(encode(layout, data), expected);
}

TEST_F(ErasureCode, GroupsOfALargeFileEncodeLikeSeparateFiles) {
    std::mt19937 rng(34);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(130560, 6528, &layout));
    // 6528 recovery symbols do not divide evenly by 5, so the groups cannot all have the same
    // number of rows. The counts are therefore asked for per group below.
    ASSERT_EQ(layout.group_count, 5);
    const std::vector<Symbol> data = random_symbols(130560, rng);
    const std::vector<Symbol> recovery = encode(layout, data);
    for (int32_t q = 0; q < 5; q++) {
        RecoveryLayout alone;
        ASSERT_TRUE(make_recovery_layout(group_data_count(layout, q), group_recovery_count(layout, q), &alone));
        ASSERT_EQ(alone.group_count, 1);
        // The comparison relies on the separate file getting the same chunk size as the large one;
        // this stops the test if the layouts differ there.
        ASSERT_EQ(alone.chunk_log, layout.chunk_log);
        // Comparing inside EXPECT_TRUE means that a mismatch prints the group number but not the
        // symbol bytes.
        EXPECT_TRUE(encode(alone, group_data(layout, data, q)) == group_rows(layout, recovery, q)) << q;
    }
}

TEST_F(ErasureCode, KernelsGiveIdenticalRecoverySymbols) {
    std::mt19937 rng(35);
    // Several chunks of 512 and of 4096 (transforms well into the recursive part).
    for (auto [n, r] : {std::pair<int32_t, int32_t>{5000, 400}, {20000, 3000}}) {
        RecoveryLayout layout;
        ASSERT_TRUE(make_recovery_layout(n, r, &layout));
        const std::vector<Symbol> data = random_symbols(n, rng);
        // The scalar result is the yardstick here. These files are far larger than those compared
        // with the reference, the largest of which has 600 data symbols.
        ASSERT_TRUE(select_erasure_kernel(ErasureKernel::scalar));
        const std::vector<Symbol> expected = encode(layout, data);
        for (ErasureKernel kernel : available_kernels()) {
            ASSERT_TRUE(select_erasure_kernel(kernel));
            EXPECT_TRUE(encode(layout, data) == expected) << kernel_name(kernel) << " " << n;
        }
    }
}

TEST_F(ErasureCode, EncoderRefusesMisuse) {
    RecoveryEncoder encoder;
    // A layout filled in by hand is refused. The same encoder object can still be begun with a
    // good layout afterwards.
    EXPECT_FALSE(begin_recovery_encoder(&encoder, RecoveryLayout{3, 1, 2, 0}));
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(3, 2, &layout));
    ASSERT_TRUE(begin_recovery_encoder(&encoder, layout));
    const uint8_t symbol[RECOVERY_SYMBOL_BYTES] = {1, 2, 3};
    uint8_t out[RECOVERY_SYMBOL_BYTES];
    EXPECT_TRUE(feed_data_symbol(&encoder, symbol));
    EXPECT_TRUE(feed_data_symbol(&encoder, symbol));
    // A failed finish does not end the encoding: the third symbol can still be fed, and finishing
    // then succeeds. Until that happens no recovery symbol can be read.
    EXPECT_FALSE(finish_recovery_encoder(&encoder));  // one short
    EXPECT_FALSE(recovery_symbol(encoder, 0, out));
    EXPECT_TRUE(feed_data_symbol(&encoder, symbol));
    // The surplus symbol is turned away without spoiling the state, as the successful finish after
    // it shows.
    EXPECT_FALSE(feed_data_symbol(&encoder, symbol));  // one too many
    EXPECT_TRUE(finish_recovery_encoder(&encoder));
    // Finishing a second time is allowed and reports success again.
    EXPECT_TRUE(finish_recovery_encoder(&encoder));
    EXPECT_TRUE(recovery_symbol(encoder, 1, out));
    // With two recovery symbols the valid indices are 0 and 1, so both neighbours of the range are
    // tried.
    EXPECT_FALSE(recovery_symbol(encoder, 2, out));
    EXPECT_FALSE(recovery_symbol(encoder, -1, out));
    EXPECT_FALSE(feed_data_symbol(&encoder, symbol));
    end_recovery_encoder(&encoder);
}

TEST_F(ErasureCode, AnyLossUpToTheRecoveryCountIsRebuiltExactly) {
    std::mt19937 rng(36);
    RebuildWorkspace workspace;
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        for (const auto &f : SMALL_FILES) {
            RecoveryLayout layout;
            ASSERT_TRUE(make_recovery_layout(f[0], f[1], &layout));
            const std::vector<Symbol> data = random_symbols(f[0], rng);
            const std::vector<Symbol> recovery = encode(layout, data);
            Received received{&layout, 0, &data, &recovery, {}, {}};
            const int32_t r = group_recovery_count(layout, 0);
            // Every count for a small group, the edges and a few between for a large one.
            std::vector<int32_t> counts;
            // For r = 130 the step r / 4 is 32, which gives the counts 0, 1, 2, 32, 64, 96, 128,
            // 129, 130 and 131. The test for r <= 16 comes first and so also prevents a division
            // by zero when r is below 4.
            for (int32_t lost = 0; lost <= r + 1; lost++)
                if (r <= 16 || lost <= 2 || lost >= r - 1 || lost % (r / 4) == 0) counts.push_back(lost);
            const int trials = r > 16 ? 2 : 6;
            for (int32_t lost : counts)
                for (int trial = 0; trial < trials; trial++) {
                    SCOPED_TRACE(kernel_name(kernel) + " file " + std::to_string(f[0]) + "/" +
                                 std::to_string(f[1]) + " lost " + std::to_string(lost));
                    // The largest count is r + 1, which fits because each group here has at least
                    // one data symbol besides its r rows.
                    lose_random(received, lost, rng);
                    // received is used again for each trial, so reads counted earlier must not
                    // carry over.
                    received.reads_of_lost = 0;
                    const Attempt a = attempt(received, &workspace);
                    EXPECT_EQ(received.reads_of_lost, 0);
                    // r losses are the exact limit, whatever mix of data and rows they are. One
                    // more must be refused before anything is written to the output.
                    if (lost <= r) {
                        ASSERT_EQ(a.result, RebuildResult::rebuilt);
                        ASSERT_TRUE(rebuilt_exactly(a, received));
                    } else {
                        ASSERT_EQ(a.result, RebuildResult::too_many_lost);
                        ASSERT_TRUE(a.untouched);
                    }
                }
        }
    }
}

TEST_F(ErasureCode, EveryLossPatternOfSmallGroups) {
    std::mt19937 rng(37);
    RebuildWorkspace workspace;
    for (auto [n, r] : {std::pair<int32_t, int32_t>{6, 3}, {5, 5}, {9, 2}}) {
        RecoveryLayout layout;
        ASSERT_TRUE(make_recovery_layout(n, r, &layout));
        const std::vector<Symbol> data = random_symbols(n, rng);
        const std::vector<Symbol> recovery = encode(layout, data);
        Received received{&layout, 0, &data, &recovery, {}, {}};
        // Each bit of pattern stands for one symbol: the lowest n bits are data, the next r bits
        // are rows. For 6 data and 3 rows there are 512 patterns, and pattern 0x41 loses data 0
        // and row 0.
        for (uint32_t pattern = 0; pattern < (1u << (n + r)); pattern++) {
            const int lost = __builtin_popcount(pattern);
            // Patterns with more than r + 1 losses are skipped; r + 1 already shows the refusal.
            if (lost > r + 1) continue;
            received.lost_data.clear();
            received.lost_rows.clear();
            for (int32_t p = 0; p < n + r; p++)
                if (pattern & (1u << p)) {
                    if (p < n)
                        received.lost_data.insert(p);
                    else
                        received.lost_rows.insert(p - n);
                }
            const Attempt a = attempt(received, &workspace);
            if (lost <= r) {
                ASSERT_EQ(a.result, RebuildResult::rebuilt) << n << "/" << r << " pattern " << pattern;
                ASSERT_TRUE(rebuilt_exactly(a, received)) << n << "/" << r << " pattern " << pattern;
            } else {
                ASSERT_EQ(a.result, RebuildResult::too_many_lost) << pattern;
            }
        }
    }
}

TEST_F(ErasureCode, LargeFileWithLostPartsLinesAndRecoveryLines) {
    std::mt19937 rng(38);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(130560, 6528, &layout));
    const std::vector<Symbol> data = random_symbols(130560, rng);
    const std::vector<Symbol> recovery = encode(layout, data);
    std::vector<Received> groups;
    // One receiver per group, all sharing the same file. Losses are chosen by line in the file and
    // then sorted into the groups.
    for (int32_t q = 0; q < layout.group_count; q++) groups.push_back(Received{&layout, q, &data, &recovery, {}, {}});
    // Two parts of 512 lines, 1 % of the lines, a run of 300 recovery lines.
    for (int32_t start : {20480, 77000})
        for (int32_t line = start; line < start + 512; line++) {
            // Turns a line of the file into its group and the index within that group, the form
            // rebuild_group works with.
            const SymbolPlace p = data_place(layout, line);
            groups[p.group].lost_data.insert(p.index);
        }
    // Draws may repeat or hit lines that are already lost. The sets absorb this, so the number of
    // distinct losses can be lower than 1305.
    for (int i = 0; i < 1305; i++) {
        const SymbolPlace p = data_place(layout, static_cast<int32_t>(rng() % 130560));
        groups[p.group].lost_data.insert(p.index);
    }
    for (int32_t j = 4000; j < 4300; j++) {
        const SymbolPlace p = recovery_place(layout, j);
        groups[p.group].lost_rows.insert(p.index);
    }
    RebuildWorkspace workspace;
    for (Received &g : groups) {
        // Checks the scenario itself before the rebuild. At most 1024 + 1305 + 300 = 2629 symbols
        // are lost against 6528 rows in the file, but the limit holds for each group separately,
        // so it is tested per group.
        ASSERT_LE(static_cast<int32_t>(g.lost_data.size() + g.lost_rows.size()), group_recovery_count(layout, g.group));
        const Attempt a = attempt(g, &workspace);
        ASSERT_EQ(a.result, RebuildResult::rebuilt) << g.group;
        EXPECT_TRUE(rebuilt_exactly(a, g)) << g.group;
    }
    // The portable implementation gives the same on one group.
    ASSERT_TRUE(select_erasure_kernel(ErasureKernel::scalar));
    // Group 1 keeps its losses from above, so the scalar kernel solves the same task again and is
    // compared with the same original data.
    const Attempt a = attempt(groups[1], &workspace);
    ASSERT_EQ(a.result, RebuildResult::rebuilt);
    EXPECT_TRUE(rebuilt_exactly(a, groups[1]));
}

TEST_F(ErasureCode, WrongSurvivorIsDetectedWhileSpareRowsRemain) {
    std::mt19937 rng(39);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(300, 40, &layout));
    const std::vector<Symbol> data = random_symbols(300, rng);
    const std::vector<Symbol> recovery = encode(layout, data);
    RebuildWorkspace workspace;
    struct Case {
        const char *name;
        int32_t corrupt_data, corrupt_row;
    };
    // Lost: data 10..29 and row 0; rows 1..20 stand in for the lost data,
    // rows 21..39 are spare.
    const Case cases[] = {{"surviving data", 200, -1}, {"row used", -1, 5}, {"spare row", -1, 30}};
    for (const Case &c : cases) {
        // 20 data symbols and 1 row are lost out of 40 rows. Of the 39 rows left, 20 replace data,
        // and the other 19 can be checked against the result.
        Received received{&layout, 0, &data, &recovery, {}, {0}};
        for (int32_t i = 10; i < 30; i++) received.lost_data.insert(i);
        received.corrupt_data = c.corrupt_data;
        received.corrupt_row = c.corrupt_row;
        const Attempt a = attempt(received, &workspace);
        EXPECT_EQ(a.result, RebuildResult::inconsistent) << c.name;
        // The disagreement must be found before any rebuilt symbol reaches the caller's buffer.
        EXPECT_TRUE(a.untouched) << c.name;
    }
}

// Survivors taken in place (data_at) rebuild, detect and fail exactly as
// survivors copied out (read_data), with every kernel.
TEST_F(ErasureCode, SymbolsTakenInPlaceGiveTheSameResults) {
    std::mt19937 rng(41);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(300, 40, &layout));
    const std::vector<Symbol> data = random_symbols(300, rng);
    const std::vector<Symbol> recovery = encode(layout, data);
    RebuildWorkspace workspace;
    struct Case {
        const char *name;
        int32_t lost_from, lost_to;  // data indices lost
        int32_t corrupt_data, unreadable_index;
        RebuildResult expected;
    };
    // lost_to is exclusive, so 100 to 140 loses forty symbols and uses up all 40 rows. The wrong
    // survivor is tried with 20 lost, which leaves 20 spare rows to expose it.
    const Case cases[] = {
        {"one lost", 7, 8, -1, -1, RebuildResult::rebuilt},
        {"forty lost", 100, 140, -1, -1, RebuildResult::rebuilt},
        {"wrong survivor", 10, 30, 200, -1, RebuildResult::inconsistent},
        {"unreadable survivor", 10, 30, -1, 250, RebuildResult::unreadable},
    };
    for (ErasureKernel kernel : available_kernels()) {
        ASSERT_TRUE(select_erasure_kernel(kernel));
        for (const Case &c : cases) {
            SCOPED_TRACE(kernel_name(kernel) + " " + c.name);
            Attempt both[2];
            // Pass 0 copies survivors through read_data, pass 1 takes them through data_at. Both
            // start from a new Received, so losses and the read counter are equal at the start.
            for (int in_place = 0; in_place < 2; in_place++) {
                Received received{&layout, 0, &data, &recovery, {}, {}};
                for (int32_t i = c.lost_from; i < c.lost_to; i++) received.lost_data.insert(i);
                received.corrupt_data = c.corrupt_data;
                received.unreadable_index = c.unreadable_index;
                received.in_place = in_place == 1;
                both[in_place] = attempt(received, &workspace);
                EXPECT_EQ(received.reads_of_lost, 0);
                EXPECT_EQ(both[in_place].result, c.expected);
                if (c.expected == RebuildResult::rebuilt)
                    EXPECT_TRUE(rebuilt_exactly(both[in_place], received));
                else
                    EXPECT_TRUE(both[in_place].untouched);
            }
            // Compares the complete buffers. After a failure both must still be all filler, so the
            // check holds for each case.
            EXPECT_EQ(both[0].output, both[1].output);
        }
    }
}

TEST_F(ErasureCode, RefusesBadRequests) {
    std::mt19937 rng(40);
    RecoveryLayout layout;
    ASSERT_TRUE(make_recovery_layout(50, 10, &layout));
    const std::vector<Symbol> data = random_symbols(50, rng);
    const std::vector<Symbol> recovery = encode(layout, data);
    Received received{&layout, 0, &data, &recovery, {}, {}};
    RebuildWorkspace workspace;
    // Room for ten symbols, the most data that can be lost when the group has 10 rows.
    uint8_t output[10 * RECOVERY_SYMBOL_BYTES];
    struct Case {
        const char *name;
        std::vector<int32_t> data, rows;
        int32_t group;
        RebuildResult expected;
    };
    // The group has data 0 to 49 and rows 0 to 9, and 0 is its only group number. Eight data and
    // three rows make eleven losses, one more than can be rebuilt. When only rows are lost the
    // call succeeds with nothing to write, so the filler check after the call applies to it too.
    const Case cases[] = {
        {"descending data", {5, 3}, {}, 0, RebuildResult::bad_request},
        {"repeated data", {3, 3}, {}, 0, RebuildResult::bad_request},
        {"negative data", {-1}, {}, 0, RebuildResult::bad_request},
        {"data beyond the group", {50}, {}, 0, RebuildResult::bad_request},
        {"row beyond the group", {1}, {10}, 0, RebuildResult::bad_request},
        {"repeated row", {1}, {2, 2}, 0, RebuildResult::bad_request},
        {"group out of range", {1}, {}, 1, RebuildResult::bad_request},
        {"eleven lost", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 9}, 0, RebuildResult::too_many_lost},
        {"only rows lost", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, RebuildResult::rebuilt},
    };
    for (const Case &c : cases) {
        memset(output, FILLER, sizeof output);
        EXPECT_EQ(rebuild_group(layout, c.group, c.data.data(), static_cast<int32_t>(c.data.size()), c.rows.data(),
                                static_cast<int32_t>(c.rows.size()), received.source(), &workspace, output),
                  c.expected)
            << c.name;
        EXPECT_TRUE(std::all_of(output, output + sizeof output, [](uint8_t b) { return b == FILLER; })) << c.name;
    }
    const int32_t lost[] = {4};
    // From here each call spoils one argument of an otherwise good request: a negative count, a
    // missing list with a count of 1, a layout filled in by hand, and no workspace. A null row
    // list with a count of 0 is acceptable, as the last call of the test shows.
    EXPECT_EQ(rebuild_group(layout, 0, lost, -1, nullptr, 0, received.source(), &workspace, output),
              RebuildResult::bad_request);
    EXPECT_EQ(rebuild_group(layout, 0, nullptr, 1, nullptr, 0, received.source(), &workspace, output),
              RebuildResult::bad_request);
    EXPECT_EQ(rebuild_group(RecoveryLayout{50, 10, 1, 3}, 0, lost, 1, nullptr, 0, received.source(), &workspace,
                            output),
              RebuildResult::bad_request);
    EXPECT_EQ(rebuild_group(layout, 0, lost, 1, nullptr, 0, received.source(), nullptr, output),
              RebuildResult::bad_request);
    // Index 30 survives but cannot be read. Although one loss leaves nine spare rows, the rebuild
    // does not use one in its place; it returns unreadable, and a caller has to list such a symbol
    // as lost.
    received.unreadable_index = 30;
    EXPECT_EQ(rebuild_group(layout, 0, lost, 1, nullptr, 0, received.source(), &workspace, output),
              RebuildResult::unreadable);
}

}  // namespace
