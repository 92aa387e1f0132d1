#pragma once
// The 216-character code alphabet: digit values 0..215 to bytes and back.

#include <cstdint>

constexpr int ALPHABET_SIZE = 216;
constexpr uint8_t INVALID_CODE = 255;

extern uint8_t code_table[ALPHABET_SIZE];  // digit -> character
extern uint8_t decode_table[256];          // character -> digit, or INVALID_CODE

void init_code_table();
void init_decode_table();

// Runs of byte values that make up the alphabet, in digit order.
struct AlphabetRun {
    int first;
    int last;
};
constexpr AlphabetRun ALPHABET_RUNS[] = {{33, 41}, {43, 126}, {128, 144}, {146, 146}, {148, 252}};

// The character of digit 0..215, for tables built at compile time.
constexpr uint8_t code_char(int digit) {
    for (const AlphabetRun &run : ALPHABET_RUNS) {
        const int size = run.last - run.first + 1;
        if (digit < size) return static_cast<uint8_t>(run.first + digit);
        digit -= size;
    }
    return INVALID_CODE;
}

// The digit of a character, or INVALID_CODE, for tables built at compile time.
constexpr uint8_t code_digit(uint8_t c) {
    int digit = 0;
    for (const AlphabetRun &run : ALPHABET_RUNS) {
        if (c >= run.first && c <= run.last) return static_cast<uint8_t>(digit + c - run.first);
        digit += run.last - run.first + 1;
    }
    return INVALID_CODE;
}

// Both directions as tables fixed at compile time, for the hot paths (the
// same values as code_table and decode_table, needing no initialisation).
struct CodeTables {
    uint8_t chars[ALPHABET_SIZE];  // digit -> character
    uint8_t digits[256];           // character -> digit, or INVALID_CODE
};

constexpr CodeTables make_code_tables() {
    CodeTables t{};
    for (int d = 0; d < ALPHABET_SIZE; d++) t.chars[d] = code_char(d);
    for (int b = 0; b < 256; b++) t.digits[b] = code_digit(static_cast<uint8_t>(b));
    return t;
}

inline constexpr CodeTables CODE_TABLES = make_code_tables();
