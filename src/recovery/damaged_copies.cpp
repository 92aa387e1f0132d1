#include "recovery/damaged_copies.h"

#include <cstring>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_merge.h"

void keep_copy(DamagedCopies &copies, int32_t g, const char *text) {
    if (copies.texts.size() >= MAX_KEPT_COPIES || copies.of_line.count(g) >= MAX_COPIES_PER_LINE) return;
    std::array<char, 84> kept{};
    strncpy(kept.data(), text, kept.size() - 1);
    copies.texts.push_back(kept);
    copies.of_line.emplace(g, static_cast<uint32_t>(copies.texts.size() - 1));
}

bool merge_with_copies(const DamagedCopies &copies, int32_t g, int number, const char *received,
                       char *out) {
    char found[LINE_LENGTH + 2] = {};
    int distinct = 0;
    const auto range = copies.of_line.equal_range(g);
    for (auto it = range.first; it != range.second && distinct < 2; ++it) {
        char merged[LINE_LENGTH + 2];
        if (!merge_line_copies(received, copies.texts[it->second].data(), merged)) continue;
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
