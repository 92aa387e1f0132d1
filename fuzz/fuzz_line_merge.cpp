// Two damaged copies of one data line put together, judged for
// correctness, not only for crashes.
//
// A data line O is built from the input and two copies are damaged by up
// to three edits each (a character lost, garbled to any byte or added, at
// any position). Property: where both copies were only garbled, never at
// one position or at neighbouring positions of the two, O is among the
// lines the merge tries, so a merged line is O (another line passing every
// check as well makes the merge refuse). Other merged lines are counted
// (KAVRO_FUZZ_STATS=1), not failed: a line the checks cannot tell from O.
//
// With bit 4 of byte 0, copy B is a copy of the same block sent as line
// number + 510 (modulo 512), merged with merge_renumbered_copies: the same
// property, where the data field of one copy and the line check of the
// other came through.
//
// Input layout (missing bytes read as zero):
//   0      bits 0-1 edits of copy A (0-3), bits 2-3 edits of copy B,
//          bit 4 copy B under another number
//   1-2    line number (9 bits)
//   3-11   copy A's edits: kind (mod 3: lose, garble, add), position, byte
//   12-20  copy B's edits
//   21-82  the 62-byte block

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_format.h"
#include "decoder/line_merge.h"

namespace {

constexpr size_t INPUT_BYTES = 21 + LINE_DATA_BYTES;

unsigned long merged_other = 0, merged_original = 0, refused = 0;

bool tables_built = [] {
    init_crc_table();
    init_decode_table();
    init_code_table();
    if (getenv("KAVRO_FUZZ_STATS"))
        atexit([] {
            fprintf(stderr, "merged as the original %lu, as another line %lu, refused %lu\n", merged_original,
                    merged_other, refused);
        });
    return true;
}();

// Applies the edits; positions garbled go into garbled, and plain is
// cleared by any other edit (or a garble that changed nothing).
std::string damaged(const std::string &line, const uint8_t *edits, int count, std::set<size_t> &garbled,
                    bool &plain) {
    std::string text = line;
    for (int k = 0; k < count; k++) {
        const uint8_t *e = edits + 3 * k;
        const size_t position = e[1];
        const char byte = static_cast<char>(e[2]);
        switch (e[0] % 3) {
        case 0:
            plain = false;
            if (position < text.size()) text.erase(position, 1);
            break;
        case 1:
            if (position < text.size()) {
                if (text[position] == byte || byte == '\n' || byte == '\0') plain = false;
                text[position] = byte;
                garbled.insert(position);
            }
            break;
        default:
            plain = false;
            if (position <= text.size()) text.insert(position, 1, byte);
            break;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)tables_built;
    uint8_t in[INPUT_BYTES] = {};
    memcpy(in, data, size < INPUT_BYTES ? size : INPUT_BYTES);
    char buffer[LINE_BUFFER_SIZE + 16] = {};
    encode_data_line(in + 21, (in[1] | in[2] << 8) & 0x1FF, buffer);
    const std::string original(buffer, LINE_LENGTH);

    std::set<size_t> garbled_a, garbled_b;
    bool plain = true;
    const std::string a = damaged(original, in + 3, in[0] & 3, garbled_a, plain);
    const std::string b = damaged(original, in + 12, (in[0] >> 2) & 3, garbled_b, plain);
    for (size_t p : garbled_a)
        if (garbled_b.count(p) || garbled_b.count(p + 1) || (p > 0 && garbled_b.count(p - 1))) plain = false;

    char out[LINE_LENGTH + 2];
    memset(out, 'x', sizeof out);
    bool merged = false;
    if (in[0] & 16) {
        // b sent as another line: a renumbered merge. The original is among
        // the choices of one way round when that way's data field and line
        // check (the data field of one copy, the line check of the other)
        // came through.
        const int number = (in[1] | in[2] << 8) & 0x1FF;
        const int b_number = (number + 510) & 0x1FF;
        char line[LINE_BUFFER_SIZE + 16] = {};
        encode_data_line(in + 21, b_number, line);
        std::set<size_t> garbled_other;
        bool plain_other = plain;
        const std::string other = damaged(std::string(line, LINE_LENGTH), in + 12, (in[0] >> 2) & 3, garbled_other,
                                          plain_other);
        auto hit = [](const std::set<size_t> &g, size_t from, size_t to) {
            return g.lower_bound(from) != g.end() && *g.lower_bound(from) < to;
        };
        const bool a_field = hit(garbled_a, 64, 67), a_check = hit(garbled_a, 67, 69);
        const bool b_field = hit(garbled_other, 64, 67), b_check = hit(garbled_other, 67, 69);
        plain = plain_other && ((!a_check && !b_field) || (!b_check && !a_field));
        merged = merge_renumbered_copies(a.c_str(), number, other.c_str(), b_number, out);
    } else {
        merged = merge_line_copies(a.c_str(), b.c_str(), out);
    }
    if (!merged) {
        refused++;
        return 0;
    }
    if (out[LINE_LENGTH] != '\n' || out[LINE_LENGTH + 1] != '\0') abort();
    if (memcmp(out, original.data(), LINE_LENGTH) == 0) {
        merged_original++;
        return 0;
    }
    if (plain) {
        fprintf(stderr, "merge gave another line where the original was among its choices\n");
        abort();
    }
    merged_other++;
    return 0;
}
