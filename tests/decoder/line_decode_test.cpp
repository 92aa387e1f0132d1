/*
 * Checks that decode_line turns a line's code characters back into the bytes encode_data_line
 * packed there. Each test builds a line, by hand or from a block with a fixed random seed, and
 * compares what decoded collects through a temporary stream. The 62 data bytes travel as 16 groups
 * of four base-216 characters, 31 bits a group.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "codec/alphabet.h"
#include "codec/line_format.h"
#include "decoder/line_decode.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

std::vector<uint8_t> decoded(const char *line, int count) {
    FILE *out = temporary_stream();
    EXPECT_NE(out, nullptr);
    decode_line(out, line, count);
    // Room for more than the 62 bytes of a line, so surplus output would show up as a longer
    // vector.
    std::vector<uint8_t> bytes(100);
    rewind(out);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), out));
    fclose(out);
    return bytes;
}

class LineDecode : public ::testing::Test {
protected:
    TestRun run_;
};

TEST_F(LineDecode, FirstCharacterValueOneGivesByteThree) {
    char line[LINE_BUFFER_SIZE + 1] = {};
    for (int i = 0; i < LINE_CODE_CHARS; i++) line[i] = static_cast<char>(code_table[0]);
    line[0] = static_cast<char>(code_table[1]);
    std::vector<uint8_t> expected(LINE_DATA_BYTES, 0);
    // The first character is the lowest digit of its group, so the group is worth 1: bit 30 of the
    // output, counted from the top of byte 0, which is 0x02 in byte 3.
    expected[3] = 0x02;
    EXPECT_EQ(decoded(line, LINE_DATA_BYTES), expected);
}

TEST_F(LineDecode, WritesExactlyTheRequestedLeadingBytes) {
    std::mt19937 rng(7);
    uint8_t block[LINE_DATA_BYTES];
    for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
    char line[LINE_BUFFER_SIZE + 1];
    encode_data_line(block, 5, line);

    // count, bytes expected. Counts outside 0..62 are held to that range.
    const struct {
        int count;
        int written;
    } cases[] = {{0, 0}, {1, 1}, {31, 31}, {61, 61}, {62, 62}, {-3, 0}, {63, 62}, {1000, 62}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = decoded(line, c.count);
        EXPECT_EQ(bytes, std::vector<uint8_t>(block, block + c.written)) << "count " << c.count;
    }
}

TEST_F(LineDecode, FirstHalfComesFromGroupsZeroToSevenOnly) {
    std::mt19937 rng(11);
    uint8_t block[LINE_DATA_BYTES];
    for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
    char line[LINE_BUFFER_SIZE + 1];
    encode_data_line(block, 0, line);
    // 31 bytes are 248 bits, exactly eight groups of 31, so characters 32 and up must not matter.
    std::vector<uint8_t> first = decoded(line, 31);
    for (int i = 32; i < LINE_CODE_CHARS; i++) line[i] = static_cast<char>(code_table[0]);
    EXPECT_EQ(decoded(line, 31), first);
    EXPECT_EQ(first, std::vector<uint8_t>(block, block + 31));
}

TEST_F(LineDecode, RandomBlocksRoundTrip) {
    std::mt19937 rng(3);
    for (int n = 0; n < 200; n++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        // All bits set gives every group its largest value, 2^31 - 1.
        if (n == 0) std::fill(block, block + LINE_DATA_BYTES, 0xFF);
        char line[LINE_BUFFER_SIZE + 1];
        encode_data_line(block, n % 512, line);
        ASSERT_EQ(decoded(line, LINE_DATA_BYTES), std::vector<uint8_t>(block, block + LINE_DATA_BYTES));
    }
}

}  // namespace
