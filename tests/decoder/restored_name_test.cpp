// Which long names from a repaired extended-filename line are taken.

#include <gtest/gtest.h>

#include <string>

#include "decoder/restored_name.h"

namespace {

TEST(RepairedLongName, MustGiveTheStartLinesShortNameAndBeUtf8) {
    struct Case {
        const char *long_name;
        const char *short_name;
        bool taken;
    } cases[] = {
        {"Holiday Photos 2026.zip", "HOLIDAY_.ZIP", true},
        {"Holiday Photos 2026.zip", "holiday_.zip", true},  // any letter case
        {"Holiday PhCogos 2026zip", "HOLIDAY_.ZIP", false},  // its extension lost
        {"Hxliday Photos 2026.zip", "HOLIDAY_.ZIP", false},
        {"Gr\xC3\xBC\xC3\x9F" "e.txt", "GR____E.TXT", true},
        {"Gr\xC3\x9F\xC3" "e.txt", "GR___E.TXT", false},  // a sequence cut short
        {"Gr\xBC" "e.txt", "GR_E.TXT", false},              // a lone continuation byte
        {"Gr\xC0\xBC" "e.txt", "GR__E.TXT", false},         // a lead byte UTF-8 never has
        {"abc\xE2\x82", "ABC__", false},                      // cut short at the end
        {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(repaired_long_name_plausible(c.long_name, c.short_name), c.taken) << c.long_name;
}

}  // namespace
