#include "rebuild_line_reference.h"

#include <cstdint>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"

namespace {

bool checks_pass(char *trial, bool header) {
    if (header) return header_check(trial, false) == 1;
    int data_check = 0;
    int line_number = 0;
    read_data_field(trial, data_check, line_number);
    return compute_data_check(trial) == data_check;
}

// Runs the line check of a trial whose positions above p are already in
// tail (the register after feeding them), with c at p and prefix[p-1..0].
int check_from(uint16_t tail, uint8_t c, const uint8_t *prefix, int p) {
    uint16_t r = crc_update(tail, c);
    for (int q = p - 1; q >= 0; q--) r = crc_update(r, prefix[q]);
    return r & 0x7FFF;
}

}  // namespace

int reference_rebuild_line(char *line, int header_mode) {
    const bool header = header_mode != 0;
    int length = 0;
    while (length <= LINE_LENGTH + 2 && line[length] != '\0') length++;
    int chars = length;
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    if (chars < LINE_LENGTH - 1 || chars > LINE_LENGTH + 1) return 0;

    uint8_t candidates[ALPHABET_SIZE];
    memcpy(candidates, code_table, ALPHABET_SIZE);
    if (header) candidates[ALPHABET_SIZE - 1] = ' ';

    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    const int expected = decode_table[s[chars - 2]] + 216 * decode_table[s[chars - 1]];

    char trial[LINE_LENGTH + 2];
    trial[LINE_LENGTH] = '\n';
    trial[LINE_LENGTH + 1] = '\0';
    const uint8_t *t = reinterpret_cast<const uint8_t *>(trial);

    if (chars == LINE_LENGTH - 1) {
        uint16_t tail = 0;
        for (int p = 66; p >= 0; p--) {
            memcpy(trial, line, p);
            memcpy(trial + p + 1, line + p, LINE_LENGTH - 1 - p);
            for (int v = 0; v < ALPHABET_SIZE; v++) {
                trial[p] = static_cast<char>(candidates[v]);
                if (check_from(tail, candidates[v], t, p) == expected && checks_pass(trial, header)) {
                    memcpy(line, trial, sizeof trial);
                    return 1;
                }
            }
            if (p > 0) tail = crc_update(tail, s[p - 1]);
        }
        return 0;
    }

    if (chars == LINE_LENGTH) {
        uint16_t tail = 0;
        for (int p = 66; p >= 0; p--) {
            memcpy(trial, line, LINE_LENGTH);
            for (int v = 0; v < ALPHABET_SIZE; v++) {
                trial[p] = static_cast<char>(candidates[v]);
                if (check_from(tail, candidates[v], t, p) == expected && checks_pass(trial, header)) {
                    memcpy(line, trial, sizeof trial);
                    return 1;
                }
            }
            tail = crc_update(tail, s[p]);
        }
        return 0;
    }

    for (int p = 67; p >= 0; p--) {
        memcpy(trial, line, p);
        memcpy(trial + p, line + p + 1, LINE_LENGTH - p);
        if (compute_line_check(trial) == expected && checks_pass(trial, header)) {
            memcpy(line, trial, sizeof trial);
            return 1;
        }
    }
    return 0;
}
