/*
 * Fills the lookup tables for GF(2^8) and GF(2^16) arithmetic and for the evaluation points. Order
 * matters: gf16_mul reads the byte tables, and both the logarithms and the points are computed
 * with gf16_mul, so build_gf8 runs first. The locator tables come last, and a file-local flag set
 * at the very end turns later calls into no-ops.
 */
#include "erasure/field.h"

#include "erasure/locator.h"

uint8_t gf8_products[256][256];
uint8_t gf8_nibble_products[256][32];
uint8_t gf8_times_constant[256];
uint16_t gf16_log[65536];
uint16_t gf16_exp[65535];
uint16_t cantor_basis[16];
uint16_t point_low[256];
uint16_t point_high[256];

namespace {

bool tables_built = false;

void build_gf8() {
    // 2 is primitive for 0x11D: its powers run through all 255 nonzero bytes.
    uint8_t exp[255];
    uint8_t log[256] = {0};
    unsigned x = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = static_cast<uint8_t>(x);
        log[x] = static_cast<uint8_t>(i);
        x <<= 1;
        if (x & 0x100) x ^= GF8_POLYNOMIAL;
    }
    // Zero has no logarithm, so products with 0 are handled apart; otherwise exponents add modulo
    // 255.
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            gf8_products[a][b] =
                (a == 0 || b == 0) ? 0 : exp[(log[a] + log[b]) % 255];
    for (int k = 0; k < 256; k++) {
        for (int e = 0; e < 16; e++) {
            gf8_nibble_products[k][e] = gf8_products[k][e];
            gf8_nibble_products[k][16 + e] = gf8_products[k][e << 4];
        }
        gf8_times_constant[k] = gf8_products[TOWER_CONSTANT][k];
    }
}

void build_gf16_logs() {
    uint16_t x = 1;
    for (uint32_t i = 0; i < FIELD_MODULUS; i++) {
        gf16_exp[i] = x;
        gf16_log[x] = static_cast<uint16_t>(i);
        x = gf16_mul(x, FIELD_GENERATOR);
    }
    gf16_log[0] = 0;
}

void build_points() {
    uint16_t v = CANTOR_TOP;
    for (int j = 15; j >= 0; j--) {
        cantor_basis[j] = v;
        v = static_cast<uint16_t>(gf16_mul(v, v) ^ v);
    }
    // Splitting the index by byte needs just two 256-entry tables: point 0x0103 is point_high[1] ^
    // point_low[3], that is v_8 ^ v_0 ^ v_1.
    for (int t = 0; t < 256; t++) {
        uint16_t low = 0, high = 0;
        for (int j = 0; j < 8; j++)
            if (t & (1 << j)) {
                low ^= cantor_basis[j];
                high ^= cantor_basis[8 + j];
            }
        point_low[t] = low;
        point_high[t] = high;
    }
}

}  // namespace

void init_erasure_tables() {
    if (tables_built) return;
    build_gf8();
    build_gf16_logs();
    build_points();
    build_locator_tables();
    tables_built = true;
}
