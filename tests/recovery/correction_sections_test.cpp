#include "recovery/correction_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int LINES_PER_PART = 20;

// A file of ten full parts with the given (part, line) pairs missing.
std::unique_ptr<IndexInfo> metafile(const std::vector<std::pair<int, int>> &missing) {
    auto info = std::make_unique<IndexInfo>();
    info->length = 10 * LINES_PER_PART * 62;
    info->lines_per_part = LINES_PER_PART;
    for (const auto &m : missing) set_line_missing(*info, (m.first - 1) * LINES_PER_PART + m.second);
    return info;
}

std::vector<std::pair<int, int>> whole_parts(std::vector<int> parts) {
    std::vector<std::pair<int, int>> out;
    for (int p : parts)
        for (int l = 0; l < LINES_PER_PART; l++) out.push_back({p, l});
    return out;
}

std::vector<int> all_lines() {
    std::vector<int> v;
    for (int l = 0; l < LINES_PER_PART; l++) v.push_back(l);
    return v;
}

std::vector<bool> trusted(std::vector<CorrectionSection> sections, const IndexInfo &info,
                          SectionContext context = {}) {
    decide_sections(sections, info.missing_lines, info.length, LINES_PER_PART, context);
    std::vector<bool> out;
    for (const CorrectionSection &s : sections) out.push_back(s.trusted);
    return out;
}

}  // namespace

TEST(CorrectionSections, SectionsThatCanOnlyBeTheirOwnPartArePlaced) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> missing;
        std::vector<CorrectionSection> sections;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"intact sections", {{3, 5}, {3, 9}, {6, 1}}, {{3, {5, 9}}, {6, {1}}}, {true, true}},
        {"a part line damaged to a part whose lines are there",
         {{3, 5}, {3, 9}}, {{7, {5, 9}}}, {false}},
        {"a part line damaged to part 2 between parts 1 and 3: part 1 still placed",
         {{1, 5}, {3, 5}}, {{1, {5}}, {2, {5}}}, {true, false}},
        {"whole parts 3 and 7 lost, each alone in its file: either could be either",
         whole_parts({3, 7}), {{3, all_lines()}}, {false}},
        {"whole parts 3 and 7 in one file: the order tells them apart",
         whole_parts({3, 7}), {{3, all_lines()}, {7, all_lines()}}, {true, true}},
        {"parts going down: one of them is damaged, neither is placed",
         {{3, 1}, {5, 1}}, {{5, {1}}, {3, {1}}}, {false, false}},
        {"a malformed part line", {{3, 1}}, {{0, {1}}}, {false}},
        {"line numbers that fall: a part line between them was lost",
         {{3, 7}, {3, 2}, {4, 2}}, {{3, {7, 2}}}, {false}},
        {"half its lines not asked for", {{3, 5}}, {{3, {5, 9}}}, {false}},
        {"one line of five not asked for (a damaged report)",
         {{3, 1}, {3, 2}, {3, 3}, {3, 4}}, {{3, {1, 2, 3, 4, 5}}}, {true}},
        {"a line beyond the end of the file", whole_parts({10}), {{10, {19, 25}}}, {false}},
        // A whole part sent for a few of its lines: placed where no part
        // line lost after it can have left another part's records in it.
        {"the file's last part answered whole for two of its lines",
         {{9, 2}, {10, 3}, {10, 7}}, {{9, {2}}, {10, all_lines()}}, {true, true}},
    };
    for (const Case &c : cases) {
        auto info = metafile(c.missing);
        EXPECT_EQ(trusted(c.sections, *info), c.expected) << c.what;
    }
}

// A writer answering a damaged report sends lines the receiver has, so
// few of a section's lines may land; its records that name present lines
// and hold exactly their bytes show the section to be its part's own.
TEST(CorrectionSections, RecordsHoldingThePresentLinesOfTheirPartShowIt) {
    auto shown = [](int declared, std::vector<int> lines, long same, long differ) {
        CorrectionSection s{declared, std::move(lines)};
        s.present_same = same;
        s.present_differ = differ;
        return s;
    };
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> missing;
        std::vector<CorrectionSection> sections;
        std::vector<bool> expected;
    };
    // Part 3 misses lines 5 and 9; part 3's whole list was answered.
    const std::vector<std::pair<int, int>> missing = {{3, 5}, {3, 9}};
    SectionContext first_file;
    first_file.current_file = 0;
    const Case cases[] = {
        {"few land, nothing shown: parts 2 and 4 are in order one digit away", missing,
         {shown(3, all_lines(), 0, 0)}, {false}},
        {"few land, eighteen present lines held", missing, {shown(3, all_lines(), 18, 0)}, {true}},
        {"one present line held is too few", missing, {shown(3, all_lines(), 1, 0)}, {false}},
        {"one present line held with other bytes", missing, {shown(3, all_lines(), 17, 1)}, {false}},
        {"none lands", {{4, 5}}, {shown(3, all_lines(), 18, 0)}, {false}},
        {"out of order", missing, {{5, {1}}, shown(3, all_lines(), 18, 0)}, {false, false}},
        // All land, but part 3's line may be part 2's or 7's garbled, and
        // those miss the same lines: shown, it is part 3's.
        {"all land, a part one digit away fits too", {{3, 5}, {3, 9}, {7, 5}, {7, 9}},
         {shown(3, {5, 9}, 2, 0)}, {true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto info = metafile(c.missing);
        EXPECT_EQ(trusted(c.sections, *info), c.expected);
    }
    // The records before the first part line of the set's first file, with
    // part 2 named next, are part 1's where they hold its present lines.
    CorrectionSection head{0, {5, 6, 7}};
    head.head = true;
    head.present_same = 2;
    auto info = metafile({{1, 5}, {2, 1}});
    EXPECT_EQ(trusted({head, {2, {1}}}, *info, first_file), (std::vector<bool>{true, true}));
    head.present_differ = 1;
    EXPECT_EQ(trusted({head, {2, {1}}}, *info, first_file), (std::vector<bool>{false, true}));
}

TEST(CorrectionSections, FilesGoOnWhereThePreviousOneEnded) {
    auto info = metafile({{3, 10}, {3, 12}, {4, 1}});
    // The previous file ended in part 3 at line 10: part 3 goes on after it.
    SectionContext after_line_10{3, 10};
    EXPECT_EQ(trusted({{3, {12}}, {4, {1}}}, *info, after_line_10),
              (std::vector<bool>{true, true}));
    // Going back within part 3, or to an earlier part, breaks the order.
    SectionContext after_line_12{3, 12};
    EXPECT_EQ(trusted({{3, {10}}}, *info, after_line_12), std::vector<bool>{false});
    SectionContext in_part_4{4, 0};
    EXPECT_EQ(trusted({{3, {12}}}, *info, in_part_4), std::vector<bool>{false});

    // Whole parts 3 and 7 lost, the next file beginning with part 7 at its
    // first line: the last section of this file can only be part 3. Where
    // the next file's first line is not known, part 7 stays possible.
    auto lost = metafile(whole_parts({3, 7}));
    SectionContext next_is_7;
    next_is_7.next_file_part = 7;
    next_is_7.next_file_line = 0;
    EXPECT_EQ(trusted({{3, all_lines()}}, *lost, next_is_7), std::vector<bool>{true});
    next_is_7.next_file_line = -1;
    EXPECT_EQ(trusted({{3, all_lines()}}, *lost, next_is_7), std::vector<bool>{false});
    SectionContext next_is_3;
    next_is_3.next_file_part = 3;  // part 3 goes on in the next file
    EXPECT_EQ(trusted({{3, all_lines()}}, *lost, next_is_3), std::vector<bool>{true});
    SectionContext next_is_2;
    next_is_2.next_file_part = 2;  // one of the two part lines is damaged
    EXPECT_EQ(trusted({{3, all_lines()}}, *lost, next_is_2), std::vector<bool>{false});

    // The context moves past what was placed.
    std::vector<CorrectionSection> sections = {{3, {12}}, {4, {1}}};
    SectionContext context{3, 10};
    decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context);
    EXPECT_EQ(context.part, 4);
    EXPECT_EQ(context.line, 1);
}

TEST(CorrectionSections, RecordsBeforeTheFirstPartLineGoOnInThePartThePreviousFileEndedIn) {
    // The previous file (0) ended in part 3 at line 10; this one (1) lost
    // its first part line.
    SectionContext ended_in_3{3, 10};
    ended_in_3.file = 0;
    ended_in_3.current_file = 1;
    auto head = [](std::vector<int> lines) {
        CorrectionSection s{0, std::move(lines)};
        s.head = true;
        return s;
    };
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> missing;
        std::vector<CorrectionSection> sections;
        SectionContext context;
        std::vector<bool> expected;
    };
    SectionContext not_adjacent = ended_in_3;
    not_adjacent.current_file = 2;
    SectionContext unknown_end = ended_in_3;
    unknown_end.file = -1;
    SectionContext first_file;
    first_file.current_file = 0;
    const Case cases[] = {
        {"its lines go on in part 3 and are missing only there",
         {{3, 12}, {3, 15}, {6, 1}}, {head({12, 15}), {6, {1}}}, ended_in_3, {true, true}},
        {"a later part misses one of them too", {{3, 12}, {3, 15}, {5, 12}}, {head({12, 15})}, ended_in_3, {false}},
        {"but not one beyond the part line that follows",
         {{3, 12}, {3, 15}, {5, 12}}, {head({12, 15}), {4, {}}}, ended_in_3, {true, false}},
        {"one of them is not missing in part 3", {{3, 12}}, {head({12, 15})}, ended_in_3, {false}},
        {"they do not rise after line 10", {{3, 8}, {3, 12}}, {head({8, 12})}, ended_in_3, {false}},
        {"the file before it is not the one just before", {{3, 12}}, {head({12})}, not_adjacent, {false}},
        {"where the file before ended is not known", {{3, 12}}, {head({12})}, unknown_end, {false}},
        // The first file of the set began with the part line of the first
        // part it answers: its head is that part's, below the part named next.
        {"first file, part 2 named next: the head is part 1's",
         {{1, 5}, {1, 9}, {2, 1}}, {head({5, 9}), {2, {1}}}, first_file, {true, true}},
        {"first file, part 3 named next: part 1 or part 2",
         {{1, 5}, {1, 9}, {2, 5}, {3, 1}}, {head({5, 9}), {3, {1}}}, first_file, {false, true}},
        {"first file, one of them not missing in part 1",
         {{1, 5}, {2, 1}}, {head({5, 9}), {2, {1}}}, first_file, {false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto info = metafile(c.missing);
        EXPECT_EQ(trusted(c.sections, *info, c.context), c.expected);
    }

    // In a file of one part, the first file's head can only be part 1's.
    {
        auto one_part = std::make_unique<IndexInfo>();
        one_part->length = LINES_PER_PART * 62;
        one_part->lines_per_part = LINES_PER_PART;
        for (int l : {5, 9}) set_line_missing(*one_part, l);
        SectionContext context = first_file;
        EXPECT_EQ(trusted({head({5, 9})}, *one_part, context), std::vector<bool>{true});
        context = ended_in_3;  // a later file of the set: the rule above
        EXPECT_EQ(trusted({head({5, 9})}, *one_part, context), std::vector<bool>{false});
    }

    // Placed, they move the context on; a file whose last section is not
    // placed leaves its end unknown to the next file.
    auto info = metafile({{3, 12}, {3, 15}, {7, 2}});
    std::vector<CorrectionSection> sections = {head({12, 15})};
    SectionContext context = ended_in_3;
    decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context);
    EXPECT_EQ(sections[0].part, 3);
    EXPECT_EQ(context.part, 3);
    EXPECT_EQ(context.line, 15);
    EXPECT_EQ(context.file, 1);
    sections = {{3, {12}}, {9, {2}}};  // part 9 misses nothing: not placed
    context = ended_in_3;
    decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context);
    EXPECT_TRUE(sections[0].trusted);
    EXPECT_FALSE(sections[1].trusted);
    EXPECT_EQ(context.file, -1);
}

namespace {

std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int p = first; p <= last; p++) v.push_back(p);
    return v;
}

// A section of a damaged part line.
CorrectionSection damaged(std::vector<int> lines, std::vector<int> candidates) {
    CorrectionSection s;
    s.lines = std::move(lines);
    s.candidates = std::move(candidates);
    return s;
}

// One of a line that may be a part line or a line of another kind; near:
// a damaged part line two characters from a line-number line.
CorrectionSection either(std::vector<int> lines, std::vector<int> candidates, bool near = false) {
    CorrectionSection s = damaged(std::move(lines), std::move(candidates));
    s.may_go_on = true;
    s.part_if_apart = near;
    return s;
}

CorrectionSection further(CorrectionSection s, std::vector<int> parts) {
    s.further = std::move(parts);
    return s;
}

CorrectionSection with(CorrectionSection s, bool CorrectionSection::*flag) {
    s.*flag = true;
    return s;
}

// The numbers its records showed, checked or not.
CorrectionSection traced(CorrectionSection s, int first, int last, bool cut = false) {
    s.first_trace = first;
    s.last_trace = last;
    s.cut = cut;
    return s;
}

}  // namespace

TEST(CorrectionSections, RecordLinesAreToldApart) {
    const std::string data(69, 'a');
    struct Case {
        std::string line;
        RecordLineKind kind;
        int value;
        std::vector<int> candidates;
        bool near_line_number;
    };
    const Case cases[] = {
        {" P04:\n", RECORD_PART, 4, {}, false},
        {" P0a:\n", RECORD_PART, 10, {}, false},  // the first part line of a set
        {" P00:", RECORD_PART, 0, {}, false},
        {" L01F:\n", RECORD_LINE_NUMBER, 31, {}, false},
        // " \xD204:" is also " L04x:" with 'L' garbled and a digit lost.
        {" \xD2" "04:\n", RECORD_PART, -1, {4}, true},
        {"P04:\n", RECORD_PART, -1, {4}, false},
        {"  P04:\n", RECORD_PART, -1, {4}, true},
        {" P04\n", RECORD_PART, -1, {4}, false},
        {" P0Z:\n", RECORD_PART, -1, range(0x00, 0x0F), false},
        {" P4:\n", RECORD_PART, -1,
         {0x04, 0x14, 0x24, 0x34, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
          0x4C, 0x4D, 0x4E, 0x4F, 0x54, 0x64, 0x74, 0x84, 0x94, 0xA4, 0xB4, 0xC4, 0xD4, 0xE4, 0xF4}, false},
        {" L0#5:\n", RECORD_LINE_NUMBER, -1, {}, false},
        {" L005\n", RECORD_LINE_NUMBER, -1, {}, false},
        {"L005:\n", RECORD_LINE_NUMBER, -1, {}, false},
        // " P04:" garbled or " L004:" with a digit lost; " P04:" or " P44:"
        // with a digit added, or " L044:" garbled.
        {" L04:\n", RECORD_PART_OR_OTHER, -1, {4}, false},
        {" P044:\n", RECORD_PART_OR_OTHER, -1, {0x04, 0x44}, false},
        {"x#04:\n", RECORD_PART_OR_OTHER, -1, {4}, false},  // two characters from " P04:"
        {data + "\n", RECORD_DATA, -1, {}, false},
        {data.substr(1) + "\n", RECORD_DATA, -1, {}, false},
        {" " + data.substr(1) + "\n", RECORD_DATA, -1, {}, false},
        {data.substr(9) + "\n", RECORD_DATA, -1, {}, false},
        // A line end lost between two lines.
        {data + " P05:\n", RECORD_BREAK, -1, {}, false},
        {" P05: L000:\n", RECORD_BREAK, -1, {}, false},
        {data + " L006:\n", RECORD_DATA, -1, {}, false},
        {"\n", RECORD_NOISE, -1, {}, false},
        {"P:\n", RECORD_NOISE, -1, {}, false},
    };
    for (const Case &c : cases) {
        const RecordLine r = classify_record_line(c.line.c_str());
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.value, c.value) << c.line;
        EXPECT_EQ(r.candidates, c.candidates) << c.line;
        EXPECT_EQ(r.near_line_number, c.near_line_number) << c.line;
    }
    // Damaged in one character more, " P5:" may have been " P0A:" or " P66:";
    // " P05:" and " P55:" are candidates already.
    const std::vector<int> further = classify_record_line(" P5:\n").further;
    auto has = [&](int part) { return std::find(further.begin(), further.end(), part) != further.end(); };
    for (int part : {0x0A, 0x66, 0x00}) EXPECT_TRUE(has(part)) << part;
    for (int part : {0x05, 0x55}) EXPECT_FALSE(has(part)) << part;
}

TEST(CorrectionSections, DamagedPartLineIsPlacedWhereExactlyOneCandidateFits) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> missing;
        std::vector<CorrectionSection> sections;
        std::vector<int> parts;  // where each is placed, 0 for not placed
    };
    const Case cases[] = {
        {"one candidate", {{4, 2}}, {damaged({2}, {4})}, {4}},
        {"its lines not missing there", {{4, 2}}, {damaged({3}, {4})}, {0}},
        {"sixteen candidates, one of them between its neighbours",
         {{4, 1}, {5, 2}, {6, 1}, {10, 2}}, {{4, {1}}, damaged({2}, range(0, 15)), {6, {1}}}, {4, 5, 6}},
        {"two candidates between its neighbours", {{5, 2}, {6, 2}}, {{4, {}}, damaged({2}, range(0, 15)), {7, {}}}, {0, 0, 0}},
        // Answering a damaged report, the writer may send part 6's lines
        // under part 5's number, where they are not missing.
        {"two candidates between its neighbours, the lines missing in one of them",
         {{6, 2}}, {{4, {}}, damaged({2}, range(0, 15)), {7, {}}}, {0, 0, 0}},
        {"no part of the file but one", {{2, 2}}, {damaged({2}, {0x02, 0x12, 0x22})}, {2}},
        // " P5:" may be " P0A:" damaged in two characters.
        {"a part one character further fits", {{5, 2}, {10, 2}},
         {{4, {}}, further(damaged({2}, {0x05, 0x15, 0x50}), {0x0A}), {11, {}}}, {0, 0, 0}},
        {"a part one character further is in order only", {{5, 2}},
         {{4, {}}, further(damaged({2}, {0x05, 0x15, 0x50}), {0x0A}), {11, {}}}, {0, 5, 0}},
        {"the only candidate out of order", {{4, 2}, {5, 1}}, {{5, {1}}, damaged({2}, {4})}, {5, 0}},
        {"line numbers that fall", {{4, 2}, {4, 3}}, {damaged({3, 2}, {4})}, {0}},
        {"only 00: an empty end line", {}, {damaged({}, {0})}, {0}},
        // Part 3's lines are also missing in part 2: only the placed
        // section before it tells it from part 2.
        {"a placed section bounds the next one",
         {{2, 5}, {3, 5}}, {damaged({5}, {2}), {3, {5}}}, {2, 3}},
        {"a section of unknown part bounds nothing", {{2, 5}, {3, 5}}, {{0, {5}}, {3, {5}}}, {0, 0}},
        // A line read as " L05:" in part 3: " L0x5:" lost a digit, or " P05:"
        // was garbled.
        {"part 5 cannot come between parts 3 and 4: part 3 goes on",
         {{3, 2}, {3, 6}, {3, 8}, {4, 1}}, {{3, {2}}, either({6, 8}, {5}), {4, {1}}}, {3, 3, 4}},
        {"part 5 may come after part 3: neither section claims the lines after it",
         {{3, 2}, {3, 6}, {3, 8}}, {{3, {2}}, either({6, 8}, {5})}, {3, 0}},
        {"part 3 would not rise into its lines", {{3, 2}, {3, 6}, {3, 8}}, {{3, {6}}, either({2, 8}, {5})}, {3, 0}},
        // " 04:": " P04:" without its 'P', or " L04x:" without 'L' and a
        // digit. Parts 3 and 4 lost whole.
        {"a part line that may be a line-number line, part 3 going on in its lines",
         whole_parts({3, 4}), {{3, {12}}, either({15, 16}, {4}, true), {5, {}}}, {0, 0, 0}},
        {"a part line that may be a line-number line, part 3 not going on in its lines",
         whole_parts({3, 4}), {{3, {12}}, either({7, 8}, {4}, true), {5, {}}}, {3, 4, 0}},
        {"as the first section", whole_parts({3, 4}), {either({15, 16}, {4}, true), {5, {}}}, {4, 0}},
        // Part 7 may come after part 3; the line as a part line would break
        // what the writer does, as one of another kind nothing.
        {"right after part 3's part line: part 3 goes on",
         {{3, 15}, {3, 16}}, {{3, {}}, with(either({15, 16}, {7}), &CorrectionSection::after_part_line), {9, {}}},
         {3, 3, 0}},
        {"before a data line: part 3 goes on",
         {{3, 15}, {3, 16}}, {{3, {}}, with(either({15, 16}, {7}), &CorrectionSection::before_data_line), {9, {}}},
         {3, 3, 0}},
        {"before a data line, but two characters from a line-number line: as a part line it lost "
         "nothing more",
         {{3, 15}, {3, 16}},
         {{3, {}}, with(either({15, 16}, {7}, true), &CorrectionSection::before_data_line), {9, {}}},
         {0, 0, 0}},
        {"no section before it", {{3, 2}}, {either({2}, {5})}, {0}},
        // Part 3's records showed line 9 (its data line lost): a record of
        // line 6 after it is another part's.
        {"part 3 showed a higher number than the lines after the line",
         {{3, 2}, {3, 6}, {3, 8}, {3, 9}, {4, 1}},
         {traced({3, {2}}, 2, 9), traced(either({6, 8}, {5}), 6, 8), {4, {1}}}, {3, 0, 4}},
        {"part 3's numbers fell before the line",
         {{3, 2}, {3, 6}, {3, 8}, {4, 1}},
         {traced({3, {2}}, 2, 2, true), traced(either({6, 8}, {5}), 6, 8), {4, {1}}}, {3, 0, 4}},
    };
    for (const Case &c : cases) {
        auto info = metafile(c.missing);
        std::vector<CorrectionSection> sections = c.sections;
        SectionContext context;
        decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context);
        std::vector<int> parts;
        for (const CorrectionSection &s : sections) parts.push_back(s.trusted ? s.part : 0);
        EXPECT_EQ(parts, c.parts) << c.what;
    }
}

// Records that may be those of a part whose part line was lost: the tail of
// a run in one part whose numbers are reported missing in a part between
// it and the part the next part line names.
// Two candidates of a damaged part line between its neighbours, both
// missing its lines: the one where its records hold exactly the bytes of
// the lines present there is its part; where both, or neither, nothing.
TEST(CorrectionSections, RecordsHoldingThePresentLinesOfOneCandidateTellItsPart) {
    struct Case {
        const char *what;
        std::vector<std::pair<long, long>> shown;  // for parts 5 and 6
        int part;                                   // where the section goes, 0 for nowhere
    };
    const Case cases[] = {
        {"part 6 shown", {{0, 3}, {4, 0}}, 6},
        {"part 6 shown, part 5 shows nothing", {{0, 0}, {4, 0}}, 6},
        {"both shown", {{4, 0}, {4, 0}}, 0},
        {"part 6 with one line of other bytes", {{0, 3}, {4, 1}}, 0},
        {"one line held is too few", {{0, 3}, {1, 0}}, 0},
    };
    // The records after a line that may be a part line or a line-number
    // line, first in its file: whatever the line was, they are the lines of
    // the one part in order where they hold those present there.
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "not shown");
        auto info = metafile({{5, 2}});
        std::vector<CorrectionSection> sections = {either({2, 7}, {5, 0x15}), {7, {}}};
        SectionContext context;
        decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context,
                        [&](size_t, int part) {
                            return shown && part == 5 ? std::pair<long, long>{MIN_PRESENT_SHOWN, 0}
                                                      : std::pair<long, long>{0, 0};
                        });
        EXPECT_EQ(sections[0].trusted, shown);
        EXPECT_EQ(sections[0].part, shown ? 5 : 0);
    }
    // A single candidate in order where few of its lines land.
    {
        auto info = metafile({{5, 2}});
        std::vector<CorrectionSection> sections = {{4, {}}, damaged({2, 7, 9}, {5}), {7, {}}};
        SectionContext context;
        decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context,
                        [](size_t, int part) { return std::pair<long, long>{part == 5 ? 3 : 0, 0}; });
        EXPECT_EQ(sections[1].part, 5);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto info = metafile({{5, 2}, {6, 2}});
        std::vector<CorrectionSection> sections = {{4, {}}, damaged({2, 7, 9}, range(0, 15)), {7, {}}};
        SectionContext context;
        std::vector<int> asked;
        decide_sections(sections, info->missing_lines, info->length, LINES_PER_PART, context,
                        [&](size_t i, int part) {
                            EXPECT_EQ(i, 1u);
                            asked.push_back(part);
                            return part == 5 ? c.shown[0] : part == 6 ? c.shown[1] : std::pair<long, long>{0, 0};
                        });
        EXPECT_EQ(sections[1].trusted, c.part != 0);
        EXPECT_EQ(sections[1].part, c.part);
        // Only the candidates in order where a line lands were asked about.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<int>{5, 6}));
    }
}

TEST(CorrectionSections, RecordsOfALostPartLineAreTheTailReportedInAPartBetween) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> missing;
        std::vector<PlacedRecord> records;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"no part between", {{2, 9}, {2, 14}, {3, 14}}, {{2, 9, 3}, {2, 14, 3}, {3, 14, 0}}, {false, false, false}},
        {"part 3 reported and its line reported in part 2 too", {{2, 9}, {2, 14}, {3, 14}},
         {{2, 9, 4}, {2, 14, 4}, {4, 1, 0}}, {false, true, false}},
        {"the tail stops at the first record not reported between", {{2, 9}, {2, 14}, {3, 9}, {3, 16}, {3, 17}},
         {{2, 9, 0}, {2, 14, 0}, {2, 16, 0}, {2, 17, 0}}, {false, false, true, true}},
        {"bounded by the next part line, whether placed or not", {{2, 9}, {3, 9}, {5, 9}}, {{2, 9, 3}}, {false}},
        {"no next part known: every part above", {{2, 9}, {5, 9}}, {{2, 9, 0}}, {true}},
        {"a part before the run says nothing", {{1, 9}, {2, 9}}, {{2, 9, 0}}, {false}},
        {"a record whose line in the run's part is not missing does not end the tail", {{2, 9}, {3, 9}},
         {{2, 9, 0}, {2, 14, 0}}, {true, false}},
    };
    for (const Case &c : cases) {
        auto info = metafile(c.missing);
        EXPECT_EQ(records_of_lost_part_lines(c.records, info->missing_lines, info->length, LINES_PER_PART, nullptr),
                  c.expected)
            << c.what;
    }
    // A record holding the bytes of a line present in a part between (a
    // sender answering a damaged report sends lines the receiver has).
    auto info = metafile({{2, 9}, {2, 14}});
    const std::vector<PlacedRecord> records = {{2, 9, 4}, {2, 14, 4}};
    std::vector<std::pair<int, size_t>> asked;
    const auto present_as = [&](int part, size_t k) {
        asked.emplace_back(part, k);
        return part == 3 && k == 1;
    };
    EXPECT_EQ(records_of_lost_part_lines(records, info->missing_lines, info->length, LINES_PER_PART, present_as),
              (std::vector<bool>{false, true}));
    EXPECT_EQ(asked, (std::vector<std::pair<int, size_t>>{{3, 1}, {3, 0}}));
}
