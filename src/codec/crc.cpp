/*
 * Builds the table behind crc_update and runs the CRC over blocks; init_crc_table must come first.
 */
#include "codec/crc.h"

uint16_t crc_table[256];

void init_crc_table() {
    // Basis values for bits 7 down to 0 of the table index.
    static const uint16_t BASIS[8] = {0x9188, 0x48C4, 0x2462, 0x1231,
                                      0x8108, 0x4084, 0x2042, 0x1021};
    for (int j = 0; j < 256; j++) {
        uint16_t value = 0;
        // Set bits combine by XOR: index 3 gives 0x2042 ^ 0x1021 = 0x3063.
        for (int bit = 7; bit >= 0; bit--)
            if (j & (1 << bit)) value ^= BASIS[7 - bit];
        crc_table[j] = value;
    }
}

uint16_t crc_block(const uint8_t *data, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; i++) crc = crc_update(crc, data[i]);
    return crc;
}
