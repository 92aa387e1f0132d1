// Two damaged copies of one data line, put together.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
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

}  // namespace
