/*
 * Tests how 62-byte blocks become 69-character lines and back, and how the start, name and stop
 * lines are laid out. The conversion is compared with fixed lines, with a slow bitwise model and
 * with its own inverse, so a mistake shared by encoder and decoder still shows. Encoding several
 * lines in one call is held to the result of encoding them singly. The text lines carry their
 * marker from position 62 on, and their text fills the 62 positions before it.
 */
#include "codec/line_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_kernels.h"
#include "codec/line_checks.h"
#include "codec_path_fixture.h"

class LineFormat : public OnEveryCodecPath {
protected:
    // The explicit length lets a slice end anywhere, without a terminator in the line.
    static std::string bytes(const char *line, int from, int n) {
        return std::string(line + from, static_cast<size_t>(n));
    }
};

TEST_P(LineFormat, ZeroBlockGivesTheWorkedLine) {
    uint8_t block[LINE_DATA_BYTES] = {};
    char line[LINE_BUFFER_SIZE];
    encode_data_line(block, 0, line);
    EXPECT_EQ(bytes(line, 0, 64), std::string(64, '!'));
    // Check 0x126C with number 0 is 4716 = 180 + 21 * 216, so the digits 180, 21 and 0 become D9,
    // 37 and 21 hex. F0 and 3E are the line check: digits 203 and 28, or 6251.
    EXPECT_EQ(bytes(line, 64, 5), "\xD9\x37\x21\xF0\x3E");
    EXPECT_EQ(line[69], '\0');
    int check = -1, number = -1;
    read_data_field(line, check, number);
    EXPECT_EQ(check, 0x126C);
    EXPECT_EQ(number, 0);
}

TEST_P(LineFormat, FfBlockRepeatsOneGroupSixteenTimes) {
    uint8_t block[LINE_DATA_BYTES];
    memset(block, 0xFF, sizeof block);
    char line[LINE_BUFFER_SIZE];
    encode_data_line(block, 5, line);
    // Each group holds 31 one bits, 2147483647, whose digits are 199, 5, 20 and 213 from the low
    // end; the 496 bits of the block make 16 such groups.
    for (int g = 0; g < 16; g++) EXPECT_EQ(bytes(line, 4 * g, 4), "\xEC\x26\x36\xFA") << g;
}

TEST_P(LineFormat, RandomBlocksRoundTripWithValidChecks) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; round++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        int number = static_cast<int>(rng() % 512);
        char line[LINE_BUFFER_SIZE];
        encode_data_line(block, number, line);
        for (int i = 0; i < LINE_LENGTH; i++)
            ASSERT_NE(decode_table[static_cast<uint8_t>(line[i])], INVALID_CODE);
        uint8_t back[LINE_DATA_BYTES];
        decode_data_block(line, back);
        ASSERT_EQ(memcmp(block, back, sizeof block), 0);
        int check = 0, carried = 0;
        read_data_field(line, check, carried);
        EXPECT_EQ(check, compute_data_check(line));
        EXPECT_EQ(carried, number);
        EXPECT_EQ(read_line_check(line), compute_line_check(line));
    }
}

namespace {
// The conversion as the format defines it, one bit at a time: each 31-byte
// half is a 248-bit number, cut into eight 31-bit values from the most
// significant end; each value is four base-216 digits, least significant
// first. Foreign characters read as digit 255 and a value keeps 31 bits.
void encode_by_bits(const uint8_t block[LINE_DATA_BYTES], char *out) {
    for (int half = 0; half < 2; half++) {
        for (int k = 0; k < 8; k++) {
            uint32_t v = 0;
            // A half of 31 bytes is exactly eight groups of 31 bits, but groups straddle bytes:
            // group 1 starts at bit 31, the lowest bit of byte 3.
            for (int bit = 31 * k; bit < 31 * k + 31; bit++)
                v = v << 1 | ((block[31 * half + bit / 8] >> (7 - bit % 8)) & 1);
            for (int d = 0; d < 4; d++, v /= 216) out[32 * half + 4 * k + d] = static_cast<char>(code_table[v % 216]);
        }
    }
}

void decode_by_bits(const char *in, uint8_t block[LINE_DATA_BYTES]) {
    // Bits are only ORed in below, so the block has to start as zeros.
    memset(block, 0, LINE_DATA_BYTES);
    for (int half = 0; half < 2; half++) {
        for (int k = 0; k < 8; k++) {
            uint64_t v = 0;
            for (int d = 3; d >= 0; d--)
                v = v * 216 + decode_table[static_cast<uint8_t>(in[32 * half + 4 * k + d])];
            // Only bits 30 to 0 are read, so anything a group holds above them is dropped: four
            // digits of 255 give 2581765095, of which 434281447 remains.
            for (int bit = 0; bit < 31; bit++)
                if ((v >> (30 - bit)) & 1) {
                    const int at = 31 * k + bit;
                    block[31 * half + at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
                }
        }
    }
}
}  // namespace

TEST_P(LineFormat, ConversionFollowsTheBitwiseDefinition) {
    std::mt19937 rng(9);
    for (int round = 0; round < 1000; round++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        char line[LINE_BUFFER_SIZE], expected[LINE_CODE_CHARS];
        encode_data_line(block, 0, line);
        encode_by_bits(block, expected);
        ASSERT_EQ(bytes(line, 0, LINE_CODE_CHARS), std::string(expected, LINE_CODE_CHARS)) << round;

        // Any received bytes, foreign characters included.
        char received[LINE_CODE_CHARS];
        // Even rounds use alphabet characters only, which can still form groups of 2^31 or more;
        // odd rounds use any byte.
        for (char &c : received) c = static_cast<char>(round % 2 ? rng() : code_table[rng() % 216]);
        uint8_t got[LINE_DATA_BYTES], want[LINE_DATA_BYTES];
        decode_data_block(received, got);
        decode_by_bits(received, want);
        ASSERT_EQ(memcmp(got, want, sizeof got), 0) << round;
    }
}

// Lines encoded in one call are the lines encoded one by one, whatever the
// count (odd and even, none) and the distance between them.
TEST_P(LineFormat, LinesEncodedTogetherEqualLinesEncodedAlone) {
    std::mt19937 rng(13);
    std::vector<uint8_t> data(LINE_DATA_BYTES * 17);
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
    for (int count : {0, 1, 2, 3, 17}) {
        for (size_t stride : {size_t{70}, size_t{81}}) {
            // The one extra byte is what the check after the last line reads when count is 17.
            std::vector<char> together(stride * 17 + 1, '#');
            encode_data_lines(data.data(), 300, count, together.data(), stride);
            for (int i = 0; i < count; i++) {
                char alone[LINE_BUFFER_SIZE];
                encode_data_line(data.data() + LINE_DATA_BYTES * i, 300 + i, alone);
                ASSERT_EQ(std::string(together.data() + stride * i, LINE_BUFFER_SIZE),
                          std::string(alone, LINE_BUFFER_SIZE)) << count << " lines, line " << i;
            }
            // Nothing is written between the lines or after the last.
            for (int i = 0; stride > LINE_BUFFER_SIZE && i < count; i++)
                EXPECT_EQ(together[stride * i + LINE_BUFFER_SIZE], '#');
            // With count 0 this is the first byte of the buffer, so an empty call must write
            // nothing there.
            EXPECT_EQ(together[stride * count], '#');
        }
    }
}

TEST_P(LineFormat, StartLineOfPart10Of12) {
    char line[LINE_BUFFER_SIZE];
    format_start_line(line, 10, 12, "DATA.ZIP", 20000, 47, 138);
    // 47 appears as 0BC0, which is 47 * 64 = 3008 in hex, and 138 as 08A, while the part numbers
    // and 20000 stay decimal.
    EXPECT_EQ(bytes(line, 0, 62), " go_KV. 010 of 012 DATA.ZIP     0020000 0BC0 08A (KAVRO v2.2) ");
    EXPECT_EQ(bytes(line, 62, 4), "\xB0\xB1\xB2*");
    EXPECT_EQ(strlen(line), 69u);
    EXPECT_EQ(header_check(line, false), 1);
    EXPECT_EQ(read_line_check(line), compute_line_check(line));
}

TEST_P(LineFormat, ExtendedNameLineKeepsOneSlashAfterSixtyCharacters) {
    // Sixty characters fill positions 1 to 60, which leaves room for one closing slash before the
    // marker; a shorter name is padded with slashes.
    std::string name(60, 'n');
    char line[LINE_BUFFER_SIZE];
    format_extended_name_line(line, name.c_str());
    EXPECT_EQ(line[0], '/');
    EXPECT_EQ(bytes(line, 1, 60), name);
    EXPECT_EQ(line[61], '/');
    EXPECT_EQ(bytes(line, 62, 4), "\xB0\xB1\xB2*");
    EXPECT_EQ(header_check(line, false), 1);

    format_extended_name_line(line, "Short Name.txt");
    EXPECT_EQ(bytes(line, 0, 20), "/Short Name.txt/////");
}

TEST_P(LineFormat, StopLinesOfSeriesAndSinglePart) {
    char line[LINE_BUFFER_SIZE];
    format_stop_line(line, "DATA", 10, 12, 0x2B7C6A40);
    // Part numbers are hex here, unlike in the start line: 10 of 12 gives P0A/0C.
    std::string text = " stop_KV. (DATA.P0A/0C) [2B7C6A40]";
    EXPECT_EQ(bytes(line, 0, static_cast<int>(text.size())), text);
    EXPECT_EQ(bytes(line, static_cast<int>(text.size()), 62 - static_cast<int>(text.size())),
              std::string(62 - text.size(), ' '));
    EXPECT_EQ(bytes(line, 62, 4), "\xB0\xB1\xB2\xDB");
    EXPECT_EQ(header_check(line, false), 1);
    EXPECT_EQ(read_line_check(line), compute_line_check(line));

    // A single part gets the KAV suffix and no part numbers, and the last value prints without
    // leading zeros, so 0 becomes [0].
    format_stop_line(line, "A", 1, 1, 0);
    EXPECT_EQ(bytes(line, 0, 21), " stop_KV. (A.KAV) [0]");
}

INSTANTIATE_ON_EVERY_CODEC_PATH(LineFormat);
