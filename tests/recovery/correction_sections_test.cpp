#include "recovery/correction_sections.h"

#include <gtest/gtest.h>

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
    };
    for (const Case &c : cases) {
        auto info = metafile(c.missing);
        EXPECT_EQ(trusted(c.sections, *info), c.expected) << c.what;
    }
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
