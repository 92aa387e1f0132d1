/*
 * Checks that copies of damaged lines survive being written and read back, and that a stored file
 * is refused when it belongs to another identity or breaks the form. The first two tests work on
 * bytes in memory through lasting_copies_bytes and parse_lasting_copies. The last one goes through
 * a real file: copies are collected, stored with a filter on their number, then loaded into a
 * fresh DamagedCopies.
 */
#include "recovery/damaged_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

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

// Two copies share the number 7, so repeats and their order must survive, and the byte B0 checks
// values above 7F.
const Copies SOME = {{7, std::string(68, 'a')}, {7, std::string(70, 'b')}, {140, "x\xB0y"}};

TEST(CopiesFile, ReadsBackWhatItWrites) {
    Copies read;
    ASSERT_TRUE(parse_lasting_copies(lasting_copies_bytes(SOME, identity()), identity(), read));
    EXPECT_EQ(read, SOME);
}

TEST(CopiesFile, RefusesAnotherFileAndAnythingOutOfForm) {
    const std::string good = lasting_copies_bytes(SOME, identity());
    // The change goes into the writing side only; parsing uses the unchanged identity(), so one
    // differing field is enough for refusal.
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
    // Six different copies, a to f, arrive for number 7, but four come back, newest first: f, e,
    // d, c. The second f takes no extra place.
    for (int k = 0; k < 6; k++) keep_lasting_copy(copies, 7, std::string(69, static_cast<char>('a' + k)).c_str());
    keep_lasting_copy(copies, 7, std::string(69, 'f').c_str());  // the same copy again
    keep_lasting_copy(copies, 9, std::string(69, 'z').c_str());
    // The filter passes 7 only, so the copy for 9 is not stored; loading accepts every number to
    // show that.
    ASSERT_TRUE(store_lasting_copies(copies, "data.kcp", identity(), [](int32_t g) { return g == 7; }));
    DamagedCopies again;
    EXPECT_EQ(load_lasting_copies(again, "data.kcp", identity(), [](int32_t) { return true; }), 4);
    Copies expected;
    for (char ch : {'f', 'e', 'd', 'c'}) expected.push_back({7, std::string(69, ch)});
    EXPECT_EQ(again.lasting, expected);

    // With nothing wanted, storing succeeds by leaving no file behind, even where one existed.
    ASSERT_TRUE(store_lasting_copies(copies, "data.kcp", identity(), [](int32_t) { return false; }));
    EXPECT_FALSE(file_exists("data.kcp"));
}

}  // namespace
