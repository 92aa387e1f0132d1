/*
 * Holds the two checks of a 69-character line to a CRC fed one byte at a time. The data check
 * covers positions 0 to 63 and travels with the line number in positions 64 to 66; the line check
 * covers 66 down to 0 and sits in 67 and 68. The line check therefore has to be computed last,
 * once the data field is in place. The final test drives the path selection itself and ends with
 * the fastest available path selected.
 */
#include "codec/line_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_kernels.h"
#include "codec/line_format.h"
#include "codec_path_fixture.h"

class LineChecks : public OnEveryCodecPath {};

namespace {
// The checks as the format defines them: the CRC register fed one byte at a
// time, positions 0..63 ascending and 66 down to 0.
uint16_t data_check_by_bytes(const char *line) {
    uint16_t crc = 0;
    for (int i = 0; i < 64; i++) crc = crc_update(crc, static_cast<uint8_t>(line[i]));
    return crc & 0x3FFF;
}

uint16_t line_check_by_bytes(const char *line) {
    uint16_t crc = 0;
    for (int i = 66; i >= 0; i--) crc = crc_update(crc, static_cast<uint8_t>(line[i]));
    return crc & 0x7FFF;
}
}  // namespace

// Received lines may hold any byte anywhere; lines of one repeated byte
// reach every table entry of every position.
TEST_P(LineChecks, ChecksEqualTheCrcFedByteByByte) {
    std::mt19937 rng(11);
    // Rounds 0 to 255 fill the line with one byte value, the next 2000 with random bytes.
    for (int round = 0; round < 2256; round++) {
        char line[LINE_BUFFER_SIZE];
        for (int i = 0; i < LINE_LENGTH; i++)
            line[i] = static_cast<char>(round < 256 ? round : static_cast<int>(rng() & 0xFF));
        line[LINE_LENGTH] = '\0';
        const CheckPair checks = compute_checks(line);
        ASSERT_EQ(checks.data, data_check_by_bytes(line)) << "round " << round;
        ASSERT_EQ(checks.line, line_check_by_bytes(line)) << "round " << round;
        ASSERT_EQ(compute_data_check(line), checks.data);
        ASSERT_EQ(compute_line_check(line), checks.line);
    }
}

TEST_P(LineChecks, FinishedDataLineCarriesNumberAndBothChecks) {
    std::mt19937 rng(12);
    for (int number : {0, 1, 255, 511}) {
        char line[LINE_BUFFER_SIZE];
        for (int i = 0; i < 64; i++) line[i] = static_cast<char>(code_table[rng() % 216]);
        // The filler makes a field or terminator that was not written show up, since
        // finish_data_line has to set positions 64 to 69.
        memset(line + 64, 'x', sizeof line - 64);
        finish_data_line(line, number);
        int check = -1, carried = -1;
        read_data_field(line, check, carried);
        EXPECT_EQ(carried, number);
        EXPECT_EQ(check, data_check_by_bytes(line));
        EXPECT_EQ(read_line_check(line), line_check_by_bytes(line));
        EXPECT_EQ(line[69], '\0');
    }
}

TEST_P(LineChecks, DataFieldOfLineZeroWithCheckZeroIsThreeBangs) {
    char line[LINE_BUFFER_SIZE] = {};
    write_data_field(line, 0, 0);
    EXPECT_EQ(std::string(line + 64, 3), "!!!");
}

TEST_P(LineChecks, LargestDataFieldRoundTrips) {
    char line[LINE_BUFFER_SIZE] = {};
    // 511 * 16384 + 0x3FFF is 8388607, the largest 23-bit value; its base-216 digits are 31, 172
    // and 179, low digit first.
    write_data_field(line, 511, 0x3FFF);
    EXPECT_EQ(static_cast<uint8_t>(line[66]), code_table[8388607 / 46656]);
    int check = 0, number = 0;
    read_data_field(line, check, number);
    EXPECT_EQ(check, 0x3FFF);
    EXPECT_EQ(number, 511);
}

TEST_P(LineChecks, HeaderAndLineCheckPassOnAnUnchangedCopy) {
    char line[LINE_BUFFER_SIZE];
    format_start_line(line, 1, 3, "DATA.ZIP", 20000, 138, 138);
    char copy[LINE_BUFFER_SIZE];
    memcpy(copy, line, sizeof copy);
    EXPECT_EQ(header_check(copy, false), 1);
    EXPECT_EQ(read_line_check(copy), compute_line_check(copy));
}

TEST_P(LineChecks, AnySingleChangeFailsTheLineCheckExceptBit15AtPosition1) {
    uint8_t block[LINE_DATA_BYTES];
    for (int i = 0; i < LINE_DATA_BYTES; i++) block[i] = static_cast<uint8_t>(i * 7 + 3);
    char line[LINE_BUFFER_SIZE];
    encode_data_line(block, 17, line);
    int expected = read_line_check(line);
    // Positions 67 and 68 hold the check itself, so the loop stops at 66. Position 1 is fed next
    // to last, so its bits end up in the high byte of the register; its top bit lands on bit 15,
    // which the 0x7FFF mask drops.
    for (int pos = 0; pos <= 66; pos++) {
        for (int b = 1; b < 256; b++) {
            char trial[LINE_BUFFER_SIZE];
            memcpy(trial, line, sizeof trial);
            trial[pos] = static_cast<char>(static_cast<uint8_t>(line[pos]) ^ b);
            bool passes = compute_line_check(trial) == expected;
            EXPECT_EQ(passes, pos == 1 && b == 0x80) << "position " << pos << " xor " << b;
        }
    }
}

TEST_P(LineChecks, StrippedMarkerFailsTheHeaderCheck) {
    char line[LINE_BUFFER_SIZE];
    format_start_line(line, 1, 1, "A.TXT", 1, 1, 1);
    // Clearing the top bit turns 0xB0 and 0xB1 into the characters 0 and 1.
    line[62] = static_cast<char>(0xB0 & 0x7F);
    line[63] = static_cast<char>(0xB1 & 0x7F);
    EXPECT_EQ(find_header_marker(line), -1);
    EXPECT_EQ(header_check(line, false), 0);
    char before[LINE_BUFFER_SIZE];
    memcpy(before, line, sizeof before);
    // With the second argument true, a failing header check must still leave the line as it was.
    EXPECT_EQ(header_check(line, true), 0);
    EXPECT_EQ(memcmp(before, line, sizeof before), 0);
}

TEST_P(LineChecks, ForeignCharacterInSecondCheckDigitNeverPasses) {
    uint8_t block[LINE_DATA_BYTES] = {};
    char line[LINE_BUFFER_SIZE];
    encode_data_line(block, 0, line);
    // A space decodes as 255 and the second digit weighs 216, so the value is at least 55080,
    // above the 32767 that a 15-bit check can reach.
    line[68] = ' ';
    EXPECT_GE(read_line_check(line), 255 * 216);
}

INSTANTIATE_ON_EVERY_CODEC_PATH(LineChecks);

TEST(CodecPaths, FastestAvailablePathIsTheDefaultAndOthersAreRefused) {
    EXPECT_TRUE(codec_path_available(CODEC_PORTABLE));
    const CodecPath best = codec_path_available(CODEC_X86_AVX2) ? CODEC_X86_AVX2 : CODEC_PORTABLE;
    EXPECT_EQ(codec_path(), best);
    for (CodecPath path : {CODEC_PORTABLE, CODEC_X86_AVX2}) {
        EXPECT_EQ(set_codec_path(path), codec_path_available(path)) << codec_path_name(path);
        // Each round ends on the portable path, so a refused switch shows as the portable path
        // still being selected.
        EXPECT_EQ(codec_path(), codec_path_available(path) ? path : CODEC_PORTABLE);
        set_codec_path(CODEC_PORTABLE);
    }
    set_codec_path(best);
}
