#include "codec/crc32.h"

namespace {

// Eight tables so that eight bytes take one step (slicing by eight).
struct Crc32Tables {
    uint32_t t[8][256];
    Crc32Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Crc32Tables &tables() {
    static const Crc32Tables instance;
    return instance;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t n) {
    const Crc32Tables &tb = tables();
    uint32_t c = ~crc;
    while (n >= 8) {
        const uint32_t lo = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                 uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
        c = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^
            tb.t[4][lo >> 24] ^ tb.t[3][data[4]] ^ tb.t[2][data[5]] ^ tb.t[1][data[6]] ^
            tb.t[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n-- > 0) c = (c >> 8) ^ tb.t[0][(c ^ *data++) & 0xFF];
    return ~c;
}
