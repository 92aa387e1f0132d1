// Header-type lines damaged in several places, known by the line they must be.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_format.h"
#include "decoder/header_template.h"

namespace {

// Fills the CRC, decode and code tables before each test, ahead of any line being formatted or
// matched, so no test depends on another having run first.
class HeaderTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        init_crc_table();
        init_decode_table();
        init_code_table();
    }
};

std::string start_line(int part) {
    char line[LINE_BUFFER_SIZE];
    format_start_line(line, part, 4, "DATA.BIN", 30000, 138, 138);
    return line;
}

std::string stop_line(uint32_t time) {
    char line[LINE_BUFFER_SIZE];
    format_stop_line(line, "DATA", 2, 4, time);
    return line;
}

std::string name_line(const char *name) {
    char line[LINE_BUFFER_SIZE];
    format_extended_name_line(line, name);
    return line;
}

// Always changes the character, even one that is already '#', and keeps the length, so every other
// position stays where it was.
std::string garbled(std::string s, size_t at) {
    s[at] = s[at] == '#' ? '$' : '#';
    return s;
}

TEST_F(HeaderTemplate, DamageAnywhereButInTheChecksIsMatched) {
    const std::string expected = start_line(2);
    std::string six = expected;
    // Six scattered positions are the most that still match. The case with seven adds position 3,
    // which is not among these, so the damage really grows by one.
    for (size_t at : {1, 9, 20, 33, 50, 60}) six = garbled(six, at);
    struct Case {
        std::string received;
        bool matches;
        const char *what;
    } cases[] = {
        {expected, true, "intact"},
        {expected + "\n", true, "with its newline"},
        {garbled(garbled(expected, 2), 40), true, "two garbled"},
        {std::string(expected).erase(5, 1).insert(30, "x"), true, "one lost, one added"},
        {six, true, "six garbled"},
        {garbled(six, 3), false, "seven garbled"},
        {garbled(garbled(expected, 2), 67), false, "line check garbled"},
        {garbled(expected, 66), false, "header check garbled"},
        {start_line(3), false, "another part's start line"},
        {"", false, "empty"},
    };
    for (const Case &c : cases) EXPECT_EQ(matches_expected_line(c.received.c_str(), expected.c_str()), c.matches) << c.what;
}

TEST_F(HeaderTemplate, StopLineTimeIsReadOnlyWhereItArrivedWhole) {
    const uint32_t time = 0x3D670E23;
    const std::string stop = stop_line(time);
    // Index of the first digit of the time, so the cases below can damage a chosen digit whatever
    // the length of the text before it.
    const size_t at = stop.find('[') + 1;
    struct Case {
        std::string received;
        uint32_t time;  // 0: none
        const char *what;
    } cases[] = {
        {garbled(garbled(stop, 3), 45), time, "damage around the time"},
        {std::string(stop).erase(2, 1).insert(40, "x"), time, "a character lost before it"},
        {garbled(garbled(stop, 3), at + 2), 0, "a digit of the time garbled"},
        {std::string(stop).erase(at + 4, 1), 0, "a digit of the time lost"},
        {garbled(garbled(stop_line(0x1A2B), 3), 45), 0x1A2B, "a short time before its bracket"},
        {garbled(stop_line(time), 68), 0, "line check garbled"},
    };
    for (const Case &c : cases) {
        uint32_t found = 0;
        const bool taken = stop_time_from_damaged(c.received.c_str(), "DATA", 2, 4, &found);
        EXPECT_EQ(taken, c.time != 0) << c.what;
        if (taken) {
            EXPECT_EQ(found, c.time) << c.what;
        }
    }
    // Another part's stop line carries other checks.
    uint32_t found = 0;
    // The line belongs to part 2 but is offered as part 3, so it is refused although the same
    // damage was acceptable for the right part.
    EXPECT_FALSE(stop_time_from_damaged(garbled(stop, 3).c_str(), "DATA", 3, 4, &found));
}

TEST_F(HeaderTemplate, LongNameIsTakenOnlyAsSent) {
    // The name has 23 characters: the opening slash is at 0, the name at 1 to 23 and the closing
    // slash at 24. Position 5 is therefore inside the name, while 30 and 50 lie behind it.
    const std::string line = name_line("Holiday Photos 2026.zip");
    struct Case {
        std::string received;
        const char *name;  // nullptr: none
        // The opening slash may be missing, but the closing one must be intact, because it marks
        // where the name ends.
        const char *what;
    } cases[] = {
        {garbled(garbled(line, 30), 50), "Holiday Photos 2026.zip", "damage after the name"},
        {garbled(std::string(line).erase(0, 1), 40), "Holiday Photos 2026.zip", "first slash lost"},
        {garbled(garbled(line, 5), 50), nullptr, "damage inside the name"},
        {garbled(garbled(line, 24), 50), nullptr, "the slash after the name garbled"},
        {garbled(garbled(line, 30), 67), nullptr, "line check garbled"},
    };
    for (const Case &c : cases) {
        // A new string for each case, so a name taken earlier cannot pass for this one's result.
        std::string name;
        const bool taken = long_name_from_damaged(c.received.c_str(), &name);
        EXPECT_EQ(taken, c.name != nullptr) << c.what;
        if (taken) {
            EXPECT_EQ(name, c.name) << c.what;
        }
    }
}

}  // namespace
