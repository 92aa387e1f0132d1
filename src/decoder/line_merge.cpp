#include "decoder/line_merge.h"

#include <cstdint>
#include <cstring>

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
};

// Aligns a (n) and b (m) with the fewest edits; the stretches where they
// differ, in order, or -1 when there are more edits or places than allowed.
int differing_places(const char *a, int n, const char *b, int m, Place *places) {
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
                if (count == MAX_MERGE_PLACES) return -1;
                places[count++] = Place{i, run_i, j, run_j};
                run_i = -1;
            }
            i--, j--;
            continue;
        }
        if (run_i < 0) run_i = i, run_j = j;
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + 1) i--, j--;
        else if (i > 0 && d[i][j] == d[i - 1][j] + 1) i--;
        else j--;
    }
    if (run_i >= 0) {
        if (count == MAX_MERGE_PLACES) return -1;
        places[count++] = Place{0, run_i, 0, run_j};
    }
    // Gathered from the end: put them in order.
    for (int k = 0; k < count / 2; k++) {
        const Place t = places[k];
        places[k] = places[count - 1 - k];
        places[count - 1 - k] = t;
    }
    return count;
}

}  // namespace

bool merge_line_copies(const char *a, const char *b, char *out) {
    const int n = chars_of(a), m = chars_of(b);
    if (n > MAX_CHARS || m > MAX_CHARS || n < LINE_LENGTH - MAX_MERGE_EDITS || m < LINE_LENGTH - MAX_MERGE_EDITS)
        return false;
    Place places[MAX_MERGE_PLACES];
    const int count = differing_places(a, n, b, m, places);
    if (count < 0) return false;
    char found[LINE_LENGTH + 2] = {};
    int distinct = 0;
    for (uint32_t choice = 0; choice < (1u << count) && distinct < 2; choice++) {
        char trial[3 * MAX_CHARS + 8];
        int length = 0;
        int at_a = 0;  // next character of a not yet taken or passed over
        for (int k = 0; k <= count && length <= LINE_LENGTH; k++) {
            // The agreeing stretch before place k (or to the end).
            const int agree_to = k < count ? places[k].a_from : n;
            memcpy(trial + length, a + at_a, static_cast<size_t>(agree_to - at_a));
            length += agree_to - at_a;
            if (k == count) break;
            const Place &p = places[k];
            if (choice >> k & 1u) {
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
        if (distinct == 1 && memcmp(found, trial, LINE_LENGTH) == 0) continue;
        memcpy(found, trial, LINE_LENGTH);
        distinct++;
    }
    if (distinct != 1) return false;
    memcpy(out, found, LINE_LENGTH);
    out[LINE_LENGTH] = '\n';
    out[LINE_LENGTH + 1] = '\0';
    return true;
}
