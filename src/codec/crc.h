#pragma once
// The 16-bit CRC (polynomial 0x1021, MSB first, no augmentation, no final
// XOR) behind every check of the system.

#include <cstdint>

extern uint16_t crc_table[256];

void init_crc_table();

// One CRC step: feeds byte b into register crc, returns the new register.
inline uint16_t crc_update(uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>(((crc & 0xFF) << 8 | b) ^ crc_table[crc >> 8]);
}

// CRC over n bytes from 0, fed in ascending order.
uint16_t crc_block(const uint8_t *data, int n);
