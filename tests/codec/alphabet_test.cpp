/*
 * Checks the digit-to-byte table and its inverse over the 216 byte values used as digits. Both
 * tables are filled before each test, so no test relies on another having run.
 */
#include "codec/alphabet.h"

#include <gtest/gtest.h>

class Alphabet : public ::testing::Test {
protected:
    void SetUp() override {
        init_code_table();
        init_decode_table();
    }
};

TEST_F(Alphabet, DigitsMapToTheFiveByteRuns) {
    // The digits sit at the edges of the runs: byte 42 is skipped, so digit 8 is 41 and digit 9 is
    // 43.
    struct Case {
        int digit;
        int byte;
    } cases[] = {{0, '!'}, {8, ')'}, {9, '+'}, {92, '~'}, {93, 128}, {109, 144},
                 {110, 146}, {111, 148}, {215, 252}};
    for (const Case &c : cases) EXPECT_EQ(code_table[c.digit], c.byte) << "digit " << c.digit;
}

TEST_F(Alphabet, DecodeTableIsTheExactInverse) {
    int valid = 0;
    for (int b = 0; b < 256; b++) {
        if (decode_table[b] == INVALID_CODE) continue;
        valid++;
        EXPECT_EQ(code_table[decode_table[b]], b);
    }
    EXPECT_EQ(valid, ALPHABET_SIZE);
    for (int d = 0; d < ALPHABET_SIZE; d++) EXPECT_EQ(decode_table[code_table[d]], d);
}

TEST_F(Alphabet, ExcludedBytesDecodeAsInvalid) {
    for (int b : {0, 10, 13, 32, 42, 127, 145, 147, 253, 254, 255})
        EXPECT_EQ(decode_table[b], INVALID_CODE) << "byte " << b;
}
