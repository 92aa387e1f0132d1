#pragma once
// CRC-32 of the IEEE 802.3 kind (reflected polynomial 0xEDB88320, register
// started at 0xFFFFFFFF, result inverted): the whole-file check carried by
// recovery files. crc32_update(0, "123456789", 9) is 0xCBF43926.

#include <cstddef>
#include <cstdint>

// Continues the CRC `crc` (0 for an empty start) over n more bytes and
// returns it; crc32_update(crc32_update(0, a, n), b, m) is the CRC of a
// followed by b.
// Runs of 64 bytes and more go through carry-less multiplication where the
// processor has it; the result is the same.
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t n);

// False: the tables alone (for tests and benchmarks). Process-wide.
extern bool crc32_folding_used;
