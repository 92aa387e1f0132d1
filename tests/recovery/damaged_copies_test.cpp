#include "recovery/damaged_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/line_format.h"
#include "decoder/line_accept.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

using Copies = std::vector<std::pair<int32_t, std::string>>;

CopiesIdentity identity() {
    CopiesIdentity id;
    id.name = "DATA.BIN";
    id.length = 30000;
    id.lines_per_part = 138;
    id.timestamp = 0x5A3B4C2Du;
    return id;
}

const Copies SOME = {{7, std::string(68, 'a')}, {7, std::string(70, 'b')}, {140, "x\xB0y"}};

TEST(CopiesFile, ReadsBackWhatItWrites) {
    Copies read;
    ASSERT_TRUE(parse_lasting_copies(lasting_copies_bytes(SOME, identity()), identity(), read));
    EXPECT_EQ(read, SOME);
}

TEST(CopiesFile, RefusesAnotherFileAndAnythingOutOfForm) {
    const std::string good = lasting_copies_bytes(SOME, identity());
    auto other = [](void (*change)(CopiesIdentity &)) {
        CopiesIdentity id = identity();
        change(id);
        return lasting_copies_bytes(SOME, id);
    };
    // The fields after the mark and the name: length, lines per part, time, count.
    const size_t count_at = 13 + 1 + 8 + 12;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"another 8.3 name", other([](CopiesIdentity &id) { id.name = "DATA.BIM"; })},
        {"another length", other([](CopiesIdentity &id) { id.length = 30001; })},
        {"other lines per part", other([](CopiesIdentity &id) { id.lines_per_part = 139; })},
        {"another time (another version of the file)", other([](CopiesIdentity &id) { id.timestamp ^= 1; })},
        {"cut short by a byte", good.substr(0, good.size() - 1)},
        {"a byte more", good + "x"},
        {"no mark", good.substr(1)},
        {"more copies than are ever kept",
         good.substr(0, count_at) + std::string("\x01\x10\x00\x00", 4) + good.substr(count_at + 4)},
        {"a copy of no bytes", lasting_copies_bytes({{7, ""}}, identity())},
        {"a copy holding a line end", lasting_copies_bytes({{7, "ab\ncd"}}, identity())},
        {"a copy longer than a received line", lasting_copies_bytes({{7, std::string(81, 'a')}}, identity())},
    };
    for (const Case &c : cases) {
        Copies read;
        EXPECT_FALSE(parse_lasting_copies(c.bytes, identity(), read)) << c.what;
    }
}

TEST(CopiesFile, KeepsTheNewestCopiesOfLinesStillWantedAndGoesWhenNoneAre) {
    ScratchDir dir;
    DamagedCopies copies;
    for (int k = 0; k < 6; k++) keep_lasting_copy(copies, 7, std::string(69, static_cast<char>('a' + k)).c_str());
    keep_lasting_copy(copies, 7, std::string(69, 'f').c_str());  // the same copy again
    keep_lasting_copy(copies, 9, std::string(69, 'z').c_str());
    ASSERT_TRUE(store_lasting_copies(copies, "data.kcp", identity(), [](int32_t g) { return g == 7; }));
    DamagedCopies again;
    EXPECT_EQ(load_lasting_copies(again, "data.kcp", identity(), [](int32_t) { return true; }), 4);
    Copies expected;
    for (char ch : {'f', 'e', 'd', 'c'}) expected.push_back({7, std::string(69, ch)});
    EXPECT_EQ(again.lasting, expected);

    ASSERT_TRUE(store_lasting_copies(copies, "data.kcp", identity(), [](int32_t) { return false; }));
    EXPECT_FALSE(file_exists("data.kcp"));
}

}  // namespace

// A line repaired in one character, where no merge with the damaged copy
// kept for it finds a line (a copy that added a character the repaired one
// lacks, both in a run of one character), still stands when it lies within
// two characters of that copy; but not where the repair completed one of
// the pairs of changes no check can see and the copy lies as near to the
// line that pair leaves, nor against a copy that passes its checks as it is
// and is another line of that number, nor against a copy as received (but for two that
// lost a character of one run, as the merge already knows).
TEST(DamagedCopies, ARepairNearAnIndependentCopyStands) {
    TestRun run;
    const uint8_t zeros[LINE_DATA_BYTES] = {};
    char sent[LINE_BUFFER_SIZE] = {};
    encode_data_line(zeros, 5, sent);
    const std::string line(sent, LINE_LENGTH);
    uint8_t bytes[LINE_DATA_BYTES];
    for (int i = 0; i < LINE_DATA_BYTES; i++) bytes[i] = static_cast<uint8_t>(37 * i + 11);
    encode_data_line(bytes, 5, sent);
    const std::string other(sent, LINE_LENGTH);
    auto lose = [](std::string s, size_t at) { return s.erase(at, 1); };
    auto set = [](std::string s, size_t at, unsigned char c) { s[at] = static_cast<char>(c); return s; };
    auto flip = [](std::string s, size_t at, unsigned char x) { s[at] = static_cast<char>(s[at] ^ x); return s; };
    struct Case {
        const char *what;
        std::string received, copy;
        bool stands;
        std::string result;
    };
    const std::string run_case_copy = set(line.substr(0, 4) + "\xD4" + line.substr(4), 18, 0xE8);
    // One of the pairs no check can see: 33 xor 0x58 with 34 xor 0x72.
    const std::string half_pair = lose(flip(line, 33, 0x58), 40);
    const Case cases[] = {
        {"a copy that added a character, the other lacking one of the run", lose(line, 4), run_case_copy, true, line},
        {"the repair completed an invisible pair", half_pair, flip(line, 34, 0x72), false, ""},
        {"an intact copy that is the repair", lose(line, 4), line, true, line},
        {"an intact copy of the same number that is another line", lose(line, 4), other, false, ""},
        {"the copy as received", lose(other, 10), lose(other, 10), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char repaired[LINE_BUFFER_SIZE + 16] = {};
        snprintf(repaired, sizeof repaired, "%s\n", c.received.c_str());
        ASSERT_TRUE(line_repaired(accept_data_line(repaired)));
        DamagedCopies copies;
        keep_copy(copies, 5, c.copy.c_str());
        char out[LINE_LENGTH + 2] = {};
        const std::string received = c.received + "\n";
        EXPECT_EQ(merge_with_copies(copies, 5, 5, received.c_str(), repaired, out), c.stands);
        if (c.stands) {
            EXPECT_EQ(std::string(out, LINE_LENGTH), c.result);
        }
    }
}
