#include "recovery/damaged_copies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"
#include "decoder/line_merge.h"
#include "fileutil/file_ops.h"
#include "fileutil/text_match.h"

namespace {

// Keeps a copy within the bounds of its kind: the part files' copies and
// the correction files' (lasting) ones each have their own, so that the
// many copies a damaged part file leaves of each line of a gap never crowd
// out the few a correction file brings of its own line.
void keep_copy_of_kind(DamagedCopies &copies, int32_t g, const char *text, bool lasting) {
    const size_t count = copies.of_line.size();
    size_t &kept = lasting ? copies.lasting_kept : copies.part_kept;
    if (kept >= MAX_KEPT_COPIES) return;
    uint8_t &same = (lasting ? copies.lasting_per_line : copies.per_line)[g];
    if (same >= MAX_COPIES_PER_LINE) return;
    same++;
    kept++;
    if (count > 0 && copies.of_line[count - 1].first > g) copies.sorted = false;
    const size_t at = copies.texts.size();
    copies.texts.resize(at + COPY_BYTES, '\0');
    strncpy(copies.texts.data() + at, text, COPY_BYTES - 1);
    copies.of_line.emplace_back(g, static_cast<uint32_t>(count));
}

}  // namespace

void keep_copy(DamagedCopies &copies, int32_t g, const char *text) { keep_copy_of_kind(copies, g, text, false); }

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

void keep_lasting_copy(DamagedCopies &copies, int32_t g, const char *text) {
    if (g < 0 || copies.lasting.size() >= 2 * MAX_KEPT_COPIES) return;
    size_t n = strnlen(text, COPY_BYTES - 1);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    if (n == 0) return;
    keep_copy_of_kind(copies, g, text, true);
    copies.lasting.emplace_back(g, std::string(text, n));
}

namespace {

const char COPIES_MARK[] = "KAVRO-copies\n";
constexpr size_t COPIES_MARK_BYTES = sizeof COPIES_MARK - 1;

void put_u32(std::string &out, uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

bool get_u32(const std::string &in, size_t &at, uint32_t &v) {
    if (at > in.size() || in.size() - at < 4) return false;
    v = 0;
    for (int k = 0; k < 4; k++) v |= uint32_t{static_cast<uint8_t>(in[at + k])} << (8 * k);
    at += 4;
    return true;
}

}  // namespace

std::string lasting_copies_bytes(const std::vector<std::pair<int32_t, std::string>> &copies,
                                 const CopiesIdentity &identity) {
    std::string out(COPIES_MARK, COPIES_MARK_BYTES);
    out.push_back(static_cast<char>(identity.name.size()));
    out += identity.name;
    put_u32(out, static_cast<uint32_t>(identity.length));
    put_u32(out, static_cast<uint32_t>(identity.lines_per_part));
    put_u32(out, identity.timestamp);
    put_u32(out, static_cast<uint32_t>(copies.size()));
    for (const auto &c : copies) {
        put_u32(out, static_cast<uint32_t>(c.first));
        out.push_back(static_cast<char>(c.second.size()));
        out += c.second;
    }
    return out;
}

bool parse_lasting_copies(const std::string &bytes, const CopiesIdentity &identity,
                          std::vector<std::pair<int32_t, std::string>> &out) {
    out.clear();
    if (bytes.compare(0, COPIES_MARK_BYTES, COPIES_MARK) != 0 || bytes.size() < COPIES_MARK_BYTES + 1) return false;
    size_t at = COPIES_MARK_BYTES;
    const size_t name_bytes = static_cast<uint8_t>(bytes[at++]);
    if (name_bytes > bytes.size() - at || bytes.compare(at, name_bytes, identity.name) != 0 ||
        name_bytes != identity.name.size())
        return false;
    at += name_bytes;
    uint32_t length = 0, lines_per_part = 0, timestamp = 0, count = 0;
    if (!get_u32(bytes, at, length) || !get_u32(bytes, at, lines_per_part) || !get_u32(bytes, at, timestamp) ||
        !get_u32(bytes, at, count))
        return false;
    if (length != static_cast<uint32_t>(identity.length) ||
        lines_per_part != static_cast<uint32_t>(identity.lines_per_part) || timestamp != identity.timestamp ||
        count > MAX_KEPT_COPIES)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t g = 0;
        if (!get_u32(bytes, at, g) || at >= bytes.size()) return false;
        const size_t n = static_cast<uint8_t>(bytes[at++]);
        if (n == 0 || n >= COPY_BYTES || n > bytes.size() - at || g >= 0x7FFFFFFF) return false;
        const std::string text = bytes.substr(at, n);
        at += n;
        // A copy is a received line: no line end and no terminator inside.
        if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
        out.emplace_back(static_cast<int32_t>(g), text);
    }
    return at == bytes.size();
}

long load_lasting_copies(DamagedCopies &copies, const char *path, const CopiesIdentity &identity,
                         const std::function<bool(int32_t)> &wanted) {
    std::string bytes;
    std::vector<std::pair<int32_t, std::string>> read;
    if (!read_small_file(path, LASTING_COPIES_MAX_BYTES, bytes) || !parse_lasting_copies(bytes, identity, read))
        return 0;
    long taken = 0;
    for (const auto &c : read) {
        if (!wanted(c.first)) continue;
        keep_lasting_copy(copies, c.first, c.second.c_str());
        taken++;
    }
    return taken;
}

bool store_lasting_copies(const DamagedCopies &copies, const char *path, const CopiesIdentity &identity,
                          const std::function<bool(int32_t)> &wanted) {
    // Newest first, so that each line keeps its latest copies.
    std::vector<std::pair<int32_t, std::string>> kept;
    std::unordered_map<int32_t, std::vector<const std::string *>> of_line;
    for (auto it = copies.lasting.rbegin(); it != copies.lasting.rend() && kept.size() < MAX_KEPT_COPIES; ++it) {
        if (!wanted(it->first)) continue;
        std::vector<const std::string *> &texts = of_line[it->first];
        bool again = texts.size() >= MAX_COPIES_PER_LINE;
        for (const std::string *t : texts) again = again || *t == it->second;
        if (again) continue;
        texts.push_back(&it->second);
        kept.push_back(*it);
    }
    return replace_small_file(path, kept.empty() ? std::string() : lasting_copies_bytes(kept, identity));
}
