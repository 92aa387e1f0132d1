#pragma once
// Per-position contributions to the data check and the line check, built
// at compile time; shared by the portable checks and the vector encoder.

#include <cstdint>

namespace check_tables {

constexpr int DATA_CHARS = 64;   // positions 0..63 feed the data check
constexpr int FIELD_CHARS = 3;   // positions 64..66 feed the line check only
constexpr int LINE_CHARS = DATA_CHARS + FIELD_CHARS;

// The CRC has no final XOR, so it is linear over GF(2): a check is the XOR
// of one contribution per position, independent of the others, and the
// processor can look them up side by side instead of waiting on each step.
// The contribution of byte b is b fed into a zero register followed by as
// many zero bytes as come after it: 63 - p for the data check (fed
// ascending), p for the line check (fed from 66 down to 0).

// One CRC step feeding a zero byte (polynomial 0x1021, MSB first).
constexpr uint16_t step_zero(uint16_t reg) {
    unsigned t = static_cast<unsigned>(reg >> 8) << 8;
    for (int i = 0; i < 8; i++) t = (t & 0x8000) ? ((t << 1) ^ 0x1021) : (t << 1);
    return static_cast<uint16_t>((((reg & 0xFFu) << 8) ^ t) & 0xFFFF);
}

// The images of the eight bits of a byte after some number of zero steps.
struct BitImages {
    uint16_t of[8];
};

constexpr BitImages advanced(BitImages b) {
    for (uint16_t &image : b.of) image = step_zero(image);
    return b;
}

// Contributions of the 256 byte values, from the images of their bits.
struct StepTable {
    uint16_t of[256];
};

constexpr StepTable contributions(const BitImages &b) {
    StepTable t{};
    // Entry (1 << i) + j is entry j plus bit i's image.
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < (1 << i); j++)
            t.of[(1 << i) + j] = static_cast<uint16_t>(t.of[j] ^ b.of[i]);
    return t;
}

struct CheckTables {
    // Positions 0..63: data-check contribution << 16 | line-check contribution.
    uint32_t both[DATA_CHARS][256];
    // Positions 64..66: line-check contribution.
    uint16_t field[FIELD_CHARS][256];
};

// Position p is followed by p zero steps in the line check and by 63 - p in
// the data check; both sets of images are carried from one position to the
// next, so each step is taken once.
constexpr CheckTables make_check_tables() {
    CheckTables t{};
    BitImages line{{1, 2, 4, 8, 16, 32, 64, 128}};
    BitImages data = line;
    BitImages data_at[DATA_CHARS] = {};
    for (int p = DATA_CHARS - 1; p >= 0; p--) {
        data_at[p] = data;
        data = advanced(data);
    }
    for (int p = 0; p < LINE_CHARS; p++) {
        const StepTable l = contributions(line);
        if (p < DATA_CHARS) {
            const StepTable d = contributions(data_at[p]);
            for (int b = 0; b < 256; b++) t.both[p][b] = static_cast<uint32_t>(d.of[b]) << 16 | l.of[b];
        } else {
            for (int b = 0; b < 256; b++) t.field[p - DATA_CHARS][b] = l.of[b];
        }
        line = advanced(line);
    }
    return t;
}

inline constexpr CheckTables CHECK_TABLES = make_check_tables();

}  // namespace check_tables

using check_tables::CHECK_TABLES;
using check_tables::CheckTables;
