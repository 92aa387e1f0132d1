#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "codec/alphabet.h"
#include "codec/line_checks.h"
#include "codec/line_format.h"
#include "decoder/line_accept.h"
#include "decoder/rebuild_line.h"
#include "rebuild_line_reference.h"
#include "support/test_run.h"

namespace {

constexpr uint8_t VALUE_215 = 252;  // the character of value 215

// A caller's line buffer: text, "\n", terminator, then filler so that a
// change anywhere in the buffer shows.
struct LineBuffer {
    char bytes[96];
    explicit LineBuffer(const std::string &text, bool newline = true) {
        memset(bytes, 0x5A, sizeof bytes);
        memcpy(bytes, text.data(), text.size());
        size_t n = text.size();
        if (newline) bytes[n++] = '\n';
        bytes[n] = '\0';
    }
    std::string text() const { return std::string(bytes); }
    bool operator==(const LineBuffer &o) const { return memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

std::string data_line(std::mt19937 &rng, int line_number) {
    uint8_t block[LINE_DATA_BYTES];
    for (uint8_t &b : block) b = static_cast<uint8_t>(rng());
    char line[LINE_BUFFER_SIZE + 1];
    encode_data_line(block, line_number, line);
    return std::string(line, LINE_LENGTH);
}

std::string start_line(int part, int parts, const char *name, int32_t length) {
    char line[LINE_BUFFER_SIZE + 1];
    format_start_line(line, part, parts, name, length, 512, 512);
    return std::string(line, LINE_LENGTH);
}

std::string extended_name_line(const std::string &long_name) {
    char line[LINE_BUFFER_SIZE + 1];
    format_extended_name_line(line, long_name.c_str());
    return std::string(line, LINE_LENGTH);
}

std::string stop_line(const char *base, int part, int parts, uint32_t time) {
    char line[LINE_BUFFER_SIZE + 1];
    format_stop_line(line, base, part, parts, time);
    return std::string(line, LINE_LENGTH);
}

std::string lose(std::string s, int p) { return s.erase(static_cast<size_t>(p), 1); }
std::string garble(std::string s, int p, uint8_t c) {
    s[static_cast<size_t>(p)] = static_cast<char>(c);
    return s;
}
std::string add(std::string s, int p, uint8_t c) {
    return s.insert(static_cast<size_t>(p), 1, static_cast<char>(c));
}

// Any byte a damaged transfer may leave in a line: not the terminator or
// the newline, and not the original.
uint8_t other_byte(std::mt19937 &rng, char original) {
    for (;;) {
        uint8_t c = static_cast<uint8_t>(rng() % 255 + 1);
        if (c != '\n' && c != static_cast<uint8_t>(original)) return c;
    }
}

bool header_candidate(char c) {
    uint8_t u = static_cast<uint8_t>(c);
    return u == ' ' || (decode_table[u] != INVALID_CODE && u != VALUE_215);
}

enum Damage { LOST, GARBLED, ADDED };

std::string damaged(const std::string &line, Damage d, int p, std::mt19937 &rng) {
    switch (d) {
    case LOST: return lose(line, p);
    case GARBLED: return garble(line, p, other_byte(rng, line[static_cast<size_t>(p)]));
    default: return add(line, p, other_byte(rng, 0));
    }
}

class LineRepair : public ::testing::Test {
protected:
    TestRun run_;

    // Repairs text in header_mode and expects the original line back.
    void expect_restored(const std::string &text, const std::string &original, int header_mode,
                         const std::string &what) {
        LineBuffer buffer(text);
        ASSERT_EQ(rebuild_line(buffer.bytes, header_mode), 1) << what;
        EXPECT_EQ(buffer.text(), original + "\n") << what;
    }

    void expect_not_repaired(const std::string &text, int header_mode, const std::string &what,
                             bool newline = true) {
        LineBuffer buffer(text, newline);
        LineBuffer before = buffer;
        EXPECT_EQ(rebuild_line(buffer.bytes, header_mode), 0) << what;
        EXPECT_TRUE(buffer == before) << what;
    }
};

// Positions 29, 30, 33 and 34 belong to the two pairs of changes no check
// can see; around them a repair may be refused (see InvisiblePairs below).
bool near_invisible_pair(int p) { return p >= 28 && p <= 35; }

TEST_F(LineRepair, OneCharacterLostGarbledOrAddedAnywhereIsRestored) {
    std::mt19937 rng(1);
    for (int n = 0; n < 12; n++) {
        std::string line = data_line(rng, n * 37 % 512);
        for (int p = 0; p <= 66; p++) {
            if (near_invisible_pair(p)) continue;
            expect_restored(lose(line, p), line, 0, "lost " + std::to_string(p));
            expect_restored(damaged(line, GARBLED, p, rng), line, 0, "garbled " + std::to_string(p));
        }
        // An added character may also sit directly before position 67.
        for (int p = 0; p <= 67; p++)
            if (!near_invisible_pair(p))
                expect_restored(damaged(line, ADDED, p, rng), line, 0, "added " + std::to_string(p));
    }
}

// The verdict tells a removed added character (68 trials: sure enough to
// keep in a badly damaged file) from the other repairs.
TEST_F(LineRepair, VerdictNamesTheKindOfRepair) {
    std::mt19937 rng(2);
    const std::string line = data_line(rng, 77);
    struct Case {
        std::string text;
        LineVerdict verdict;
    } cases[] = {
        {line, LINE_INTACT},
        {damaged(line, ADDED, 12, rng), LINE_TRIMMED},
        {damaged(line, ADDED, 67, rng), LINE_TRIMMED},
        {damaged(line, GARBLED, 12, rng), LINE_REPAIRED},
        {lose(line, 12), LINE_REPAIRED},
        {add(lose(line, 40), 12, 'x'), LINE_REJECTED},
    };
    for (const Case &c : cases) {
        LineBuffer buffer(c.text);
        EXPECT_EQ(accept_data_line(buffer.bytes), c.verdict) << c.text;
        if (c.verdict != LINE_REJECTED) {
            EXPECT_EQ(buffer.text(), line + "\n");
        }
    }
}

TEST_F(LineRepair, InvisiblePairsMakeTheirRepairsDoubtful) {
    // Position 33 xor 0x58 with 34 xor 0x72 leaves both checks as they
    // were. A line damaged at 33 by 0x58 is one repair from the truth (at
    // 33) and one from its twin (at 34): refused. Damaged elsewhere, the
    // line is repaired as usual.
    std::mt19937 rng(15);
    int shown = 0;
    for (int n = 0; n < 400 && shown < 5; n++) {
        const std::string truth = data_line(rng, n);
        std::string twin = truth;
        twin[33] = static_cast<char>(twin[33] ^ 0x58);
        twin[34] = static_cast<char>(twin[34] ^ 0x72);
        if (decode_table[static_cast<uint8_t>(twin[33])] == INVALID_CODE ||
            decode_table[static_cast<uint8_t>(twin[34])] == INVALID_CODE)
            continue;
        ASSERT_EQ(compute_line_check(twin.c_str()), read_line_check(twin.c_str()));
        std::string received = truth;
        received[33] = twin[33];
        expect_not_repaired(received, 0, "one damage from the truth and one from its twin");
        std::string once = truth;
        once[40] = once[40] == 'A' ? 'B' : 'A';
        expect_restored(once, truth, 0, "one damage away from the invisible pair");
        shown++;
    }
    EXPECT_EQ(shown, 5);
}

TEST_F(LineRepair, IntactLineComesBackUnchanged) {
    std::mt19937 rng(2);
    std::string line = data_line(rng, 3);
    expect_restored(line, line, 0, "intact");
}

TEST_F(LineRepair, DamageInTheLineCheckAloneIsRepaired) {
    // Positions 0..66 intact and one line check character lost, garbled, or
    // a character added between or after them: the data is kept.
    std::mt19937 rng(3);
    for (int n = 0; n < 8; n++) {
        std::string line = data_line(rng, n);
        expect_restored(lose(line, 67), line, 0, "lost 67");
        expect_restored(lose(line, 68), line, 0, "lost 68");
        expect_restored(damaged(line, GARBLED, 67, rng), line, 0, "garbled 67");
        expect_restored(damaged(line, GARBLED, 68, rng), line, 0, "garbled 68");
        expect_restored(damaged(line, ADDED, 68, rng), line, 0, "added between 67 and 68");
        expect_restored(damaged(line, ADDED, 69, rng), line, 0, "added after 68");
        // Header lines are not repaired there: their header check is too
        // short to stand alone.
        std::string start = start_line(n + 1, 9, "DATA.ZIP", 70000);
        expect_not_repaired(damaged(start, GARBLED, 67, rng), 1, "start line garbled 67");
    }
}

TEST_F(LineRepair, RepairedLineOutsideTheAlphabetIsRefused) {
    // A character outside the alphabet elsewhere in the line means two
    // damages, even where the checks happen to agree.
    std::mt19937 rng(14);
    for (int n = 0; n < 40; n++) {
        std::string line = data_line(rng, n);
        std::string text = garble(line, 20, 0x7F);
        // Make every check agree with the 0x7F kept, as a second damage could.
        char buffer[LINE_BUFFER_SIZE + 8] = {};
        memcpy(buffer, text.data(), LINE_LENGTH);
        write_data_field(buffer, n, compute_data_check(buffer));
        set_line_check(buffer);
        text.assign(buffer, LINE_LENGTH);
        expect_not_repaired(garble(text, 40, text[40] == 'A' ? 'B' : 'A'), 0, "0x7F at 20");
        expect_not_repaired(lose(text, 50), 0, "0x7F at 20, lost 50");
    }
}

TEST_F(LineRepair, LineCheckOffInAnyOneBitIsNotRepaired) {
    std::mt19937 rng(13);
    std::string line = data_line(rng, 4);
    const int check = read_line_check(line.c_str());
    for (int bit = 0; bit < 15; bit++) {
        int wrong = check ^ (1 << bit);
        std::string text = line;
        text[67] = static_cast<char>(code_table[wrong % 216]);
        text[68] = static_cast<char>(code_table[wrong / 216]);
        const std::string what = "bit " + std::to_string(bit);
        for (int p = 0; p <= 66; p++) {
            expect_not_repaired(lose(text, p), 0, what + " lost " + std::to_string(p));
            expect_not_repaired(damaged(text, GARBLED, p, rng), 0, what + " garbled " + std::to_string(p));
            expect_not_repaired(damaged(text, ADDED, p, rng), 0, what + " added " + std::to_string(p));
        }
    }
}

TEST_F(LineRepair, ForeignCharacterInLineCheckNeverMatches) {
    std::mt19937 rng(4);
    std::string line = data_line(rng, 0);
    // A lost data character would be repairable, but position 68 now reads 255.
    std::string text = garble(lose(line, 10), 67, ' ');
    expect_not_repaired(text, 0, "space at the second line check position");
}

TEST_F(LineRepair, OnlyLengthsSixtyNineToSeventyOneAreTried) {
    std::mt19937 rng(5);
    std::string line = data_line(rng, 9);
    // Lengths count the newline: 68 and below, 72 and above.
    for (int chars : {0, 1, 40, 66, 67})
        expect_not_repaired(line.substr(0, static_cast<size_t>(chars)), 0,
                            "length " + std::to_string(chars + 1));
    std::string longer = line + "ABCDEFGHIJK";
    for (int chars : {71, 72, 75, 80})
        expect_not_repaired(longer.substr(0, static_cast<size_t>(chars)), 0,
                            "length " + std::to_string(chars + 1));
    // Two characters lost (length 68) or added (length 72), where deleting or
    // inserting one would leave the checked positions intact.
    expect_not_repaired(lose(lose(line, 20), 5), 0, "two lost");
    expect_not_repaired(add(add(line, 67, 'Q'), 68, 'R'), 0, "two added before 67");
    // Without a terminator in the first 81 bytes.
    char unterminated[96];
    memset(unterminated, 'A', sizeof unterminated);
    EXPECT_EQ(rebuild_line(unterminated, 0), 0);
}

TEST_F(LineRepair, LineWithoutNewlineCountsAsIfItHadOne) {
    std::mt19937 rng(6);
    std::string line = data_line(rng, 1);
    LineBuffer buffer(garble(line, 40, 'x' == line[40] ? 'y' : 'x'), false);
    ASSERT_EQ(rebuild_line(buffer.bytes, 0), 1);
    EXPECT_EQ(buffer.text(), line + "\n");
    expect_not_repaired(line.substr(0, 67), 0, "67 characters without newline", false);
}

TEST_F(LineRepair, TopBitOfPositionOneReachesOnlyBitFifteen) {
    std::mt19937 rng(7);
    std::string line;
    do line = data_line(rng, 2);
    while ((static_cast<uint8_t>(line[1]) ^ 0x80) == '\n');
    std::string flipped = garble(line, 1, static_cast<uint8_t>(line[1]) ^ 0x80);
    EXPECT_EQ(compute_line_check(flipped.c_str()), read_line_check(flipped.c_str()));
    expect_restored(flipped, line, 0, "top bit of position 1");

    // Every possible garbling of position 1: two characters pass the line
    // check there, and the original is the one the data check takes.
    for (int c = 1; c < 256; c++) {
        if (c == '\n' || c == static_cast<uint8_t>(line[1])) continue;
        expect_restored(garble(line, 1, static_cast<uint8_t>(c)), line, 0, "byte " + std::to_string(c));
    }
}

class HeaderRepair : public LineRepair {};

TEST_F(HeaderRepair, LostSpaceIsRepaired) {
    std::string start = start_line(1, 3, "DATA.ZIP", 70000);
    std::string stop = stop_line("DATA", 2, 3, 0x2C6E5A31);
    for (int p : {0, 7, 18, 31, 61}) {
        ASSERT_EQ(start[static_cast<size_t>(p)], ' ');
        expect_restored(lose(start, p), start, 1, "start line, space " + std::to_string(p));
    }
    for (int p : {0, 9, 45, 61}) {
        ASSERT_EQ(stop[static_cast<size_t>(p)], ' ');
        expect_restored(lose(stop, p), stop, 2, "stop line, space " + std::to_string(p));
    }
}

TEST_F(HeaderRepair, LinesOfKnownShapeRepairEveryCharacterTheyHold) {
    // The flag '*' and value 215 are no candidates of the literal search;
    // the repair of a start, extended-filename or stop line tries them, and
    // a damaged line check alone, where the shape vouches for the rest.
    std::mt19937 rng(16);
    const std::string start = start_line(2, 9, "DATA.ZIP", 70000);
    const std::string name = extended_name_line("ab\xFC" "cd.txt");
    const std::string stop = stop_line("DATA", 2, 9, 0x2C6E5A31);
    struct Case {
        std::string damaged, original;
        LineVerdict (*accept)(char *);
        const char *what;
    } cases[] = {
        {lose(start, 65), start, accept_start_line, "start line, flag lost"},
        {garble(start, 65, 'x'), start, accept_start_line, "start line, flag garbled"},
        {damaged(start, GARBLED, 67, rng), start, accept_start_line, "start line, line check"},
        {lose(name, 3), name, accept_extended_name_line, "long name, value 215 lost"},
        {lose(stop, 65), stop, accept_stop_line, "stop line, flag lost"},
        {lose(stop, 20), stop, accept_stop_line, "stop line, time digit lost"},
    };
    for (const Case &c : cases) {
        LineBuffer buffer(c.damaged);
        EXPECT_EQ(c.accept(buffer.bytes), LINE_REPAIRED) << c.what;
        EXPECT_EQ(buffer.text(), c.original + "\n") << c.what;
    }
    // A character added after the line check leaves the line intact.
    LineBuffer added(damaged(start, ADDED, 69, rng));
    EXPECT_EQ(accept_start_line(added.bytes), LINE_INTACT);
    EXPECT_EQ(added.text().substr(0, 69), start);
    // A stop line's time is not taken on its header check alone.
    LineBuffer stop_check(damaged(stop, GARBLED, 67, rng));
    EXPECT_EQ(accept_stop_line(stop_check.bytes), LINE_REJECTED);
    // Nor repaired elsewhere when a damaged line check explains it too: a
    // stop line of time 488325D8 whose last character went from '{' to 'e'
    // also passes every check with the time 488325C8.
    const std::string report_stop = stop_line("REPORT", 1, 1, 0x488325D8);
    ASSERT_EQ(report_stop[68], '{');
    LineBuffer rival(garble(report_stop, 68, 'e'));
    EXPECT_EQ(accept_stop_line(rival.bytes), LINE_REJECTED);
    EXPECT_EQ(rival.text(), garble(report_stop, 68, 'e') + "\n") << "buffer left unchanged";
    // A start line whose character count does not fit its part has no shape.
    std::string wrong_count = start;
    wrong_count.replace(40, 4, "1234");
    EXPECT_FALSE(start_line_shape(wrong_count.c_str()));
    EXPECT_TRUE(start_line_shape(start.c_str()));
    EXPECT_TRUE(extended_name_line_shape(name.c_str()));
    EXPECT_TRUE(stop_line_shape(stop.c_str()));
}

TEST_F(HeaderRepair, LostCharacterOfValue215IsNotRepaired) {
    ASSERT_EQ(code_table[215], VALUE_215);
    std::string line = extended_name_line("ab\xFC" "cd.txt");
    ASSERT_EQ(static_cast<uint8_t>(line[3]), VALUE_215);
    expect_not_repaired(lose(line, 3), 1, "lost value 215");
    expect_not_repaired(garble(line, 3, 'q'), 1, "garbled value 215");
    // The neighbouring characters are candidates and come back.
    expect_restored(lose(line, 4), line, 1, "lost c");
    expect_restored(lose(line, 2), line, 1, "lost b");
}

TEST_F(LineRepair, ValueTwoFifteenIsACandidateOnDataLines) {
    std::mt19937 rng(8);
    for (int n = 0; n < 1000; n++) {
        std::string line = data_line(rng, n);
        size_t p = line.find(static_cast<char>(VALUE_215));
        if (p == std::string::npos || p > 66) continue;
        expect_restored(lose(line, static_cast<int>(p)), line, 0, "lost value 215 in a data line");
        return;
    }
    FAIL() << "no data line with value 215 found";
}

TEST_F(HeaderRepair, EveryHeaderLineRepairedAnywhere) {
    std::mt19937 rng(9);
    const std::string lines[] = {
        start_line(1, 12, "REPORT.DOC", 123456), start_line(12, 12, "A", 1),
        extended_name_line("Quarterly report, final version.doc"),
        extended_name_line(std::string(60, 'n')), stop_line("REPORT", 10, 12, 0x2A3B4C5D),
        stop_line("A", 1, 1, 0)};
    for (const std::string &line : lines) {
        ASSERT_EQ(header_check(const_cast<char *>(line.c_str()), false), 1);
        for (int p = 0; p <= 67; p++) {
            int mode = 1 + p % 2;
            if (p <= 66 && header_candidate(line[static_cast<size_t>(p)])) {
                expect_restored(lose(line, p), line, mode, line + " lost " + std::to_string(p));
                expect_restored(damaged(line, GARBLED, p, rng), line, mode,
                                line + " garbled " + std::to_string(p));
            }
            expect_restored(damaged(line, ADDED, p, rng), line, mode, line + " added " + std::to_string(p));
        }
    }
}

// Header lines on which both characters that differ in the top bit at
// position 1 pass every check: the literal search takes the lower value,
// the repair refuses both, since either could be the original.
class TwoRepairsAtPositionOne : public LineRepair {
protected:
    std::string base_ = start_line(1, 1, "TWO.TXT", 99);

    static bool passes(std::string line) {
        char *l = &line[0];
        return header_check(l, false) == 1 && compute_line_check(l) == read_line_check(l);
    }

    void finish(std::string &line) {
        char buffer[LINE_BUFFER_SIZE + 8] = {};
        memcpy(buffer, line.data(), LINE_LENGTH);
        header_check(buffer, true);
        set_line_check(buffer);
        line.assign(buffer, LINE_LENGTH);
    }

    void expect_both_refused(const std::string &line, uint8_t low, uint8_t high) {
        ASSERT_TRUE(passes(garble(line, 1, low)));
        ASSERT_TRUE(passes(garble(line, 1, high)));
        for (int mode : {1, 2}) {
            LineBuffer buffer(garble(line, 1, 'Z'));
            LineBuffer literal = buffer;
            const LineBuffer before = buffer;
            EXPECT_EQ(rebuild_line(buffer.bytes, mode), 0);
            EXPECT_TRUE(buffer == before);
            ASSERT_EQ(reference_rebuild_line(literal.bytes, mode), 1);
            EXPECT_EQ(static_cast<uint8_t>(literal.bytes[1]), low);
        }
    }
};

TEST_F(TwoRepairsAtPositionOne, MarkerOrDigitIsRefused) {
    // With 0xB0 at position 1 the marker is found at 1 and its check sits at
    // 5; with "0" it is the marker at 62. Both checks are made to pass.
    std::string line = base_;
    line[1] = static_cast<char>(0xB0);
    line[2] = static_cast<char>(0xB1);
    line[5] = ' ';
    char buffer[LINE_BUFFER_SIZE + 8] = {};
    memcpy(buffer, line.data(), LINE_LENGTH);
    header_check(buffer, true);
    line.assign(buffer, LINE_LENGTH);
    line[1] = '0';
    finish(line);
    expect_both_refused(line, '0', 0xB0);
}

TEST_F(TwoRepairsAtPositionOne, SpaceOrValue123IsRefused) {
    // 0xA0 (value 123) and the space differ in the top bit only. Search a
    // marker position and flag that give both the same header check.
    for (int m = 2; m <= 62; m++) {
        for (int flag = 0; flag < ALPHABET_SIZE; flag++) {
            std::string line = base_;
            line[static_cast<size_t>(m)] = static_cast<char>(0xB0);
            line[static_cast<size_t>(m + 1)] = static_cast<char>(0xB1);
            line[static_cast<size_t>(m + 2)] = static_cast<char>(0xB2);
            line[static_cast<size_t>(m + 3)] = static_cast<char>(code_table[flag]);
            line[1] = ' ';
            finish(line);
            if (passes(garble(line, 1, 0xA0))) {
                expect_both_refused(line, 0xA0, ' ');
                return;
            }
        }
    }
    FAIL() << "no marker position and flag found";
}

// The fast search must give the answer of the exhaustive literal search
// (same result, same buffer) on damaged data and header lines and on
// garbage. Where the first-accepted literal search finds a repair that is
// the only one, both agree with it too; where it finds one of several, the
// repair refuses the line.
class RepairAgreement : public LineRepair {
protected:
    int repaired_ = 0;
    int failed_ = 0;
    int refused_first_found_ = 0;  // the first-accepted search would have taken a line

    void compare(const std::string &text, int header_mode, const std::string &what,
                 bool newline = true) {
        LineBuffer fast(text, newline);
        LineBuffer literal = fast;
        LineBuffer first_found = fast;
        int fast_result = rebuild_line(fast.bytes, header_mode);
        int literal_result = reference_unique_rebuild_line(literal.bytes, header_mode);
        ASSERT_EQ(fast_result, literal_result) << what << " mode " << header_mode;
        ASSERT_TRUE(fast == literal) << what << " mode " << header_mode;
        if (reference_rebuild_line(first_found.bytes, header_mode)) {
            if (fast_result) EXPECT_TRUE(fast == first_found) << what << " mode " << header_mode;
            else refused_first_found_++;
        }
        (fast_result ? repaired_ : failed_)++;
    }
};

TEST_F(RepairAgreement, DamagedDataLines) {
    std::mt19937 rng(10);
    for (int round = 0; round < 4; round++) {
        for (int p = 0; p <= 69; p++) {
            std::string line = data_line(rng, static_cast<int>(rng() % 512));
            if (p <= 68) compare(lose(line, p), 0, "lost " + std::to_string(p));
            if (p <= 68) compare(damaged(line, GARBLED, p, rng), 0, "garbled " + std::to_string(p));
            compare(damaged(line, ADDED, p, rng), 0, "added " + std::to_string(p));
        }
    }
    // Data lines tried as header lines, and garbling of position 1 with
    // every byte, where two characters pass the line check.
    for (int p = 0; p <= 68; p += 4) {
        std::string line = data_line(rng, 0);
        compare(damaged(line, static_cast<Damage>(p % 3), p, rng), 1 + p % 2, "header mode");
    }
    std::string line = data_line(rng, 77);
    for (int c = 1; c < 256; c++)
        if (c != '\n') compare(garble(line, 1, static_cast<uint8_t>(c)), c % 2, "position 1");
    EXPECT_GT(repaired_, 600);
    EXPECT_GT(failed_, 20);
}

TEST_F(RepairAgreement, DamagedHeaderLines) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3; round++) {
        std::string name;
        for (int i = 0, n = static_cast<int>(rng() % 60 + 1); i < n; i++) {
            char c = static_cast<char>(33 + rng() % 94);
            name += c == '/' ? 'x' : c;
        }
        const std::string lines[] = {
            start_line(static_cast<int>(rng() % 255 + 1), 255, "SOME.BIN",
                       static_cast<int32_t>(rng() % 8094720)),
            extended_name_line(name),
            stop_line("SOME", static_cast<int>(rng() % 255 + 1), 255, static_cast<uint32_t>(rng()))};
        for (const std::string &h : lines) {
            for (int p = 0; p <= 69; p++) {
                if (p <= 68) compare(lose(h, p), 1, "lost " + std::to_string(p));
                if (p <= 68) compare(damaged(h, GARBLED, p, rng), 2, "garbled " + std::to_string(p));
                compare(damaged(h, ADDED, p, rng), 1, "added " + std::to_string(p));
            }
        }
    }
    EXPECT_GT(repaired_, 500);
    EXPECT_GT(failed_, 20);
}

TEST_F(RepairAgreement, GarbageLines) {
    std::mt19937 rng(12);
    for (int n = 0; n < 300; n++) {
        // Mostly alphabet characters and spaces so the line check can match;
        // now and then any byte.
        size_t chars = 67 + rng() % 6;  // lengths 68..73 with the newline
        std::string text;
        for (size_t i = 0; i < chars; i++) {
            uint32_t r = rng() % 20;
            if (r == 0) text += static_cast<char>(rng() % 255 + 1);
            else if (r == 1) text += ' ';
            else if (r == 2) text += "\xB0\xB1"[rng() % 2];
            else text += static_cast<char>(code_table[rng() % ALPHABET_SIZE]);
        }
        if (n % 3 == 0 && chars >= 69) {
            // Positions 0..66 pass the line check: the second stage then runs
            // at many positions.
            char buffer[LINE_BUFFER_SIZE + 8] = {};
            memcpy(buffer, text.data(), LINE_LENGTH);
            set_line_check(buffer);
            text = std::string(buffer, LINE_LENGTH);
            int kind = n / 3 % 3;
            if (kind) text = damaged(text, kind == 1 ? GARBLED : ADDED, static_cast<int>(rng() % 67), rng);
        }
        compare(text, n % 3, "garbage " + std::to_string(n), n % 7 != 0);
    }
    EXPECT_GT(failed_, 100);
}

}  // namespace
