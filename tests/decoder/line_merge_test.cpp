// Two damaged copies of one data line, put together.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_merge.h"

namespace {

class LineMerge : public ::testing::Test {
protected:
    void SetUp() override {
        init_crc_table();
        init_decode_table();
        init_code_table();
    }

    static std::string line_of(std::mt19937 &rng, int number) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        return line_of_block(block, number);
    }
    static std::string line_of_block(const uint8_t *block, int number) {
        char line[LINE_BUFFER_SIZE];
        encode_data_line(block, number, line);
        return std::string(line, LINE_LENGTH);
    }
};

// Another character of the alphabet at position p.
std::string garbled(std::string s, size_t p) {
    s[p] = static_cast<char>(code_table[(decode_table[static_cast<uint8_t>(s[p])] + 1) % 216]);
    return s;
}
std::string lost(std::string s, size_t p) { return s.erase(p, 1); }
std::string added(std::string s, size_t p) { return s.insert(p, 1, 'x'); }

TEST_F(LineMerge, CopiesDamagedInDifferentPlacesGiveTheLine) {
    std::mt19937 rng(3);
    for (int n = 0; n < 20; n++) {
        const std::string line = line_of(rng, n * 25);
        struct Case {
            std::string a, b;
            bool merged;
            const char *what;
        } cases[] = {
            {garbled(garbled(line, 5), 40), lost(garbled(line, 60), 20), true, "garbled and lost"},
            {added(garbled(line, 3), 30), garbled(lost(line, 50), 66), true, "added and lost"},
            {line, garbled(garbled(line, 1), 2), true, "one copy intact"},
            // Damage side by side in the two copies: aligned as one stretch,
            // neither copy's characters there are the line's; each edit a
            // place of its own, they are.
            {added(garbled(line, 50), 20), garbled(line, 20), true, "added beside garbled"},
            {lost(garbled(line, 50), 30), garbled(line, 31), true, "lost beside garbled"},
            {garbled(garbled(line, 30), 40), added(line, 31), true, "garbled beside added"},
            {lost(garbled(line, 5), 30), lost(line, 31), false, "lost side by side"},
            {garbled(garbled(garbled(line, 1), 11), 21), garbled(garbled(garbled(line, 41), 51), 61), true,
             "six places"},
            {garbled(garbled(garbled(garbled(line, 1), 11), 21), 31),
             garbled(garbled(garbled(line, 41), 51), 61), false, "seven places"},
            {garbled(garbled(line, 10), 40), lost(garbled(line, 60), 10), false, "both damaged at 10"},
            {garbled(garbled(line, 10), 40), garbled(line_of(rng, n * 25), 5), false, "another line"},
        };
        for (const Case &c : cases) {
            char out[LINE_LENGTH + 2];
            const bool merged = merge_line_copies(c.a.c_str(), c.b.c_str(), out);
            EXPECT_EQ(merged, c.merged) << c.what << " " << n;
            if (merged) {
                EXPECT_EQ(std::string(out), line + "\n") << c.what << " " << n;
            }
        }
    }
}

// One payload sent as two lines (a descriptor line at 1 and at 511): the
// copies differ in the data field and line check even where undamaged.
// The payloads here are mostly zero bytes, as the descriptor lines are, so
// that a lost or added character may sit anywhere in a run of one code
// character.
TEST_F(LineMerge, CopiesSentUnderTwoNumbersGiveTheLine) {
    std::mt19937 rng(5);
    for (int n = 0; n < 20; n++) {
        uint8_t block[LINE_DATA_BYTES] = {'K', 'V', 'Q', 1, 'B', 1, 1, 0};
        for (int i = 8; i < 8 + n; i++) block[i] = static_cast<uint8_t>(rng());
        for (int i = 58; i < LINE_DATA_BYTES; i++) block[i] = static_cast<uint8_t>(rng());
        const std::string first = line_of_block(block, 1), second = line_of_block(block, 511);
        struct Case {
            std::string a, b;
            bool merged;
            const char *what;
        } cases[] = {
            {garbled(garbled(first, 10), 40), garbled(garbled(second, 20), 50), true, "garbled"},
            {added(lost(first, 12), 45), lost(added(second, 3), 30), true, "lost and added"},
            // Side by side: a character lost next to one garbled in the other copy.
            {lost(garbled(first, 47), 63), garbled(added(second, 37), 62), true, "neighbours"},
            {added(added(first, 2), 12), lost(added(second, 45), 61), true, "lost and added in runs"},
            {garbled(garbled(first, 10), 65), garbled(garbled(second, 20), 30), true, "data field of one"},
            {garbled(garbled(first, 10), 68), garbled(garbled(second, 20), 30), true, "line check of one"},
            {garbled(garbled(first, 10), 20), garbled(garbled(second, 30), 40), true, "both in the data"},
            {garbled(first, 10), second, true, "second intact"},
            {garbled(garbled(first, 10), 68), garbled(garbled(second, 20), 67), false, "both line checks"},
            {garbled(garbled(first, 10), 40), garbled(garbled(second, 10), 50), false, "both at 10"},
            {garbled(garbled(first, 10), 40), garbled(line_of(rng, 511), 5), false, "another payload"},
        };
        for (const Case &c : cases) {
            char out[LINE_LENGTH + 2];
            const bool merged = merge_renumbered_copies(c.a.c_str(), 1, c.b.c_str(), 511, out);
            EXPECT_EQ(merged, c.merged) << c.what << " " << n;
            if (merged) {
                EXPECT_EQ(std::string(out), first + "\n") << c.what << " " << n;
            }
        }
    }
}

}  // namespace
