/*
 * Checks the reduction of a name to at most eight plus three characters, in lower case, with
 * unsuitable characters turned into underscores.
 */
#include "fileutil/short_name.h"

#include <gtest/gtest.h>

TEST(ShortName, ReducesToSafeLowerCaseEightDotThree) {
    struct Case {
        std::string base, ext, short_base, short_ext;
    } cases[] = {
        {"Read Me", ".Txt", "read_me", "txt"},
        {"archive.tar", ".gz", "archive_", "gz"},
        {"ABCDEFGHIJ", ".HTML", "abcdefgh", "htm"},
        {"caf\xE9", "", "caf_", ""},
        {"name", ".", "name", ""},
        {"+", "", "_", ""},
        {"a<b>c:d*e", ".?x", "a_b_c_d_", "_x"},
        {"x\x7f\x01y", ".[]", "x__y", "__"},
    };
    for (Case c : cases) {
        // make_short_name changes both strings in place and drops the extension's dot.
        // "archive.tar" is cut to "archive." and its dot becomes an underscore.
        std::string base = c.base, ext = c.ext;
        make_short_name(base, ext);
        EXPECT_EQ(base, c.short_base) << c.base;
        EXPECT_EQ(ext, c.short_ext) << c.ext;
    }
}

TEST(ShortName, SanitizeKeepsLengthAndReplacesEveryListedCharacter) {
    std::string text = " <>=,';:*?&[]{}|^()/.\\\"~+@";
    // One underscore per character, so nothing may be dropped or merged.
    std::string expected(text.size(), '_');
    sanitize_name(text);
    EXPECT_EQ(text, expected);
    std::string kept = "az09-_!#$%`";
    std::string copy = kept;
    sanitize_name(copy);
    EXPECT_EQ(copy, kept);
}
