#include "recovery/correction_sections.h"

#include <cstddef>
#include <cstring>

#include "codec/line_format.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One place in the shape of a record line: a fixed character, or a hex
// digit of either case (any digit, or the one given).
struct Slot {
    char fixed;
    int digit;
};

constexpr Slot ANY_DIGIT{0, -1};
constexpr Slot LINE_NUMBER_SHAPE[] = {{' ', 0}, {'L', 0}, ANY_DIGIT, ANY_DIGIT, ANY_DIGIT, {':', 0}};
constexpr Slot PART_SHAPE[] = {{' ', 0}, {'P', 0}, ANY_DIGIT, ANY_DIGIT, {':', 0}};
constexpr size_t LINE_NUMBER_SIZE = 6;
constexpr size_t PART_SIZE = 5;
constexpr size_t MAX_SHORT = LINE_NUMBER_SIZE + 1;  // a record line with a character added

bool slot_matches(char c, Slot s) {
    if (s.fixed != 0) return c == s.fixed;
    const int v = hex_value(c);
    return v >= 0 && (s.digit < 0 || v == s.digit);
}

// How many characters lost, garbled or added at the least turn a line of n
// characters (at most MAX_SHORT) into one of the shape of m places.
int edits_from(const char *t, size_t n, const Slot *p, size_t m) {
    int row[LINE_NUMBER_SIZE + 1];
    for (size_t j = 0; j <= m; j++) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; i++) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= m; j++) {
            const int above = row[j];
            int best = diagonal + (slot_matches(t[i - 1], p[j - 1]) ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[m];
}

void part_shape(int v, Slot (&shape)[PART_SIZE]) {
    shape[0] = {' ', 0};
    shape[1] = {'P', 0};
    shape[2] = {0, v >> 4};
    shape[3] = {0, v & 0x0F};
    shape[4] = {':', 0};
}

// The section's lines that are lines reported missing in part v, or -1
// when one of them lies outside the file.
long landing_on_missing(const CorrectionSection &s, int v, const uint32_t *reported, int32_t length,
                        int32_t lines_per_part) {
    if (v < 1 || v > MAX_PARTS) return -1;
    const int64_t file_lines = (int64_t{length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    long landing = 0;
    for (int l : s.lines) {
        if (l < 0 || l >= lines_per_part) return -1;
        const int64_t g = int64_t{v - 1} * lines_per_part + l;
        if (g >= file_lines || g >= MAX_GLOBAL_LINES) return -1;
        if ((reported[g >> 5] >> (g & 31)) & 1u) landing++;
    }
    return landing;
}

// At least one line of the section, and three quarters of them, are lines
// reported missing in part v; none lies outside the file.
bool lands_on_missing(const CorrectionSection &s, int v, const uint32_t *reported, int32_t length,
                      int32_t lines_per_part) {
    const long landing = landing_on_missing(s, v, reported, length, lines_per_part);
    return landing >= 1 && 4 * static_cast<size_t>(landing) >= 3 * s.lines.size();
}

// Records that show themselves lines of the part they were judged
// against (see MIN_PRESENT_SHOWN): same and differ as present_same and
// present_differ count them.
bool shown_by_present_lines(long same, long differ) { return differ == 0 && same >= MIN_PRESENT_SHOWN; }

bool shown_by_present_lines(const CorrectionSection &s) {
    return shown_by_present_lines(s.present_same, s.present_differ);
}

bool lines_rise(const CorrectionSection &s) {
    for (size_t i = 1; i < s.lines.size(); i++)
        if (s.lines[i] <= s.lines[i - 1]) return false;
    return true;
}

}  // namespace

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

namespace {

// What a section is to the decisions.
enum Role {
    ROLE_EXACT,    // of an exact part line
    ROLE_DAMAGED,  // of a damaged part line
    ROLE_UNKNOWN,  // of a part line that names no part for sure: never placed
    ROLE_JOINED,   // of no part line after all: its lines went to the section before
};

// Whether section i fits part v: v is in order, and the section's lines
// land on lines reported missing in v. In order, v is a part of the file
// between the sections around it that bound it. A section bounds its
// neighbours by its exact part line, or, where placed ones count, by the
// part it was placed in.
class Fit {
public:
    Fit(const std::vector<CorrectionSection> &sections, const std::vector<Role> &roles, int i,
        bool placed_count, const SectionContext &context, const uint32_t *reported, int32_t length,
        int32_t lines_per_part)
        : s_(sections[i]), context_(context), reported_(reported), length_(length),
          lines_per_part_(lines_per_part) {
        const int64_t file_lines = (int64_t{length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
        if (lines_per_part >= 1 && (file_lines + lines_per_part - 1) / lines_per_part <= MAX_PARTS)
            parts_ = static_cast<int>((file_lines + lines_per_part - 1) / lines_per_part);
        auto bound = [&](int k) {
            if (roles[k] == ROLE_EXACT) return sections[k].declared;
            if (placed_count && roles[k] == ROLE_DAMAGED && sections[k].trusted) return sections[k].part;
            return 0;
        };
        const int n = static_cast<int>(sections.size());
        for (int k = i - 1; k >= 0 && first_in_file_; k--) {
            below_ = bound(k);
            first_in_file_ = below_ == 0;
        }
        // And below the next one; the last of the file at or below the
        // part the next file begins with, where it may go on.
        bool last_in_file = true;
        for (int k = i + 1; k < n && last_in_file; k++) {
            const int b = bound(k);
            if (b != 0) {
                above_ = b;
                last_in_file = false;
            }
        }
        bounded_by_next_file_ = last_in_file && context.next_file_part >= 1;
        if (bounded_by_next_file_) above_ = context.next_file_part + 1;
    }

    bool operator()(int v) const {
        return in_order(v) && lands_on_missing(s_, v, reported_, length_, lines_per_part_);
    }

    // Some line lands on a line reported missing in v, none outside the file.
    bool lands_at_all(int v) const { return landing_on_missing(s_, v, reported_, length_, lines_per_part_) >= 1; }

    // The part the sections after this one begin at or above, or
    // MAX_PARTS + 1 when none is known.
    int bound_above() const { return above_; }

    // The number of parts of the file.
    int parts() const { return parts_; }

    bool in_order(int v) const {
        if (v < 1 || v > parts_ || v >= above_) return false;
        const int last_line = s_.lines.empty() ? -1 : s_.lines.back();
        const int first_line = s_.lines.empty() ? MAX_LINES_PER_PART : s_.lines.front();
        // Going on in the next file, the part's lines go on after these.
        if (bounded_by_next_file_ && v == context_.next_file_part && context_.next_file_line >= 0 &&
            context_.next_file_line <= last_line)
            return false;
        if (!first_in_file_) return v > below_;
        // The first section of a file may go on with the part the previous
        // file ended in, after its last line.
        return v > context_.part || (v == context_.part && first_line > context_.line);
    }

private:
    const CorrectionSection &s_;
    const SectionContext &context_;
    const uint32_t *reported_;
    int32_t length_;
    int32_t lines_per_part_;
    int parts_ = MAX_PARTS;  // of the file
    int below_ = 0;  // the part must lie above this
    bool first_in_file_ = true;
    int above_ = MAX_PARTS + 1;
    bool bounded_by_next_file_ = false;
};

}  // namespace

RecordLine classify_record_line(const char *line) {
    RecordLine r;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') n--;
    // The shortest record line, a part line, keeps three characters when
    // two are lost.
    if (n < PART_SIZE - 2) {
        r.kind = RECORD_NOISE;
        return r;
    }
    if (n > MAX_SHORT) {
        // Where a line end was lost, the line that followed is whole: a
        // part line in it shows as " P". A data line holds no space.
        r.kind = RECORD_DATA;
        if (n < LINE_LENGTH - 1 || n > LINE_LENGTH + 1) {
            for (size_t i = 0; i + 1 < n; i++)
                if (line[i] == ' ' && line[i + 1] == 'P') r.kind = RECORD_BREAK;
        }
        return r;
    }
    const int to_line_number = edits_from(line, n, LINE_NUMBER_SHAPE, LINE_NUMBER_SIZE);
    if (to_line_number == 0) {
        r.kind = RECORD_LINE_NUMBER;
        r.value = hex_value(line[2]) << 8 | hex_value(line[3]) << 4 | hex_value(line[4]);
        return r;
    }
    if (edits_from(line, n, PART_SHAPE, PART_SIZE) == 0) {
        r.kind = RECORD_PART;
        r.value = hex_value(line[2]) << 4 | hex_value(line[3]);
        return r;
    }
    int to_part[0x100];
    for (int v = 0; v <= 0xFF; v++) {
        Slot shape[PART_SIZE];
        part_shape(v, shape);
        to_part[v] = edits_from(line, n, shape, PART_SIZE);
        if (to_part[v] <= 1) r.candidates.push_back(v);
    }
    if (r.candidates.empty() && to_line_number == 1) {
        r.kind = RECORD_LINE_NUMBER;
        return r;
    }
    if (!r.candidates.empty() && to_line_number > 1) {
        // A line-number line damaged in two characters may read so too.
        r.kind = RECORD_PART;
        r.near_line_number = to_line_number == 2;
    } else {
        // One character away from both (" L04:" is " P04:" garbled, or
        // " L004:" with a digit lost), or from neither: what it was cannot
        // be told.
        r.kind = RECORD_PART_OR_OTHER;
    }
    // The parts it may have named damaged in one character more; one
    // character from none, those are its candidates.
    std::vector<int> &more = r.candidates.empty() ? r.candidates : r.further;
    for (int v = 0; v <= 0xFF; v++)
        if (to_part[v] == 2) more.push_back(v);
    return r;
}

CorrectionSection section_of_lost_part_line() {
    CorrectionSection s;
    s.lost_part_line = true;
    for (int v = 1; v <= MAX_PARTS; v++) s.candidates.push_back(v);
    return s;
}

namespace {

// Of the parts a damaged line may have named (candidates, then further),
// the one in order, where a line of the section lands, against which the
// section's own records (present) show themselves its lines; 0 where none
// or more than one is.
int only_part_shown(const CorrectionSection &s, size_t i, const Fit &fits, const PresentEvidence &present) {
    int shown = 0, pick = 0;
    for (const std::vector<int> *parts : {&s.candidates, &s.further}) {
        for (int v : *parts) {
            if (v == pick || !fits.in_order(v) || !fits.lands_at_all(v)) continue;
            const std::pair<long, long> e = present(i, v);
            if (shown_by_present_lines(e.first, e.second)) {
                shown++;
                pick = v;
            }
        }
    }
    return shown == 1 ? pick : 0;
}

}  // namespace

void decide_sections(std::vector<CorrectionSection> &sections, const uint32_t *reported,
                     int32_t length, int32_t lines_per_part, SectionContext &context,
                     const PresentEvidence &present) {
    const int n = static_cast<int>(sections.size());
    std::vector<Role> roles(n, ROLE_UNKNOWN);
    std::vector<bool> joined_into(n, false);  // lines of another section went on in it
    for (int i = 0; i < n; i++) {
        CorrectionSection &s = sections[i];
        s.trusted = false;
        s.part = 0;
        if (s.declared >= 1 && s.declared <= MAX_PARTS) roles[i] = ROLE_EXACT;
        else if (!s.candidates.empty() && !s.may_go_on) roles[i] = ROLE_DAMAGED;
    }
    auto fit = [&](int i, bool placed_count) {
        return Fit(sections, roles, i, placed_count, context, reported, length, lines_per_part);
    };

    // A line that may be a part line as well as a line of another kind
    // starts a section of its own, in which the section before may go on:
    // that one's lines must rise into its lines. The line is no part line
    // there where no part it may name is in order (the writer lists parts
    // in order whatever report it answers, while a damaged report can make
    // it send lines that land nowhere, so landing proves nothing); where it
    // follows that section's part line (the writer follows every part line
    // with a record); or where a data line follows it and it is one
    // character from both a part line and a line-number line, or from
    // neither (as a part line it would have lost the line-number line after
    // it as well). Then its lines join that section, else neither may claim
    // them. Where that section cannot go on in it, a line one character
    // from a part line and two from a line-number line is the part line,
    // and any other cannot be told. Where no section comes before, the
    // part line before it would have been lost as well: it is never joined.
    int before = -1;  // the section the next one may go on
    for (int i = 0; i < n; i++) {
        CorrectionSection &s = sections[i];
        if (!s.may_go_on || roles[i] == ROLE_EXACT) {
            before = i;
            continue;
        }
        bool goes_on = before >= 0 && !sections[before].cut;
        if (goes_on) {
            const std::vector<int> &prior = sections[before].lines;
            goes_on = prior.empty() || s.lines.empty() || prior.back() < s.lines.front();
            // Every number shown, checked or not, must rise too.
            const int last = sections[before].last_trace;
            if (last >= 0 && s.first_trace >= 0 && s.first_trace <= last) goes_on = false;
        }
        if (goes_on) {
            const Fit fits = fit(i, false);
            bool joins = s.after_part_line || (s.before_data_line && !s.part_if_apart);
            if (!joins) {
                joins = true;
                for (int v : s.candidates) joins = joins && !fits.in_order(v);
                for (int v : s.further) joins = joins && !fits.in_order(v);
            }
            if (joins) {
                roles[i] = ROLE_JOINED;
                std::vector<int> &lines = sections[before].lines;
                lines.insert(lines.end(), s.lines.begin(), s.lines.end());
                s.lines.clear();
                sections[before].present_same += s.present_same;
                sections[before].present_differ += s.present_differ;
                joined_into[before] = true;
                if (s.last_trace >= 0) sections[before].last_trace = s.last_trace;
                if (s.cut) sections[before].cut = true;
                continue;
            }
            roles[i] = ROLE_UNKNOWN;
        } else {
            roles[i] = s.part_if_apart && !s.candidates.empty() ? ROLE_DAMAGED : ROLE_UNKNOWN;
        }
        before = i;
    }

    // The sections of damaged part lines first, bounded by the exact part
    // lines only; then those of exact part lines, bounded also by the
    // damaged ones just placed, whose part is then as sure as an exact
    // line's. One pass each: no decision waits on another of its kind.
    for (int round = 0; round < 2; round++) {
        const bool damaged_round = round == 0;
        for (int i = 0; i < n; i++) {
            CorrectionSection &s = sections[i];
            if (damaged_round && roles[i] == ROLE_UNKNOWN && present && !s.head && !joined_into[i] &&
                !s.lines.empty() && lines_rise(s)) {
                // A line that may be a part line or a line of another kind,
                // where that cannot be told: whatever it was, the records
                // after it are the lines of the one part in order where they
                // hold exactly the bytes of lines present there.
                const int pick = only_part_shown(s, static_cast<size_t>(i), fit(i, false), present);
                if (pick != 0) {
                    s.trusted = true;
                    s.part = pick;
                }
                continue;
            }
            if (roles[i] != (damaged_round ? ROLE_DAMAGED : ROLE_EXACT) || !lines_rise(s)) continue;
            const Fit fits = fit(i, !damaged_round);
            if (damaged_round) {
                // A part line that shows its damage has used up the one
                // damage it may have: the part it named is among its
                // candidates, and in order. Where it is the only candidate
                // in order, it is the part, and the section is placed where
                // it fits, unless a part the line may have named damaged in
                // one character more fits too (as an exact part line is held
                // against every part one damaged digit away). Landing tells
                // no candidates apart: answering a damaged report, the
                // writer may send the lines of one part under the number of
                // another, and they then land in neither. A candidate 00
                // would have ended the records; only the end lines follow
                // the end, no data line among them, so a section with lines
                // is no end, and 00, no part, is never in order.
                int in_order = 0;
                int found = 0;
                for (int v : s.candidates) {
                    if (fits.in_order(v)) {
                        in_order++;
                        found = v;
                    }
                }
                bool sure = in_order == 1 && fits(found);
                for (int v : s.further) sure = sure && !fits(v);
                // Of those in order (several, or one where few of its lines
                // land), the one where the records hold exactly the bytes of
                // lines present there (and none others): another part's
                // records would hold other bytes there. Its own records
                // only: those that went on in it were judged against
                // another part.
                if (!sure && present && in_order >= 1 && !joined_into[i] && lines_rise(s)) {
                    const int pick = only_part_shown(s, static_cast<size_t>(i), fits, present);
                    if (pick != 0) {
                        sure = true;
                        found = pick;
                    }
                }
                // A line that may be a damaged line-number line of the
                // section before leaves records that may be that section's
                // going on, where its checked numbers rise into them (an
                // unchecked number shown by a garbled line-number line may
                // have cut it): where they land as well in its part, they
                // are placed in neither.
                if (sure && s.may_go_on && !s.lines.empty()) {
                    int prior = 0;
                    int prior_last = -1;
                    for (int k = i - 1; k >= 0; k--) {
                        if (roles[k] == ROLE_EXACT || (roles[k] == ROLE_DAMAGED && sections[k].trusted)) {
                            prior = roles[k] == ROLE_EXACT ? sections[k].declared : sections[k].part;
                            prior_last = sections[k].lines.empty() ? -1 : sections[k].lines.back();
                            break;
                        }
                    }
                    if (prior >= 1 && prior != found && prior_last < s.lines.front() &&
                        lands_on_missing(s, prior, reported, length, lines_per_part))
                        sure = false;
                }
                if (sure) {
                    s.trusted = true;
                    s.part = found;
                }
                continue;
            }
            bool ambiguous = false;
            if (shown_by_present_lines(s) && fits.in_order(s.declared) && fits.lands_at_all(s.declared) &&
                lines_rise(s)) {
                // Its records hold the bytes of lines present in its part,
                // and none other bytes: they are its part's own lines,
                // whatever part another damaged digit could name. (Records
                // of a later part that ran on past a lost part line are
                // held back as in every section, records_of_lost_part_lines.)
            } else if (fits(s.declared)) {
                for (int v : one_digit_away(s.declared)) {
                    if (fits(v)) {
                        ambiguous = true;
                        break;
                    }
                }
            } else {
                // Answering a damaged report, the writer may send a whole
                // part for a few lines of it (each line its part's own), so
                // few of them land. Such a section is still its part's where
                // the sections after it begin with the next part, or where
                // it is the file's last part (no part line lost in between
                // can have left another part's records in it), and no part
                // its line may have named with one garbled digit is in
                // order at all.
                if (!fits.in_order(s.declared) || !fits.lands_at_all(s.declared) ||
                    (fits.bound_above() != s.declared + 1 && s.declared != fits.parts()))
                    continue;
                for (int v : one_digit_away(s.declared)) {
                    if (fits.in_order(v)) {
                        ambiguous = true;
                        break;
                    }
                }
            }
            s.trusted = !ambiguous;
            if (s.trusted) s.part = s.declared;
        }
    }
    // Records before the first part line: where the file before this one
    // ended in a part, the writer began this file with that part going on
    // or with a later one. They are taken for the part going on only where
    // no later part could hold any of them.
    if (n > 0 && sections[0].head && roles[0] == ROLE_UNKNOWN && context.part >= 1 && context.file >= 0 &&
        context.file + 1 == context.current_file) {
        CorrectionSection &s = sections[0];
        const Fit fits = fit(0, true);
        const int v = context.part;
        bool sure = !s.lines.empty() && lines_rise(s) && fits.in_order(v) &&
                    landing_on_missing(s, v, reported, length, lines_per_part) == static_cast<long>(s.lines.size());
        for (int u = v + 1; sure && u <= fits.parts(); u++)
            if (fits.in_order(u) && fits.lands_at_all(u)) sure = false;
        // Or they hold the bytes of lines present in that part.
        if (!sure && !s.lines.empty() && lines_rise(s) && fits.in_order(v) && fits.lands_at_all(v) &&
            shown_by_present_lines(s))
            sure = true;
        if (sure) {
            s.trusted = true;
            s.part = v;
        }
    }
    // Records before the first part line of the set's first file: the
    // writer began that file with the part line of the first part it
    // answers, so they are the records of one part below the first part
    // named after them. They are taken where only one part of the file is
    // in order there and every line of them is a line reported missing in
    // it (a file of one part, or a first part line naming part 2).
    if (n > 0 && sections[0].head && roles[0] == ROLE_UNKNOWN && !sections[0].trusted &&
        context.current_file == 0 && context.part == 0) {
        CorrectionSection &s = sections[0];
        const Fit fits = fit(0, true);
        int in_order = 0, found = 0;
        for (int v = 1; v <= fits.parts() && in_order < 2; v++) {
            if (fits.in_order(v)) {
                in_order++;
                found = v;
            }
        }
        // Its records were judged against part 1, the part below a first
        // sure section of part 2.
        if (in_order == 1 && !s.lines.empty() && lines_rise(s) &&
            (landing_on_missing(s, found, reported, length, lines_per_part) == static_cast<long>(s.lines.size()) ||
             (found == 1 && fits.lands_at_all(found) && shown_by_present_lines(s)))) {
            s.trusted = true;
            s.part = found;
        }
    }
    for (int i = 0, head = -1; i < n; i++) {
        if (roles[i] != ROLE_JOINED) head = i;
        else if (head >= 0) {
            sections[i].trusted = sections[head].trusted;
            sections[i].part = sections[head].part;
        }
    }
    for (const CorrectionSection &s : sections) {
        if (s.trusted && !s.lines.empty()) {
            context.part = s.part;
            context.line = s.lines.back();
        }
    }
    // The file is known to end in that part only where its last section is
    // the one placed.
    int last = n - 1;
    while (last > 0 && roles[last] == ROLE_JOINED) last--;
    context.file = last >= 0 && sections[last].trusted && !sections[last].lines.empty() ? context.current_file : -1;
}

std::vector<bool> records_of_lost_part_lines(const std::vector<PlacedRecord> &records, const uint32_t *reported,
                                             int32_t length, int32_t lines_per_part,
                                             const std::function<bool(int, size_t)> &present_as) {
    std::vector<bool> doubtful(records.size(), false);
    const int64_t file_lines = (int64_t{length} + LINE_DATA_BYTES - 1) / LINE_DATA_BYTES;
    auto reported_missing = [&](int part, int number) {
        if (number < 0 || number >= lines_per_part) return false;
        const int64_t g = int64_t{part - 1} * lines_per_part + number;
        return g >= 0 && g < file_lines && g < MAX_GLOBAL_LINES && ((reported[g >> 5] >> (g & 31)) & 1u);
    };
    for (size_t first = 0; first < records.size();) {
        size_t end = first;
        while (end < records.size() && records[end].part == records[first].part) end++;
        const int part = records[first].part;
        int bound = records[end - 1].next_part;
        if (bound <= 0 || bound > MAX_PARTS + 1) bound = MAX_PARTS + 1;
        for (size_t k = end; k > first; k--) {
            bool elsewhere = false;
            for (int v = part + 1; v < bound && !elsewhere; v++)
                elsewhere = reported_missing(v, records[k - 1].number) || (present_as && present_as(v, k - 1));
            if (elsewhere) {
                doubtful[k - 1] = true;
                continue;
            }
            // One that would not be placed in part A anyway (its line there
            // was not missing) tells nothing: the records before it may
            // still be another part's.
            if (reported_missing(part, records[k - 1].number)) break;
        }
        first = end;
    }
    return doubtful;
}
