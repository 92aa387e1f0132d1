#include "rebuild_line_reference.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Every check a trusted line passes besides its line check: for data lines
// all characters in the alphabet, every group of four below 2^31 and the
// data field below 2^23.
bool all_checks_pass(char *trial, bool header) {
    if (!header) {
        const uint8_t *t = reinterpret_cast<const uint8_t *>(trial);
        for (int i = 0; i < LINE_LENGTH; i++)
            if (decode_table[t[i]] == INVALID_CODE) return false;
        for (int g = 0; g < 64; g += 4) {
            uint64_t v = 0;
            for (int k = 3; k >= 0; k--) v = v * 216 + decode_table[t[g + k]];
            if (v >= (uint64_t{1} << 31)) return false;
        }
        if (decode_table[t[64]] + 216u * decode_table[t[65]] + 46656u * decode_table[t[66]] >=
            (1u << 23))
            return false;
    }
    return checks_pass(trial, header);
}

int edit_distance(const std::string &a, const std::string &b) {
    std::vector<int> previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) previous[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); j++)
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1,
                               previous[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
        previous = row;
    }
    return previous[b.size()];
}

// The repair is doubtful when the line that one of the two invisible pairs
// of changes makes of it passes every check and explains the received line
// with no more damage than the repair.
bool doubtful_repair(const char *found, const char *received, int chars) {
    const std::string got(received, static_cast<size_t>(chars));
    const int repair = edit_distance(got, std::string(found, LINE_LENGTH));
    const int pairs[2][4] = {{29, 30, 0x72, 0x58}, {33, 34, 0x58, 0x72}};
    for (const auto &pair : pairs) {
        char twin[LINE_LENGTH + 2];
        memcpy(twin, found, sizeof twin);
        twin[pair[0]] = static_cast<char>(twin[pair[0]] ^ pair[2]);
        twin[pair[1]] = static_cast<char>(twin[pair[1]] ^ pair[3]);
        if (compute_line_check(twin) != read_line_check(twin) || !all_checks_pass(twin, false))
            continue;
        if (edit_distance(got, std::string(twin, LINE_LENGTH)) <= repair) return true;
    }
    return false;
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
    if (!header && doubtful_repair(found, line, chars)) return 0;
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
