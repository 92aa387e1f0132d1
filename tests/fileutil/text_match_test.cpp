/*
 * Runs damaged_prefix_end over a table of damaged header lines, allowing two errors, and compares
 * the offset where it says the fields begin.
 */
#include "fileutil/text_match.h"

#include <gtest/gtest.h>

TEST(DamagedPrefix, FindsWhereTheFieldsBeginDespiteDamage) {
    // 18 characters with the closing space, so one lost character moves the end to 17.
    const std::string prefix = "KAVRO correction: ";
    struct Case {
        const char *text;
        size_t end;  // npos: not the prefix
    } cases[] = {
        {"KAVRO correction: A.ZIP 9 08A", 18},
        {"KAVRO corection: A.ZIP 9 08A", 17},     // one lost
        {"KAVRO correcttion: A.ZIP 9 08A", 19},   // one added
        {"KAVRO corrXction: A.ZIP 9 08A", 18},    // one garbled
        {"KAVR0 corrXction: A.ZIP 9 08A", 18},    // two garbled
        {"KAV0 corrXcion: A.ZIP 9 08A", std::string::npos},  // three
        {" go_text. A.COR", std::string::npos},
        {"", std::string::npos},
    };
    for (const Case &c : cases) EXPECT_EQ(damaged_prefix_end(c.text, prefix, 2), c.end) << c.text;
}
