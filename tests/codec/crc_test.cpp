/*
 * Holds the 16-bit CRC table to known entries and to a bit-by-bit remainder, then checks the
 * register built on it.
 */
#include "codec/crc.h"

#include <gtest/gtest.h>

#include <cstring>

class Crc : public ::testing::Test {
protected:
    void SetUp() override { init_crc_table(); }
};

TEST_F(Crc, TableHoldsTheKnownEntries) {
    EXPECT_EQ(crc_table[0x00], 0x0000);
    EXPECT_EQ(crc_table[0x01], 0x1021);
    EXPECT_EQ(crc_table[0x10], 0x1231);
    EXPECT_EQ(crc_table[0x80], 0x9188);
    EXPECT_EQ(crc_table[0xFF], 0x1EF0);
}

TEST_F(Crc, TableEqualsTheBitwiseCcittRemainder) {
    for (int j = 0; j < 256; j++) {
        uint16_t r = static_cast<uint16_t>(j << 8);
        for (int bit = 0; bit < 8; bit++)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
        EXPECT_EQ(crc_table[j], r) << "entry " << j;
    }
}

TEST_F(Crc, RegisterOfAbcWithAndWithoutAugmentation) {
    // Bytes enter at the low end of the register: after a and b it is 0x6162, c makes it 0x1EE4,
    // and the two zeros push the message through to 0x9DD6.
    const uint8_t abc[] = {'a', 'b', 'c', 0, 0};
    EXPECT_EQ(crc_block(abc, 3), 0x1EE4);
    EXPECT_EQ(crc_block(abc, 5), 0x9DD6);
}
