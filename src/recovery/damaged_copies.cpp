#include "recovery/damaged_copies.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_merge.h"
#include "fileutil/text_match.h"

void keep_copy(DamagedCopies &copies, int32_t g, const char *text) {
    const size_t count = copies.of_line.size();
    if (count >= MAX_KEPT_COPIES) return;
    // The part files are read in order, so a line's copies come together
    // at the end; elsewhere the bound in all still holds.
    size_t same = 0;
    for (size_t i = count; i > 0 && copies.of_line[i - 1].first == g; i--) same++;
    if (same >= MAX_COPIES_PER_LINE) return;
    if (count > 0 && copies.of_line[count - 1].first > g) copies.sorted = false;
    const size_t at = copies.texts.size();
    copies.texts.resize(at + COPY_BYTES, '\0');
    strncpy(copies.texts.data() + at, text, COPY_BYTES - 1);
    copies.of_line.emplace_back(g, static_cast<uint32_t>(count));
}

namespace {

void sort_copies(DamagedCopies &copies) {
    if (copies.sorted) return;
    std::stable_sort(copies.of_line.begin(), copies.of_line.end(),
                     [](const std::pair<int32_t, uint32_t> &a, const std::pair<int32_t, uint32_t> &b) {
                         return a.first < b.first;
                     });
    copies.sorted = true;
}

std::vector<std::pair<int32_t, uint32_t>>::const_iterator first_copy_of(DamagedCopies &copies, int32_t g) {
    sort_copies(copies);
    return std::lower_bound(copies.of_line.begin(), copies.of_line.end(), g,
                            [](const std::pair<int32_t, uint32_t> &e, int32_t line) { return e.first < line; });
}

// A received line without its line end.
std::string line_text(const char *text, size_t most) {
    size_t n = strnlen(text, most);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    return std::string(text, n);
}

}  // namespace

bool near_a_copy(DamagedCopies &copies, int32_t g, const char *line, int max_edits) {
    const std::string received = line_text(line, COPY_BYTES);
    for (auto it = first_copy_of(copies, g); it != copies.of_line.end() && it->first == g; ++it) {
        const std::string copy = line_text(copies.texts.data() + size_t{it->second} * COPY_BYTES, COPY_BYTES);
        if (edit_distance_at_most(received, copy, max_edits) <= max_edits) return true;
    }
    return false;
}

bool merge_with_copies(DamagedCopies &copies, int32_t g, int number, const char *received, char *out) {
    auto it = first_copy_of(copies, g);
    char found[LINE_LENGTH + 2] = {};
    int distinct = 0;
    for (; it != copies.of_line.end() && it->first == g && distinct < 2; ++it) {
        char merged[LINE_LENGTH + 2];
        const char *copy = copies.texts.data() + size_t{it->second} * COPY_BYTES;
        if (!merge_line_copies(received, copy, merged)) continue;
        int carried = 0;
        int carried_number = 0;
        read_data_field(merged, carried, carried_number);
        if (carried_number != number) continue;
        if (distinct == 1 && memcmp(found, merged, LINE_LENGTH) == 0) continue;
        memcpy(found, merged, sizeof found);
        distinct++;
    }
    if (distinct != 1) return false;
    memcpy(out, found, sizeof found);
    return true;
}

bool part_files_show_damage(const DamagedCopies &copies) {
    return copies.part_lines >= MIN_LINES_FOR_CHANNEL && 8 * copies.part_lines_damaged >= copies.part_lines;
}
