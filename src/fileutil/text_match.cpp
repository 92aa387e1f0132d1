/*
 * Compares strings by edit distance, where a lost, added or changed character costs 1. Both
 * functions fill the distance table row by row, keeping two rows; damaged_prefix_end then searches
 * the last row for the best end, while edit_distance_at_most reads only its last cell.
 */
#include "fileutil/text_match.h"

#include <algorithm>
#include <vector>

size_t damaged_prefix_end(const std::string &text, const std::string &prefix, int max_edits) {
    // distance[j]: edit distance between prefix and the first j characters
    // of text, computed row by row over the prefix.
    const size_t longest = std::min(text.size(), prefix.size() + static_cast<size_t>(max_edits));
    std::vector<int> row(longest + 1), previous(longest + 1);
    for (size_t j = 0; j <= longest; j++) previous[j] = static_cast<int>(j);
    for (size_t i = 1; i <= prefix.size(); i++) {
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= longest; j++)
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1,
                               previous[j - 1] + (prefix[i - 1] != text[j - 1] ? 1 : 0)});
        previous.swap(row);
    }
    size_t best = std::string::npos;
    // Starting one above the limit leaves best at npos when every end costs more than max_edits.
    int best_distance = max_edits + 1;
    for (size_t j = 0; j <= longest; j++) {
        const int d = previous[j];
        // On equal distance the end nearer the prefix's own length wins: for prefix "abc" and text
        // "abd", j = 2 and j = 3 both cost 1, and 3 is taken.
        const bool closer_to_length = best != std::string::npos && d == best_distance &&
            (j > prefix.size() ? j - prefix.size() : prefix.size() - j) <
                (best > prefix.size() ? best - prefix.size() : prefix.size() - best);
        if (d < best_distance || closer_to_length) {
            best = j;
            best_distance = d;
        }
    }
    return best;
}

int edit_distance_at_most(const std::string &a, const std::string &b, int max) {
    const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // The distance is never below the difference in length, so a larger gap needs no table.
    if (gap > static_cast<size_t>(max)) return max + 1;
    std::vector<int> row(b.size() + 1), previous(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) previous[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); j++)
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1,
                               previous[j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
        previous.swap(row);
    }
    return std::min(previous[b.size()], max + 1);
}
