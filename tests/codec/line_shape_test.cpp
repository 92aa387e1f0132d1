#include "codec/line_shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "codec/line_kernels.h"
#include "codec_path_fixture.h"

// The shape test against its definition: every character in the alphabet,
// every group of four below 2^31, the data field below 2^23; for every byte
// at every position of a line, and for groups near the 2^31 bound.
TEST(DataLineShape, AgreesWithItsDefinition) {
    init_decode_table();
    init_code_table();
    auto reference = [](const char *line) {
        const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
        for (int i = 0; i < LINE_LENGTH; i++)
            if (decode_table[s[i]] == INVALID_CODE) return false;
        for (int g = 0; g < LINE_CODE_CHARS; g += 4) {
            uint64_t v = 0;
            for (int k = 3; k >= 0; k--) v = v * 216 + decode_table[s[g + k]];
            if (v >= (uint64_t{1} << 31)) return false;
        }
        return decode_table[s[64]] + 216u * decode_table[s[65]] + 46656u * decode_table[s[66]] < (1u << 23);
    };
    uint8_t block[LINE_DATA_BYTES];
    for (int i = 0; i < LINE_DATA_BYTES; i++) block[i] = static_cast<uint8_t>(i * 37 + 11);
    char line[LINE_BUFFER_SIZE + 1] = {};
    encode_data_line(block, 300, line);
    ASSERT_TRUE(data_line_shape_valid(line));
    for (int p = 0; p < LINE_LENGTH; p++) {
        for (int b = 0; b < 256; b++) {
            char trial[LINE_BUFFER_SIZE + 1];
            memcpy(trial, line, sizeof trial);
            trial[p] = static_cast<char>(b);
            ASSERT_EQ(data_line_shape_valid(trial), reference(trial)) << "position " << p << " byte " << b;
        }
    }
    // A group's digits from low to high: 213 on top stays below 2^31 only
    // when the lower digits are small enough.
    const int groups[][4] = {{0, 0, 0, 213}, {215, 215, 215, 213}, {215, 215, 215, 212}, {0, 0, 0, 215}};
    for (const auto &g : groups) {
        char trial[LINE_BUFFER_SIZE + 1];
        memcpy(trial, line, sizeof trial);
        for (int k = 0; k < 4; k++) trial[40 + k] = static_cast<char>(code_table[g[k]]);
        EXPECT_EQ(data_line_shape_valid(trial), reference(trial)) << g[3];
    }
}

namespace {

// An intact data line as the format defines it, from its parts: the shape,
// and both checks as CRCs fed one byte at a time.
bool intact_by_definition(const char *line) {
    if (!data_line_shape_valid(line)) return false;
    uint16_t data = 0, check = 0;
    for (int i = 0; i < 64; i++) data = crc_update(data, static_cast<uint8_t>(line[i]));
    for (int i = 66; i >= 0; i--) check = crc_update(check, static_cast<uint8_t>(line[i]));
    int carried = 0, number = 0;
    read_data_field(line, carried, number);
    return carried == (data & 0x3FFF) && read_line_check(line) == (check & 0x7FFF);
}

class DecodeIntact : public OnEveryCodecPath {
protected:
    // The verdict agrees with the definition, and an intact line's block
    // is the portable decoding of it.
    void expect_agrees(const char *line, const char *what) {
        uint8_t block[LINE_DATA_BYTES], expected[LINE_DATA_BYTES];
        memset(block, 0xA5, sizeof block);
        const bool intact = decode_intact_line(line, block);
        ASSERT_EQ(intact, intact_by_definition(line)) << what;
        if (!intact) return;
        portable_decode_block(line, expected);
        ASSERT_EQ(memcmp(block, expected, LINE_DATA_BYTES), 0) << what;
    }
};

}  // namespace

// Every byte at every position of a few encoded lines: the one change that
// keeps a line intact is none, the others are refused on every path.
TEST_P(DecodeIntact, AgreesWithTheDefinitionForEveryChangedByte) {
    std::mt19937 rng(5);
    for (int n = 0; n < 3; n++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(n == 0 ? 0xFF : rng());
        char line[LINE_BUFFER_SIZE + 1] = {};
        encode_data_line(block, 511 - n, line);
        uint8_t decoded[LINE_DATA_BYTES];
        ASSERT_TRUE(decode_intact_line(line, decoded));
        EXPECT_EQ(memcmp(decoded, block, LINE_DATA_BYTES), 0);
        for (int p = 0; p < LINE_LENGTH; p++) {
            for (int b = 0; b < 256; b++) {
                char trial[LINE_BUFFER_SIZE + 1];
                memcpy(trial, line, sizeof trial);
                trial[p] = static_cast<char>(b);
                expect_agrees(trial, "changed byte");
            }
        }
    }
}

// Lines whose checks pass but whose shape does not: groups at and beyond
// 2^31, the data field at 2^23. The checks are computed for what the line
// holds, so only the shape can refuse them.
TEST_P(DecodeIntact, RefusesLinesOutOfShapeWhoseChecksPass) {
    uint8_t block[LINE_DATA_BYTES] = {};
    char line[LINE_BUFFER_SIZE + 1] = {};
    encode_data_line(block, 7, line);
    const int groups[][4] = {{0, 0, 0, 213}, {215, 215, 215, 213}, {215, 215, 215, 212}, {0, 0, 0, 215},
                             {215, 215, 215, 215}};
    for (int at : {0, 28, 60}) {
        for (const auto &g : groups) {
            char trial[LINE_BUFFER_SIZE + 1];
            memcpy(trial, line, sizeof trial);
            for (int k = 0; k < 4; k++) trial[at + k] = static_cast<char>(code_table[g[k]]);
            finish_data_line(trial, 7);
            expect_agrees(trial, "group");
        }
    }
    // A data field of 2^23 and more that carries the right data check.
    for (uint32_t above : {0u, 1u, 100u}) {
        char trial[LINE_BUFFER_SIZE + 1];
        memcpy(trial, line, sizeof trial);
        const uint32_t v = compute_data_check(trial) + (1u << 23) + (above << 14);
        trial[64] = static_cast<char>(code_table[v % 216]);
        trial[65] = static_cast<char>(code_table[(v / 216) % 216]);
        trial[66] = static_cast<char>(code_table[v / 46656]);
        set_line_check(trial);
        uint8_t out[LINE_DATA_BYTES];
        EXPECT_FALSE(decode_intact_line(trial, out)) << above;
        expect_agrees(trial, "field");
    }
}

// Random bytes, and random lines damaged in several places: nothing but
// the definition decides.
TEST_P(DecodeIntact, AgreesWithTheDefinitionOnDamagedAndRandomLines) {
    std::mt19937 rng(9);
    int intact = 0;
    for (int n = 0; n < 20000; n++) {
        uint8_t block[LINE_DATA_BYTES];
        for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
        char line[LINE_BUFFER_SIZE + 1] = {};
        if (n % 4 == 0) {
            for (int i = 0; i < LINE_LENGTH; i++) line[i] = static_cast<char>(rng());
        } else {
            encode_data_line(block, static_cast<int>(rng() % 512), line);
            for (int k = n % 4 - 1; k > 0; k--) line[rng() % LINE_LENGTH] = static_cast<char>(rng());
        }
        intact += intact_by_definition(line);
        expect_agrees(line, "random");
    }
    EXPECT_GT(intact, 4000);  // the undamaged quarter at least
}

INSTANTIATE_ON_EVERY_CODEC_PATH(DecodeIntact);
