#include "recovery/correction_sections.h"

#include "codec/line_format.h"

namespace {

// At least one line of the section, and three quarters of them, are lines
// reported missing in part v; none lies outside the file.
bool lands_on_missing(const CorrectionSection &s, int v, const uint32_t *reported, int32_t length,
                      int32_t lines_per_part) {
    if (v < 1 || v > MAX_PARTS) return false;
    const int64_t file_lines = (int64_t{length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    size_t landing = 0;
    for (int l : s.lines) {
        if (l < 0 || l >= lines_per_part) return false;
        const int64_t g = int64_t{v - 1} * lines_per_part + l;
        if (g >= file_lines || g >= MAX_GLOBAL_LINES) return false;
        if ((reported[g >> 5] >> (g & 31)) & 1u) landing++;
    }
    return landing >= 1 && 4 * landing >= 3 * s.lines.size();
}

bool lines_rise(const CorrectionSection &s) {
    for (size_t i = 1; i < s.lines.size(); i++)
        if (s.lines[i] <= s.lines[i - 1]) return false;
    return true;
}

// The part values a single damaged hex digit of a part line naming v could
// have come from: each of the two digits changed to any other.
std::vector<int> one_digit_away(int v) {
    std::vector<int> out;
    for (int digit = 0; digit < 16; digit++) {
        const int high = digit << 4 | (v & 0x0F);
        const int low = (v & 0xF0) | digit;
        if (high != v) out.push_back(high);
        if (low != v) out.push_back(low);
    }
    return out;
}

}  // namespace

void decide_sections(std::vector<CorrectionSection> &sections, const uint32_t *reported,
                     int32_t length, int32_t lines_per_part, SectionContext &context) {
    const int n = static_cast<int>(sections.size());
    for (int i = 0; i < n; i++) {
        CorrectionSection &s = sections[i];
        s.trusted = false;
        if (s.declared < 1 || s.declared > MAX_PARTS || !lines_rise(s)) continue;
        // The neighbours' part lines bound this one; a malformed one bounds nothing.
        int below = 0;  // the part must lie above this
        bool first_in_file = true;
        for (int k = i - 1; k >= 0; k--) {
            if (sections[k].declared >= 1 && sections[k].declared <= MAX_PARTS) {
                below = sections[k].declared;
                first_in_file = false;
                break;
            }
        }
        // And below the next one; the last of the file at or below the part
        // the next file begins with, where it may go on.
        int above = MAX_PARTS + 1;
        bool last_in_file = true;
        for (int k = i + 1; k < n; k++) {
            if (sections[k].declared >= 1 && sections[k].declared <= MAX_PARTS) {
                above = sections[k].declared;
                last_in_file = false;
                break;
            }
        }
        const bool bounded_by_next_file = last_in_file && context.next_file_part >= 1;
        if (bounded_by_next_file) above = context.next_file_part + 1;
        const int last_line = s.lines.empty() ? -1 : s.lines.back();
        const int first_line = s.lines.empty() ? MAX_LINES_PER_PART : s.lines.front();
        auto in_order = [&](int v) {
            if (v >= above) return false;
            // Going on in the next file, the part's lines go on after these.
            if (bounded_by_next_file && v == context.next_file_part && context.next_file_line >= 0 &&
                context.next_file_line <= last_line)
                return false;
            if (!first_in_file) return v > below;
            // The first section of a file may go on with the part the
            // previous file ended in, after its last line.
            return v > context.part || (v == context.part && first_line > context.line);
        };
        auto fits = [&](int v) {
            return in_order(v) && lands_on_missing(s, v, reported, length, lines_per_part);
        };
        if (!fits(s.declared)) continue;
        bool ambiguous = false;
        for (int v : one_digit_away(s.declared)) {
            if (fits(v)) {
                ambiguous = true;
                break;
            }
        }
        s.trusted = !ambiguous;
    }
    for (const CorrectionSection &s : sections) {
        if (s.trusted && !s.lines.empty()) {
            context.part = s.declared;
            context.line = s.lines.back();
        }
    }
}
