#include "decoder/line_merge.h"

#include <cstdint>
#include <cstring>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"

namespace {

constexpr int MAX_CHARS = LINE_LENGTH + MAX_MERGE_EDITS;

int chars_of(const char *line) {
    int n = static_cast<int>(strnlen(line, MAX_CHARS + 2));
    if (n > 0 && line[n - 1] == '\n') n--;
    return n;
}

// A stretch where the copies differ: a[a_from..a_to) against b[b_from..b_to).
struct Place {
    int a_from, a_to, b_from, b_to;
    // A third choice at a character one copy has and the other has not,
    // inside a run of one character: that character. In a run, one copy's
    // lost character and the other's garbled one align as one added.
    bool in_run;
    char run;
};

// The character on both sides of s[from..to) (length characters in all),
// when it is the same.
bool run_around(const char *s, int from, int to, int length, char *run) {
    if (from == 0 || to >= length || s[from - 1] != s[to]) return false;
    *run = s[to];
    return true;
}

// How two copies are aligned and cut into places.
struct Alignment {
    // Within a run of one character a lost or added character may sit
    // anywhere at the same cost, and an edit of one copy may pair with an
    // edit of the other as one garbled character instead: indels_first
    // takes a character lost or added wherever that costs no more, the
    // other way a garbled one.
    bool indels_first;
    // Every edit a place of its own, instead of a stretch of neighbouring
    // edits: where both copies are damaged side by side, the line takes the
    // characters of one copy on one side and of the other on the other.
    bool split_edits;
    int max_places;
    // Third choices are given only while the alignment has at most this
    // many choices in all.
    uint32_t max_choices;
};
constexpr Alignment STRETCHES{false, false, MAX_MERGE_PLACES, 1u << MAX_MERGE_PLACES};
constexpr int MAX_SPLIT_PLACES = MAX_MERGE_EDITS;
constexpr uint32_t MAX_SPLIT_CHOICES = 1024;  // 2^8 without third choices
constexpr Alignment SPLIT_GARBLED_FIRST{false, true, MAX_SPLIT_PLACES, MAX_SPLIT_CHOICES};
constexpr Alignment SPLIT_INDELS_FIRST{true, true, MAX_SPLIT_PLACES, MAX_SPLIT_CHOICES};
// The same within the bound of the stretches (MAX_MERGE_PLACES places,
// 64 choices each).
constexpr Alignment SPLIT_GARBLED_FIRST_BOUND{false, true, MAX_MERGE_PLACES, 1u << MAX_MERGE_PLACES};
constexpr Alignment SPLIT_INDELS_FIRST_BOUND{true, true, MAX_MERGE_PLACES, 1u << MAX_MERGE_PLACES};

// Aligns a (n) and b (m) with the fewest edits; the places where they
// differ, in order, or -1 when there are more edits or places than allowed.
int differing_places(const char *a, int n, const char *b, int m, const Alignment &rule, Place *places) {
    static_assert(MAX_CHARS < 127, "distances fit a byte");
    uint8_t d[MAX_CHARS + 1][MAX_CHARS + 1] = {};
    for (int i = 0; i <= n; i++) d[i][0] = static_cast<uint8_t>(i);
    for (int j = 0; j <= m; j++) d[0][j] = static_cast<uint8_t>(j);
    for (int i = 1; i <= n; i++) {
        for (int j = 1; j <= m; j++) {
            int best = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (d[i - 1][j] + 1 < best) best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
            d[i][j] = static_cast<uint8_t>(best);
        }
    }
    if (d[n][m] > MAX_MERGE_EDITS) return -1;
    // Back from the end: runs of edits between matched characters.
    int count = 0;
    int i = n, j = m;
    int run_i = -1, run_j = -1;  // end of the stretch being gathered
    while (i > 0 || j > 0) {
        const bool match = i > 0 && j > 0 && a[i - 1] == b[j - 1] && d[i][j] == d[i - 1][j - 1];
        if (match) {
            if (run_i >= 0) {
                if (count == rule.max_places) return -1;
                places[count++] = Place{i, run_i, j, run_j, false, 0};
                run_i = -1;
            }
            i--, j--;
            continue;
        }
        if (run_i < 0) run_i = i, run_j = j;
        const bool garbled = i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + 1;
        if (garbled && !rule.indels_first) i--, j--;
        else if (i > 0 && d[i][j] == d[i - 1][j] + 1) i--;
        else if (j > 0 && d[i][j] == d[i][j - 1] + 1) j--;
        else i--, j--;
        if (rule.split_edits) {
            if (count == rule.max_places) return -1;
            places[count++] = Place{i, run_i, j, run_j, false, 0};
            run_i = -1;
        }
    }
    if (run_i >= 0) {
        if (count == rule.max_places) return -1;
        places[count++] = Place{0, run_i, 0, run_j, false, 0};
    }
    // Gathered from the end: put them in order.
    for (int k = 0; k < count / 2; k++) {
        const Place t = places[k];
        places[k] = places[count - 1 - k];
        places[count - 1 - k] = t;
    }
    if (rule.split_edits) {
        uint32_t choices = 1u << count;
        for (int k = 0; k < count; k++) {
            Place &p = places[k];
            if ((p.a_to - p.a_from) + (p.b_to - p.b_from) != 1 || choices / 2 * 3 > rule.max_choices) continue;
            const char added = p.a_to > p.a_from ? a[p.a_from] : b[p.b_from];
            char run = 0;
            if ((run_around(a, p.a_from, p.a_to, n, &run) || run_around(b, p.b_from, p.b_to, m, &run)) &&
                run != added) {
                choices = choices / 2 * 3;
                p.in_run = true;
                p.run = run;
            }
        }
    }
    return count;
}

// src as a copy of line `number`: its data field (the last five characters
// but two, so that a character lost or added before it does not move it)
// rewritten for that number with the data check it carries, and the line
// check of `checked`, a copy of that line. False when either is too short
// or too long to merge.
bool renumbered_copy(const char *src, int number, const char *checked, char *out) {
    const int n = chars_of(src), m = chars_of(checked);
    if (n > MAX_CHARS || m > MAX_CHARS || n < LINE_LENGTH - MAX_MERGE_EDITS || m < LINE_LENGTH - MAX_MERGE_EDITS)
        return false;
    memcpy(out, src, static_cast<size_t>(n));
    out[n] = '\0';
    const int field = n - (LINE_LENGTH - LINE_CODE_CHARS);
    char probe[LINE_BUFFER_SIZE] = {};
    memcpy(probe + LINE_CODE_CHARS, out + field, 3);
    int check = 0;
    int carried = 0;
    read_data_field(probe, check, carried);
    write_data_field(probe, number, static_cast<uint16_t>(check));
    memcpy(out + field, probe + LINE_CODE_CHARS, 3);
    memcpy(out + n - 2, checked + m - 2, 2);
    return true;
}

bool merge_copies(const char *a, const char *b, bool both_alignments, char *out);

bool merged_as(const char *a, const char *b, int number, char *out) {
    if (!merge_copies(a, b, true, out)) return false;
    int check = 0;
    int carried = 0;
    read_data_field(out, check, carried);
    return carried == number;
}

// The lines that pass among the choices at the places of one alignment,
// added to found (distinct of them so far, counting stops at two). Place k
// takes a's characters, b's, or (in_run) the run's character.
void passing_choices(const char *a, int n, const char *b, const Place *places, int count, char *found,
                     int *distinct) {
    uint32_t choices = 1;
    for (int k = 0; k < count; k++) choices *= places[k].in_run ? 3 : 2;
    for (uint32_t choice = 0; choice < choices && *distinct < 2; choice++) {
        char trial[3 * MAX_CHARS + 8];
        int length = 0;
        int at_a = 0;  // next character of a not yet taken or passed over
        uint32_t rest = choice;
        for (int k = 0; k <= count && length <= LINE_LENGTH; k++) {
            // The agreeing stretch before place k (or to the end).
            const int agree_to = k < count ? places[k].a_from : n;
            memcpy(trial + length, a + at_a, static_cast<size_t>(agree_to - at_a));
            length += agree_to - at_a;
            if (k == count) break;
            const Place &p = places[k];
            const uint32_t options = p.in_run ? 3 : 2;
            const uint32_t option = rest % options;
            rest /= options;
            if (option == 2) {
                trial[length++] = p.run;
            } else if (option == 1) {
                memcpy(trial + length, b + p.b_from, static_cast<size_t>(p.b_to - p.b_from));
                length += p.b_to - p.b_from;
            } else {
                memcpy(trial + length, a + p.a_from, static_cast<size_t>(p.a_to - p.a_from));
                length += p.a_to - p.a_from;
            }
            at_a = p.a_to;
        }
        if (length != LINE_LENGTH) continue;
        trial[LINE_LENGTH] = '\0';
        if (!data_line_intact(trial) || !data_line_shape_valid(trial)) continue;
        if (*distinct == 1 && memcmp(found, trial, LINE_LENGTH) == 0) continue;
        memcpy(found, trial, LINE_LENGTH);
        (*distinct)++;
    }
}

bool same_places(const Place *x, int x_count, const Place *y, int y_count) {
    if (x_count != y_count) return false;
    for (int k = 0; k < x_count; k++)
        if (x[k].a_from != y[k].a_from || x[k].a_to != y[k].a_to || x[k].b_from != y[k].b_from ||
            x[k].b_to != y[k].b_to)
            return false;
    return true;
}

// The distinct lines (counting stops at two) that pass among the choices
// at the places of one alignment, or of two (the second where its places
// differ); found holds the first.
int passing_lines(const char *a, int n, const char *b, int m, const Alignment &rule, const Alignment *second,
                  char *found) {
    int distinct = 0;
    Place places[MAX_SPLIT_PLACES];
    const int count = differing_places(a, n, b, m, rule, places);
    if (count >= 0) passing_choices(a, n, b, places, count, found, &distinct);
    if (second) {
        Place other[MAX_SPLIT_PLACES];
        const int other_count = differing_places(a, n, b, m, *second, other);
        if (other_count >= 0 && !same_places(places, count, other, other_count))
            passing_choices(a, n, b, other, other_count, found, &distinct);
    }
    return distinct;
}

// merge_line_copies with the places of one alignment (STRETCHES), and where
// they give no line, of both split alignments within the same bound; or of
// both split alignments alone, unbounded, when split is set.
bool merge_copies(const char *a, const char *b, bool split, char *out) {
    const int n = chars_of(a), m = chars_of(b);
    if (n > MAX_CHARS || m > MAX_CHARS || n < LINE_LENGTH - MAX_MERGE_EDITS || m < LINE_LENGTH - MAX_MERGE_EDITS)
        return false;
    char found[LINE_LENGTH + 2] = {};
    int distinct = split ? passing_lines(a, n, b, m, SPLIT_GARBLED_FIRST, &SPLIT_INDELS_FIRST, found)
                         : passing_lines(a, n, b, m, STRETCHES, nullptr, found);
    if (!split && distinct == 0)
        distinct = passing_lines(a, n, b, m, SPLIT_GARBLED_FIRST_BOUND, &SPLIT_INDELS_FIRST_BOUND, found);
    if (distinct != 1) return false;
    memcpy(out, found, LINE_LENGTH);
    out[LINE_LENGTH] = '\n';
    out[LINE_LENGTH + 1] = '\0';
    return true;
}

}  // namespace

bool merge_line_copies(const char *a, const char *b, char *out) { return merge_copies(a, b, false, out); }

bool merge_renumbered_copies(const char *a, int number, const char *b, int b_number, char *out) {
    char copy[MAX_CHARS + 2];
    char first[LINE_LENGTH + 2];
    char second[LINE_LENGTH + 2];
    const bool via_a = renumbered_copy(b, number, a, copy) && merged_as(a, copy, number, first);
    const bool via_b = renumbered_copy(a, b_number, b, copy) && merged_as(b, copy, b_number, second);
    if (via_b) finish_data_line(second, number);  // the same payload as line `number`
    if (via_a && via_b && memcmp(first, second, LINE_CODE_CHARS) != 0) return false;
    if (!via_a && !via_b) return false;
    memcpy(out, via_a ? first : second, LINE_LENGTH);
    out[LINE_LENGTH] = '\n';
    out[LINE_LENGTH + 1] = '\0';
    return true;
}
