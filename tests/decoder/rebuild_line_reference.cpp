#include "rebuild_line_reference.h"

#include <cstdint>
#include <cstring>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"

namespace {

// The second stage of the literal search: the data check alone, or the
// header check.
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

// Every check a trusted line passes besides its line check.
bool all_checks_pass(char *trial, bool header) {
    if (!header) {
        for (int i = 0; i < LINE_LENGTH; i++)
            if (decode_table[static_cast<uint8_t>(trial[i])] == INVALID_CODE) return false;
    }
    return checks_pass(trial, header);
}

// The length without newline for a repairable line (68..70), else -1.
int repairable_chars(const char *line) {
    int length = 0;
    while (length <= LINE_LENGTH + 2 && line[length] != '\0') length++;
    int chars = length;
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    return chars < LINE_LENGTH - 1 || chars > LINE_LENGTH + 1 ? -1 : chars;
}

}  // namespace

int reference_unique_rebuild_line(char *line, int header_mode) {
    const bool header = header_mode != 0;
    const int chars = repairable_chars(line);
    if (chars < 0) return 0;
    uint8_t candidates[ALPHABET_SIZE];
    memcpy(candidates, code_table, ALPHABET_SIZE);
    if (header) candidates[ALPHABET_SIZE - 1] = ' ';
    // Header lines are repaired only before their line check.
    const int last_position = header ? 66 : 68;

    char found[LINE_LENGTH + 2];
    int distinct = 0;
    char trial[LINE_LENGTH + 2];
    trial[LINE_LENGTH] = '\n';
    trial[LINE_LENGTH + 1] = '\0';
    const uint8_t *t = reinterpret_cast<const uint8_t *>(trial);
    // The trial at hand, whose line check is already known to be check.
    auto consider = [&](int check) {
        if (check != read_line_check(trial) || !all_checks_pass(trial, header)) return;
        if (distinct == 0) memcpy(found, trial, sizeof trial);
        if (distinct == 0 || memcmp(found, trial, LINE_LENGTH) != 0) distinct++;
    };
    // Positions above p of the trial (from 66 down) feed the register
    // first; a change at p leaves them as they are.
    auto tail_above = [&](int p) {
        uint16_t tail = 0;
        for (int q = 66; q > p; q--) tail = crc_update(tail, t[q]);
        return tail;
    };
    if (chars == LINE_LENGTH - 1) {
        for (int p = 0; p <= last_position; p++) {
            memcpy(trial, line, p);
            memcpy(trial + p + 1, line + p, LINE_LENGTH - 1 - p);
            const uint16_t tail = tail_above(p);
            for (uint8_t c : candidates) {
                trial[p] = static_cast<char>(c);
                consider(p <= 66 ? check_from(tail, c, t, p) : compute_line_check(trial));
            }
        }
    } else if (chars == LINE_LENGTH) {
        for (int p = 0; p <= last_position; p++) {
            memcpy(trial, line, LINE_LENGTH);
            const uint16_t tail = tail_above(p);
            for (uint8_t c : candidates) {
                trial[p] = static_cast<char>(c);
                consider(p <= 66 ? check_from(tail, c, t, p) : compute_line_check(trial));
            }
        }
    } else {
        for (int p = 0; p <= last_position + 1; p++) {
            memcpy(trial, line, p);
            memcpy(trial + p, line + p + 1, LINE_LENGTH - p);
            consider(compute_line_check(trial));
        }
    }
    if (distinct != 1) return 0;
    memcpy(line, found, sizeof found);
    return 1;
}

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
