/*
 * Copies the compile-time code tables into writable globals, which hold zeros until their init
 * functions have run.
 */
#include "codec/alphabet.h"

#include <cstring>

uint8_t code_table[ALPHABET_SIZE];
uint8_t decode_table[256];

void init_code_table() {
    for (int digit = 0; digit < ALPHABET_SIZE; digit++) code_table[digit] = CODE_TABLES.chars[digit];
}

void init_decode_table() {
    for (int b = 0; b < 256; b++) decode_table[b] = CODE_TABLES.digits[b];
}
