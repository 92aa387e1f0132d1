#include "recovery/damaged_copies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"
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

namespace {

// Room for a received line and its single-character repair.
constexpr size_t REPAIR_BYTES = 96;

// The single-character repair of a kept copy, into out; false when it has
// none (or needs none).
bool repair_of(const char *text, char *out) {
    snprintf(out, REPAIR_BYTES, "%s", text);
    return line_repaired(accept_data_line(out));
}

// Whether repaired puts back into received a character lost beside one
// like it: two copies that lost a character of the same run read alike
// by nature, where alike damage of any other kind is no independent
// evidence.
bool restores_a_run(const std::string &received, const char *repaired) {
    if (received.size() != LINE_LENGTH - 1) return false;
    size_t i = 0;
    while (i < received.size() && received[i] == repaired[i]) i++;
    return (i + 1 < LINE_LENGTH && repaired[i] == repaired[i + 1]) || (i > 0 && repaired[i] == repaired[i - 1]);
}

}  // namespace

bool merge_with_copies(DamagedCopies &copies, int32_t g, int number, const char *received, const char *repaired,
                       char *out) {
    auto it = first_copy_of(copies, g);
    char found[LINE_LENGTH + 2] = {};
    int distinct = 0;
    for (; it != copies.of_line.end() && it->first == g && distinct < 2; ++it) {
        char merged[REPAIR_BYTES];
        const char *copy = copies.texts.data() + size_t{it->second} * COPY_BYTES;
        if (!merge_line_copies(received, copy, merged)) {
            // Two copies that the channel damaged independently, each
            // explained by one changed character, and the same line both
            // ways: a wrong repair of one would have to meet a wrong repair
            // of the other. (Where both lost a character in the same run of
            // one character, the merge finds no line of full length, but
            // the repairs agree.) Copies alike count only so.
            if (!repaired || !repair_of(copy, merged) || memcmp(repaired, merged, LINE_LENGTH) != 0) continue;
            const std::string as_received = line_text(received, COPY_BYTES);
            if (as_received == line_text(copy, COPY_BYTES) && !restores_a_run(as_received, repaired)) continue;
            merged[LINE_LENGTH] = '\n';
            merged[LINE_LENGTH + 1] = '\0';
        }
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
