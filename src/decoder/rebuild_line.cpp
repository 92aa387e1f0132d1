#include "decoder/rebuild_line.h"

#include "codec/check_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"

// The search tries every single-character repair and keeps the result only
// when exactly one repaired line passes every check: two different lines
// that both explain the damage mean that the bytes cannot be known. Instead of
// running the line check for each of the 216 candidates, it uses that the
// line check (CRC from 0 without final XOR, positions 66 down to 0) is linear
// over GF(2): the check is the XOR of one contribution per position, and the
// contribution of byte b at position p is b pushed through p further CRC
// steps of zero bytes, a fixed 8-bit to 16-bit linear map. At each position
// the candidates that give the expected 15-bit check are solved for directly
// (usually none or one, two where the 15-bit mask hides one input bit); only
// those go on to the data check or the header check, in candidate order.

namespace {

constexpr int CHECKED_CHARS = 67;      // positions 0..66 feed the line check
constexpr unsigned LINE_CHECK_MASK = 0x7FFF;
constexpr int HEADER_SPACE_RANK = 215;  // in header mode the space takes value 215's place
constexpr int TRIAL_BYTES = LINE_LENGTH + 2;  // 69 characters, "\n", terminator

// One CRC step (polynomial 0x1021, most significant bit first) feeding a zero byte.
constexpr uint16_t crc_step_zero(uint16_t reg) {
    unsigned t = static_cast<unsigned>(reg >> 8) << 8;
    for (int i = 0; i < 8; i++) t = (t & 0x8000) ? ((t << 1) ^ 0x1021) : (t << 1);
    return static_cast<uint16_t>((((reg & 0xFFu) << 8) ^ t) & 0xFFFF);
}

// contribution(p, b) = low[p][b & 15] ^ high[p][b >> 4]: what byte b at
// position p adds to the 16-bit line check register.
struct ContributionTables {
    uint16_t low[CHECKED_CHARS][16];
    uint16_t high[CHECKED_CHARS][16];
};

constexpr ContributionTables make_contribution_tables() {
    ContributionTables t{};
    uint16_t bit_image[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    for (int p = 0; p < CHECKED_CHARS; p++) {
        for (int nibble = 0; nibble < 16; nibble++) {
            uint16_t lo = 0, hi = 0;
            for (int i = 0; i < 4; i++) {
                if (nibble & (1 << i)) {
                    lo = static_cast<uint16_t>(lo ^ bit_image[i]);
                    hi = static_cast<uint16_t>(hi ^ bit_image[4 + i]);
                }
            }
            t.low[p][nibble] = lo;
            t.high[p][nibble] = hi;
        }
        for (int i = 0; i < 8; i++) bit_image[i] = crc_step_zero(bit_image[i]);
    }
    return t;
}

constexpr ContributionTables CONTRIBUTIONS = make_contribution_tables();

inline uint16_t contribution(int p, uint8_t b) {
    return static_cast<uint16_t>(CONTRIBUTIONS.low[p][b & 15] ^ CONTRIBUTIONS.high[p][b >> 4]);
}

// Solving contribution(p, e) = target (low 15 bits) for e at one position.
// The 15-bit images of the eight input bits are brought to reduced echelon
// form: each basis vector owns one lead bit that no other basis vector has.
// A target in the image is then the XOR of the basis vectors whose lead bits
// it has, so a candidate e is a linear function of the target, read from
// four nibble tables; a target outside the image gives an e whose image
// differs from it. kernel is a nonzero input with a zero 15-bit image, when
// the mask hides one input bit.
struct PositionSolver {
    uint8_t pick[4][16];
    uint8_t kernel_count;
    uint8_t kernel;
};

struct SolverTables {
    PositionSolver at[CHECKED_CHARS];
};

constexpr int highest_bit(unsigned v) {
    int b = -1;
    while (v) {
        v >>= 1;
        b++;
    }
    return b;
}

constexpr SolverTables make_solver_tables() {
    SolverTables tables{};
    for (int p = 0; p < CHECKED_CHARS; p++) {
        unsigned basis[8] = {};
        int lead[8] = {};
        unsigned combo[8] = {};
        int rank = 0;
        PositionSolver s{};
        for (int i = 0; i < 8; i++) {
            unsigned v = (i < 4 ? CONTRIBUTIONS.low[p][1 << i] : CONTRIBUTIONS.high[p][1 << (i - 4)]) &
                         LINE_CHECK_MASK;
            unsigned c = 1u << i;
            for (int j = 0; j < rank; j++) {
                if ((v >> lead[j]) & 1) {
                    v ^= basis[j];
                    c ^= combo[j];
                }
            }
            if (v == 0) {
                s.kernel = static_cast<uint8_t>(c);
                s.kernel_count++;
                continue;
            }
            // Keep the leads in descending order.
            int l = highest_bit(v);
            int k = rank;
            while (k > 0 && lead[k - 1] < l) {
                basis[k] = basis[k - 1];
                lead[k] = lead[k - 1];
                combo[k] = combo[k - 1];
                k--;
            }
            basis[k] = v;
            lead[k] = l;
            combo[k] = c;
            rank++;
        }
        // Clear each lead bit from the vectors with higher leads.
        for (int j = 0; j < rank; j++) {
            for (int k = 0; k < j; k++) {
                if ((basis[k] >> lead[j]) & 1) {
                    basis[k] ^= basis[j];
                    combo[k] ^= combo[j];
                }
            }
        }
        for (int n = 0; n < 4; n++) {
            for (int v = 0; v < 16; v++) {
                unsigned e = 0;
                for (int j = 0; j < rank; j++) {
                    int bit = lead[j] - 4 * n;
                    if (bit >= 0 && bit < 4 && ((v >> bit) & 1)) e ^= combo[j];
                }
                s.pick[n][v] = static_cast<uint8_t>(e);
            }
        }
        tables.at[p] = s;
    }
    return tables;
}

constexpr SolverTables SOLVERS = make_solver_tables();

constexpr bool at_most_one_hidden_bit() {
    for (int p = 0; p < CHECKED_CHARS; p++)
        if (SOLVERS.at[p].kernel_count > 1) return false;
    return true;
}
static_assert(at_most_one_hidden_bit(), "every position has at most two solutions");
static_assert(SOLVERS.at[1].kernel_count == 1 && SOLVERS.at[1].kernel == 0x80,
              "the top bit of position 1 reaches only bit 15");

// Byte values e with contribution(p, e) equal to target in the low 15 bits.
// Returns their number (0, 1 or 2).
inline int solve_position(int p, unsigned target, uint8_t solutions[2]) {
    const PositionSolver &s = SOLVERS.at[p];
    const uint8_t e = static_cast<uint8_t>(s.pick[0][target & 15] ^ s.pick[1][(target >> 4) & 15] ^
                                           s.pick[2][(target >> 8) & 15] ^ s.pick[3][target >> 12]);
    if (((contribution(p, e) ^ target) & LINE_CHECK_MASK) != 0) return 0;
    solutions[0] = e;
    if (s.kernel_count == 0) return 1;
    solutions[1] = static_cast<uint8_t>(e ^ s.kernel);
    return 2;
}

// Every single change of one character among positions 0..66 (position,
// and the XOR with the received byte), by the low 15 bits of what it adds
// to the line check: the changes that can explain a garbled line with a
// given check are the entries with that key. 67 * 256 entries, each the key
// << 16 | position << 8 | change, sorted (68 KB), with where each run of
// 128 keys begins, so that a lookup bisects some 70 entries.
constexpr uint32_t CHANGE_KEY_SHIFT = 16;
constexpr uint32_t KEY_RUN_SHIFT = 7;
constexpr uint32_t KEY_RUNS = (LINE_CHECK_MASK + 1) >> KEY_RUN_SHIFT;

struct ChangeIndex {
    std::vector<uint32_t> entries;
    uint16_t run_start[KEY_RUNS + 1];
};

// Sorted by counting: the changes are taken in order of position and
// change, so each key's entries come out in ascending order.
ChangeIndex make_change_index() {
    ChangeIndex index{};
    std::vector<uint32_t> start(LINE_CHECK_MASK + 2, 0);
    for (int p = 0; p < CHECKED_CHARS; p++)
        for (int e = 0; e < 256; e++) start[(contribution(p, static_cast<uint8_t>(e)) & LINE_CHECK_MASK) + 1]++;
    for (uint32_t key = 0; key <= LINE_CHECK_MASK; key++) start[key + 1] += start[key];
    for (uint32_t run = 0; run <= KEY_RUNS; run++)
        index.run_start[run] = static_cast<uint16_t>(start[std::min(run << KEY_RUN_SHIFT, LINE_CHECK_MASK + 1)]);
    index.entries.assign(CHECKED_CHARS * 256, 0);
    for (int p = 0; p < CHECKED_CHARS; p++)
        for (int e = 0; e < 256; e++) {
            const uint32_t key = contribution(p, static_cast<uint8_t>(e)) & LINE_CHECK_MASK;
            index.entries[start[key]++] = key << CHANGE_KEY_SHIFT | static_cast<uint32_t>(p) << 8 | static_cast<uint32_t>(e);
        }
    return index;
}

const ChangeIndex &change_index() {
    static const ChangeIndex index = make_change_index();
    return index;
}

// How a line is repaired: as a data line, or as a header-type line, either
// with the candidates of the literal search (value 215 replaced by a space)
// or, for a line of known shape, with every character it may hold (all of
// the alphabet, the space and the flag '*') and the shape as a further check.
struct RepairMode {
    bool header = false;
    bool (*shape)(const char *line) = nullptr;
    bool line_check_alone = false;  // a damaged line check alone explains a line
    // A damaged line check alone is counted among the explanations, so that
    // it makes any other one ambiguous, but is never taken itself.
    bool line_check_blocks = false;
};

// Place of character c in the candidate order, or -1 when it is no candidate.
inline int candidate_rank(uint8_t c, const RepairMode &mode) {
    if (mode.header && c == ' ') return HEADER_SPACE_RANK;
    if (mode.shape && c == '*') return ALPHABET_SIZE;
    int v = decode_table[c];
    if (v == INVALID_CODE) return -1;
    if (mode.header && !mode.shape && v == HEADER_SPACE_RANK) return -1;
    return v;
}

// Orders the solved characters by candidate rank and drops non-candidates.
inline int order_candidates(int count, uint8_t chars[2], const RepairMode &mode) {
    int rank0 = candidate_rank(chars[0], mode);
    if (count == 1) return rank0 < 0 ? 0 : 1;
    int rank1 = candidate_rank(chars[1], mode);
    if (rank0 < 0 && rank1 < 0) return 0;
    if (rank0 < 0) {
        chars[0] = chars[1];
        return 1;
    }
    if (rank1 < 0) return 1;
    if (rank1 < rank0) {
        uint8_t t = chars[0];
        chars[0] = chars[1];
        chars[1] = t;
    }
    return 2;
}

// Second stage, for a trial whose line check already matched: the data
// check and the shape of a data line, or the header check (and the shape,
// when one is known) of a header-type line.
bool trial_accepted(char *trial, const RepairMode &mode) {
    if (mode.header) return header_check(trial, false) == 1 && (!mode.shape || mode.shape(trial));
    if (!data_line_shape_valid(trial)) return false;
    int data_check = 0;
    int line_number = 0;
    read_data_field(trial, data_check, line_number);
    return compute_data_check(trial) == data_check;
}

// Two changes no check can see: position 29 xor 0x72 with 30 xor 0x58, and
// 33 xor 0x58 with 34 xor 0x72 leave both the data check and the line
// check as they were (the only such pairs among positions 0..63).
struct InvisiblePair {
    int first, second;
    uint8_t first_xor, second_xor;
};
constexpr InvisiblePair INVISIBLE_PAIRS[] = {{29, 30, 0x72, 0x58}, {33, 34, 0x58, 0x72}};

// True when b is a, or a with one character changed, lost or added.
bool within_one_edit(const char *a, int na, const char *b, int nb) {
    if (na == nb) {
        int differ = 0;
        for (int i = 0; i < na && differ < 2; i++) differ += a[i] != b[i];
        return differ < 2;
    }
    if (na - nb != 1 && nb - na != 1) return false;
    // The longer one with one character taken out.
    const char *longer = na > nb ? a : b;
    const char *shorter = na > nb ? b : a;
    const int n = na > nb ? nb : na;
    int i = 0;
    while (i < n && longer[i] == shorter[i]) i++;
    return memcmp(longer + i + 1, shorter + i, static_cast<size_t>(n - i)) == 0;
}

// A repaired data line one such pair away from another line that passes
// every check and that one damage of the received line would explain as
// well: the repair cannot tell the two apart. (A twin two damages away is
// far less likely than the repair; the risk of lines damaged in several
// places is judged for the whole file by DamageGauge. A line that arrived
// intact is no repair: its twin would need a damage where it needs none.)
bool has_invisible_twin(const char *repaired, const char *received, int received_chars) {
    if (received_chars == LINE_LENGTH && memcmp(repaired, received, LINE_LENGTH) == 0) return false;
    for (const InvisiblePair &pair : INVISIBLE_PAIRS) {
        char twin[TRIAL_BYTES];
        memcpy(twin, repaired, TRIAL_BYTES);
        twin[pair.first] = static_cast<char>(twin[pair.first] ^ pair.first_xor);
        twin[pair.second] = static_cast<char>(twin[pair.second] ^ pair.second_xor);
        if (!trial_accepted(twin, RepairMode{}) || compute_line_check(twin) != read_line_check(twin))
            continue;
        if (within_one_edit(received, received_chars, twin, LINE_LENGTH)) return true;
    }
    return false;
}

void finish_trial(char *trial) {
    trial[LINE_LENGTH] = '\n';
    trial[LINE_LENGTH + 1] = '\0';
}

// The repaired lines found so far: the first one, and whether another,
// different line also explains the damage. Different repairs that give
// the same line (a lost character in a run of equal ones) are one.
struct Candidates {
    char first[TRIAL_BYTES];
    int distinct = 0;

    void add(const char *trial) {
        if (distinct == 0) {
            memcpy(first, trial, TRIAL_BYTES);
            distinct = 1;
        } else if (distinct == 1 && memcmp(first, trial, LINE_LENGTH) != 0) {
            distinct = 2;
        }
    }
    bool ambiguous() const { return distinct > 1; }
};

// Data-check contribution of byte b at position p (0..63): the check is
// linear, so a trial that differs from a known line in a few positions has
// that line's check with those contributions exchanged.
inline unsigned data_contribution(int p, uint8_t b) { return CHECK_TABLES.both[p][b] >> 16; }
constexpr unsigned DATA_CHECK_BITS = 0x3FFF;
constexpr int DATA_CHECK_CHARS = 64;

// What the data check of a trial would be, given by the part that does not
// depend on the character tried at position p (rest) and the data check the
// trial carries; used only while p < 64 and positions 64..66 are known.
struct DataPrefilter {
    bool on = false;
    int p = 0;
    unsigned rest = 0;
    int carried = 0;

    bool may_pass(uint8_t c) const {
        return !on || ((rest ^ data_contribution(p, c)) & DATA_CHECK_BITS) == static_cast<unsigned>(carried);
    }
};

// Offers each solved character at position p of the trial line. The
// prefilter spares the full checks for characters whose data check fails.
void offer(char *trial, int p, const uint8_t *solved, int count, const RepairMode &mode,
           Candidates &found, const DataPrefilter &filter = DataPrefilter()) {
    for (int k = 0; k < count && !found.ambiguous(); k++) {
        if (!filter.may_pass(solved[k])) continue;
        trial[p] = static_cast<char>(solved[k]);
        if (trial_accepted(trial, mode)) found.add(trial);
    }
}

// A data line whose positions 0..66 are intact and only the line check
// characters were damaged (one of them lost, garbled, or a character added
// between or after them): the received check characters must be the true
// ones with that one change.
// True when it offered one; trial then holds it.
bool offer_damaged_line_check(const char *line, int chars, const RepairMode &mode,
                              Candidates &found, char trial[TRIAL_BYTES]) {
    memcpy(trial, line, CHECKED_CHARS);
    set_line_check(trial);
    finish_trial(trial);
    if (!trial_accepted(trial, mode)) return false;
    const char *r = line + CHECKED_CHARS;  // the received check characters
    const char a = trial[CHECKED_CHARS];
    const char b = trial[CHECKED_CHARS + 1];
    bool explained = false;
    if (chars == LINE_LENGTH - 1) {
        explained = r[0] == a || r[0] == b;  // the other one was lost
    } else if (chars == LINE_LENGTH) {
        explained = (r[0] == a) != (r[1] == b);  // exactly one differs
    } else {
        explained = (r[1] == a && r[2] == b) || (r[0] == a && r[2] == b) ||
                    (r[0] == a && r[1] == b);  // one of the three was added
    }
    if (explained) found.add(trial);
    return explained;
}

}  // namespace

namespace {

int repair(char *line, const RepairMode &mode) {
    const bool header = mode.header;

    // Length with the newline; a last line that arrived without one counts
    // as if it had it. The scan stops past 71 characters: no repair then.
    const int length = static_cast<int>(strnlen(line, LINE_LENGTH + 3));
    int chars = length;
    if (chars > 0 && line[chars - 1] == '\n') chars--;
    if (chars < LINE_LENGTH - 1 || chars > LINE_LENGTH + 1) return 0;

    Candidates found;
    // A damaged line check alone: for data lines, and for header-type lines
    // whose shape vouches for positions 0..66 with the header check; for the
    // other shaped lines only as a rival of every other explanation.
    char check_only[TRIAL_BYTES];
    const bool check_only_offered =
        (!header || mode.line_check_alone || mode.line_check_blocks) &&
        offer_damaged_line_check(line, chars, mode, found, check_only);

    const uint8_t *s = reinterpret_cast<const uint8_t *>(line);
    // The two characters before the newline carry the expected line check
    // for every other repair, which never changes them. A foreign character
    // there reads as 255 and the 15-bit check can never match.
    const unsigned expected = decode_table[s[chars - 2]] + 216u * decode_table[s[chars - 1]];

    char trial[TRIAL_BYTES];
    uint8_t solved[2] = {0, 0};

    if (expected > LINE_CHECK_MASK) {
        // Only the damaged line check can explain this line.
    } else if (chars == LINE_LENGTH - 1) {
        // One character lost: insert at p = 66..0. prefix holds the
        // contributions of received 0..p-1 at their own positions, tail
        // those of received p..65 shifted one place up.
        unsigned prefix = 0;
        for (int q = 0; q < CHECKED_CHARS - 1; q++) prefix ^= contribution(q, s[q]);
        unsigned tail = 0;
        // The same for the data check of data lines: received 0..p-1 in
        // place, received p..62 one place up (positions p+1..63).
        unsigned data_prefix = 0, data_tail = 0;
        for (int q = 0; q < DATA_CHECK_CHARS; q++) data_prefix ^= data_contribution(q, s[q]);
        int lost_carried = 0;
        {
            char field[LINE_LENGTH] = {};
            memcpy(field + 64, line + 63, 3);
            int number = 0;
            read_data_field(field, lost_carried, number);
        }
        for (int p = CHECKED_CHARS - 1; p >= 0 && !found.ambiguous(); p--) {
            if (p < DATA_CHECK_CHARS) data_prefix ^= data_contribution(p, s[p]);
            int count = solve_position(p, (prefix ^ tail ^ expected) & LINE_CHECK_MASK, solved);
            count = count ? order_candidates(count, solved, mode) : 0;
            DataPrefilter filter;
            if (count && !header && p < DATA_CHECK_CHARS) {
                // The trial's data field: received 63..65, one place up.
                filter.carried = lost_carried;
                filter.on = true;
                filter.p = p;
                filter.rest = data_prefix ^ data_tail;
                if (!filter.may_pass(solved[0]) && (count < 2 || !filter.may_pass(solved[1]))) count = 0;
            }
            if (count) {
                memcpy(trial, line, static_cast<size_t>(p));
                memcpy(trial + p + 1, line + p, static_cast<size_t>(LINE_LENGTH - 1 - p));
                finish_trial(trial);
                offer(trial, p, solved, count, mode, found, filter);
            }
            if (p > 0) {
                tail ^= contribution(p, s[p - 1]);
                prefix ^= contribution(p - 1, s[p - 1]);
                if (p < DATA_CHECK_CHARS) data_tail ^= data_contribution(p, s[p - 1]);
            }
        }
    } else if (chars == LINE_LENGTH) {
        // One character garbled: replacing received p by c changes the check
        // by contribution(p, received p XOR c).
        // Both checks of the received line at once; only their low bits
        // are ever compared.
        const CheckPair received = compute_checks(line);
        const unsigned target = (received.line ^ expected) & LINE_CHECK_MASK;
        const unsigned received_data = received.data;
        int carried = 0, number = 0;
        read_data_field(line, carried, number);
        // Only the changes that give the expected line check are looked at,
        // straight from the index (about one in 500 of them).
        const ChangeIndex &index = change_index();
        const uint32_t run = target >> KEY_RUN_SHIFT;
        const auto run_end = index.entries.begin() + index.run_start[run + 1];
        for (auto k = std::lower_bound(index.entries.begin() + index.run_start[run], run_end,
                                       target << CHANGE_KEY_SHIFT);
             k != run_end && (*k >> CHANGE_KEY_SHIFT) == target && !found.ambiguous(); ++k) {
            const int p = static_cast<int>((*k >> 8) & 0xFF);
            solved[0] = static_cast<uint8_t>((*k & 0xFF) ^ s[p]);
            if (!order_candidates(1, solved, mode)) continue;
            DataPrefilter filter;
            if (!header && p < DATA_CHECK_CHARS) {
                filter.on = true;
                filter.p = p;
                filter.rest = received_data ^ data_contribution(p, s[p]);
                filter.carried = carried;
                if (!filter.may_pass(solved[0])) continue;
            }
            memcpy(trial, line, LINE_LENGTH);
            finish_trial(trial);
            offer(trial, p, solved, 1, mode, found, filter);
        }
    } else {
        // One character added: delete p = 67..0. prefix holds the
        // contributions of received 0..p-1, tail those of received p+1..67
        // shifted one place down.
        unsigned prefix = 0;
        for (int q = 0; q < CHECKED_CHARS; q++) prefix ^= contribution(q, s[q]);
        unsigned tail = 0;
        for (int p = CHECKED_CHARS; p >= 0 && !found.ambiguous(); p--) {
            if (((prefix ^ tail) & LINE_CHECK_MASK) == expected) {
                memcpy(trial, line, static_cast<size_t>(p));
                memcpy(trial + p, line + p + 1, static_cast<size_t>(LINE_LENGTH - p));
                finish_trial(trial);
                if (trial_accepted(trial, mode)) found.add(trial);
            }
            if (p > 0) {
                prefix ^= contribution(p - 1, s[p - 1]);
                tail ^= contribution(p - 1, s[p]);
            }
        }
    }

    if (found.distinct != 1) return 0;
    if (check_only_offered && !mode.line_check_alone && header &&
        memcmp(found.first, check_only, LINE_LENGTH) == 0)
        return 0;
    if (!header && has_invisible_twin(found.first, line, chars)) return 0;
    memcpy(line, found.first, TRIAL_BYTES);
    return 1;
}

}  // namespace

int rebuild_line(char *line, int header_mode) {
    RepairMode mode;
    mode.header = header_mode != 0;
    return repair(line, mode);
}

int rebuild_header_line(char *line, bool (*shape)(const char *line), bool line_check_alone) {
    RepairMode mode;
    mode.header = true;
    mode.shape = shape;
    mode.line_check_alone = line_check_alone;
    mode.line_check_blocks = !line_check_alone;
    return repair(line, mode);
}
