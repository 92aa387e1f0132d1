// Line repair on arbitrary lines: the fast search and the exhaustive literal
// search must agree on result and buffer in data and header mode, and
// neither may touch memory outside the caller's buffer.
//
// Input: byte 0 flags, byte 1 a position, byte 2 a character, then the line
// text (at most 80 bytes). Flag bit 0: make positions 0..66 pass the line
// check first (when there are 69 characters); bits 1-2: then lose, garble
// or add a character at the position; bit 3: append a newline.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/rebuild_line.h"
#include "rebuild_line_reference.h"

namespace {

constexpr size_t MAX_TEXT = 80;
constexpr size_t BUFFER = 96;

bool tables_built = [] {
    init_crc_table();
    init_decode_table();
    init_code_table();
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!tables_built || size < 3) return 0;
    const uint8_t flags = data[0];
    const size_t position = data[1];
    const char character = static_cast<char>(data[2]);
    data += 3;
    size -= 3;

    char text[BUFFER];
    memset(text, 0, sizeof text);
    size_t n = size < MAX_TEXT ? size : MAX_TEXT;
    memcpy(text, data, n);
    n = strlen(text);

    if ((flags & 1) && n >= static_cast<size_t>(LINE_LENGTH)) {
        set_line_check(text);
        n = LINE_LENGTH;
    }
    switch ((flags >> 1) & 3) {
    case 1:
        if (position < n) {
            memmove(text + position, text + position + 1, n - position);
            n--;
        }
        break;
    case 2:
        if (position < n && character != '\0') text[position] = character;
        break;
    case 3:
        if (position <= n && n < MAX_TEXT && character != '\0') {
            memmove(text + position + 1, text + position, n - position + 1);
            text[position] = character;
            n++;
        }
        break;
    default: break;
    }
    if ((flags & 8) && n < MAX_TEXT) text[n++] = '\n';
    text[n] = '\0';

    for (int mode = 0; mode < 2; mode++) {
        char fast[BUFFER];
        char literal[BUFFER];
        memcpy(fast, text, sizeof fast);
        memcpy(literal, text, sizeof literal);
        int a = rebuild_line(fast, mode);
        int b = reference_unique_rebuild_line(literal, mode);
        if (a != b || memcmp(fast, literal, sizeof fast) != 0) abort();
        if (a == 0 && memcmp(fast, text, sizeof fast) != 0) abort();
    }
    return 0;
}
