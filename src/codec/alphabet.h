#pragma once
// The 216-character code alphabet: digit values 0..215 to bytes and back.

#include <cstdint>

constexpr int ALPHABET_SIZE = 216;
constexpr uint8_t INVALID_CODE = 255;

extern uint8_t code_table[ALPHABET_SIZE];  // digit -> character
extern uint8_t decode_table[256];          // character -> digit, or INVALID_CODE

void init_code_table();
void init_decode_table();
