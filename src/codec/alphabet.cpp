#include "codec/alphabet.h"

#include <cstring>

uint8_t code_table[ALPHABET_SIZE];
uint8_t decode_table[256];

namespace {
// Runs of byte values that make up the alphabet, in digit order.
struct ByteRun {
    int first;
    int last;
};
constexpr ByteRun ALPHABET_RUNS[] = {{33, 41}, {43, 126}, {128, 144}, {146, 146}, {148, 252}};
}  // namespace

void init_code_table() {
    int digit = 0;
    for (const ByteRun &run : ALPHABET_RUNS)
        for (int b = run.first; b <= run.last; b++) code_table[digit++] = static_cast<uint8_t>(b);
}

void init_decode_table() {
    memset(decode_table, INVALID_CODE, sizeof decode_table);
    int digit = 0;
    for (const ByteRun &run : ALPHABET_RUNS)
        for (int b = run.first; b <= run.last; b++) decode_table[b] = static_cast<uint8_t>(digit++);
}
