/*
 * Checks the index block that a metafile carries behind its data: how the record of missing lines
 * is stored, read back, refused when malformed, and turned into a map of affected parts. Most
 * tests build a record in memory, store it into an existing file and compare the bytes with a
 * block assembled by hand, or read a block into a record filled with other values. The bitmap is
 * stored as runs of start and end, the end being the first line after the run. The block's last
 * four bytes hold the data length, which is also the offset where the block begins, so a reader
 * can find it from the end of the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/index_info.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

// Number of bits in the bitmap: 130560, which is 255 parts of 512 lines. It is also the greatest
// value a run's end may have.
constexpr int32_t ALL_LINES = MISSING_LINE_WORDS * 32;

std::unique_ptr<IndexInfo> make_info(const char *name, const char *long_name, int32_t length,
                                     uint32_t timestamp, int32_t lines_per_part) {
    std::unique_ptr<IndexInfo> info(new IndexInfo());
    // Leaves both bitmaps and the count at zero, so a test only has to mark what is missing.
    memset(info.get(), 0, sizeof(IndexInfo));
    snprintf(info->name, sizeof info->name, "%s", name);
    snprintf(info->long_name, sizeof info->long_name, "%s", long_name);
    info->length = length;
    info->timestamp = timestamp;
    info->lines_per_part = lines_per_part;
    return info;
}

void set_missing(IndexInfo &info, int32_t g) {
    // Counts a line only when its bit is still clear, so marking the same line twice keeps the
    // count equal to the number of set bits. The test must come before the bit is set.
    if (!line_is_missing(info, g)) info.missing_count++;
    set_line_missing(info, g);
}

void store(const std::string &file, IndexInfo &info) {
    // This mode keeps the existing content and fails if the file is absent, so a test must create
    // the metafile first.
    FILE *f = fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_index_info(f, info, INDEX_STORE), 0);
    fclose(f);
}

int read_back(const std::string &file, IndexInfo &info) {
    FILE *f = fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    // Returns -1, which differs from both results the reader is tested for, 0 for success and 1
    // for refusal.
    if (!f) return -1;
    int result = read_index_info(f, info);
    if (result == 0) {
        // After a successful read the file must stand at its beginning again, ready for the data
        // to be read from there.
        EXPECT_EQ(ftell(f), 0);
    }
    fclose(f);
    return result;
}

// Low byte first, independent of the machine's own byte order: 100000 = 0x186A0 gives A0 86 01 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Block bytes as the format lays them out, for building blocks by hand.
std::string block_bytes(const std::string &name, const std::string &long_name,
                        uint32_t timestamp, uint16_t lpp, uint32_t count,
                        const std::vector<uint32_t> &runs, uint32_t length) {
    std::string b = "KAVRO-index\n" + name + "\n" + long_name + "\n";
    // The count is taken as given and not worked out from the runs, so tests can build blocks
    // where the two disagree.
    b += le32(timestamp) + le16(lpp) + le32(count);
    for (uint32_t v : runs) b += le32(v);
    // 0xFFFFFFFF ends the run list. It cannot be mistaken for a start, as starts lie below 130560.
    b += le32(0xFFFFFFFFu) + le32(length);
    return b;
}

std::string block_of(const std::string &file, int32_t length) {
    return read_file(file).substr(static_cast<size_t>(length));
}

class IndexInfoTest : public ::testing::Test {
protected:
    TestRun run_;
    ScratchDir dir_;
};

// Bits 5 and 6 are stored as the run 5 to 7 and bit 512 as 512 to 513. In the tail these follow
// the timestamp, the 512 lines per part (00 02) and the count of 3, and the terminator and the
// length come after them.
TEST_F(IndexInfoTest, StoresWorkedExampleByteForByte) {
    write_file("data.kmf", random_bytes(100000, 3));
    auto info = make_info("data.zip", "data.zip", 100000, 0x2B7C6A40, 512);
    set_missing(*info, 5);
    set_missing(*info, 6);
    set_missing(*info, 512);
    store("data.kmf", *info);

    // long_name equal to name still has its own line.
    const unsigned char tail[] = {0x40, 0x6A, 0x7C, 0x2B, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
                                  0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x02,
                                  0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xA0, 0x86, 0x01, 0x00};
    std::string expected = "KAVRO-index\ndata.zip\ndata.zip\n" +
                           std::string(reinterpret_cast<const char *>(tail), sizeof tail);
    std::string content = read_file("data.kmf");
    ASSERT_EQ(content.size(), 100000u + expected.size());
    EXPECT_EQ(content.substr(100000), expected);
    // The same size and seed give the same bytes again, which shows that storing left the data
    // before the block untouched.
    EXPECT_EQ(content.substr(0, 100000), random_bytes(100000, 3));
}

TEST_F(IndexInfoTest, StoredRunsFollowTheBitmap) {
    struct Case {
        const char *what;
        std::vector<int32_t> bits;  // single bits, or {-1} for all
        std::vector<uint32_t> runs;
    };
    // Runs are independent of the 32-bit words holding the bits: 31 and 32 sit in different words
    // but form the single run 31 to 33, while 0, 2 and 3 share a word and give two runs. For the
    // last bit the end is 130560, one past the bitmap.
    const Case cases[] = {
        {"empty bitmap", {}, {}},
        {"all bits", {-1}, {0, 130560}},
        {"last bit of word 0 and first of word 1", {31, 32}, {31, 33}},
        {"last bit of the bitmap", {130559}, {130559, 130560}},
        {"two runs in one word", {0, 2, 3}, {0, 1, 2, 4}},
        {"run ending at a word's end", {30, 31}, {30, 32}},
        {"run across a word boundary, then one far off", {63, 64, 65, 100000}, {63, 66, 100000, 100001}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("m.kmf", std::string(1000, 'x'));
        auto info = make_info("m.bin", "M.bin", 1000, 7, 300);
        if (c.bits.size() == 1 && c.bits[0] == -1) {
            // Sets whole words, so the count has to be set by hand as well.
            for (uint32_t &w : info->missing_lines) w = 0xFFFFFFFFu;
            info->missing_count = ALL_LINES;
        } else {
            for (int32_t g : c.bits) set_missing(*info, g);
        }
        store("m.kmf", *info);
        std::string runs;
        for (uint32_t v : c.runs) runs += le32(v);
        // The expected block is built with an empty run list, and the runs are inserted where that
        // list starts: 12 bytes of marker, 6 for each name with its newline, and 10 for timestamp,
        // lines per part and count, 34 in all.
        EXPECT_EQ(block_of("m.kmf", 1000),
                  block_bytes("m.bin", "M.bin", 7, 300, static_cast<uint32_t>(info->missing_count),
                              {}, 1000)
                          .insert(12 + 6 + 6 + 10, runs));
    }
}

TEST_F(IndexInfoTest, RunSpanningManyWordsIsOneRun) {
    write_file("m.kmf", "");
    auto info = make_info("m.bin", "m.bin", 0, 0, 512);
    // Sets 5000 - 40 = 4960 lines. The run begins and ends inside a word with many full words
    // between, and must still be stored as one pair.
    for (int32_t g = 40; g < 5000; g++) set_missing(*info, g);
    store("m.kmf", *info);
    EXPECT_EQ(block_of("m.kmf", 0),
              block_bytes("m.bin", "m.bin", 0, 512, 4960, {40, 5000}, 0));
}

TEST_F(IndexInfoTest, StoreReplacesOlderLongerBlockAndExtendsShortFile) {
    write_file("m.kmf", std::string(500, 'a'));
    auto info = make_info("m.bin", "a much longer name.binary", 500, 1, 16);
    // Every second line gives 100 separate runs, which with the longer name makes this block far
    // larger than the one that replaces it.
    for (int32_t g = 0; g < 200; g += 2) set_missing(*info, g);
    store("m.kmf", *info);

    auto fewer = make_info("m.bin", "m.bin", 500, 2, 16);
    set_missing(*fewer, 9);
    store("m.kmf", *fewer);
    std::string expected_block = block_bytes("m.bin", "m.bin", 2, 16, 1, {9, 10}, 500);
    // The file must end exactly where the new block ends. Left-over bytes of the older block would
    // put a wrong value in the last four bytes, from which the block is located.
    EXPECT_EQ(read_file("m.kmf"), std::string(500, 'a') + expected_block);

    // A metafile shorter than the length is filled with zeros up to it.
    write_file("short.kmf", "abc");
    store("short.kmf", *fewer);
    // The three bytes are kept and 497 zeros fill the gap, so the block still starts at offset 500
    // as its last field says.
    EXPECT_EQ(read_file("short.kmf"), "abc" + std::string(497, '\0') + expected_block);
}

TEST_F(IndexInfoTest, ReadReproducesEveryFieldAndBit) {
    // A fixed seed makes the cases the same on every run.
    std::mt19937 rng(11);
    // Densities from almost empty to almost full, so both word skips matter.
    const double densities[] = {0.0, 0.0001, 0.05, 0.5, 0.97, 0.9999, 1.0};
    for (double density : densities) {
        SCOPED_TRACE(density);
        std::bernoulli_distribution missing(density);
        int32_t length = static_cast<int32_t>(rng() % 200000);
        write_file("r.kmf", random_bytes(static_cast<size_t>(length), 5));
        // Names of the greatest lengths the fields hold.
        auto info = make_info("abcdefgh.xyz", std::string(256, 'n').c_str(), length,
                              static_cast<uint32_t>(rng()), 1 + static_cast<int32_t>(rng() % 512));
        // Runs of varied length, so word skips are exercised.
        for (int32_t g = 0; g < ALL_LINES;) {
            int32_t run = 1 + static_cast<int32_t>(rng() % 100);
            // Drawn once for the whole run of 1 to 100 lines, not for each line, so even medium
            // densities give long stretches of set and clear bits.
            bool set = missing(rng);
            for (int32_t k = 0; k < run && g < ALL_LINES; k++, g++)
                if (set) set_missing(*info, g);
        }
        store("r.kmf", *info);

        auto back = make_info("", "", -1, 0, 0);
        // Fills the target with patterns that are neither all clear nor all set, so a bit the
        // reader fails to write shows up in the comparison below.
        memset(back->missing_lines, 0xA5, sizeof back->missing_lines);
        memset(back->missing_parts, 0x5A, sizeof back->missing_parts);
        ASSERT_EQ(read_back("r.kmf", *back), 0);
        EXPECT_STREQ(back->name, info->name);
        EXPECT_STREQ(back->long_name, info->long_name);
        EXPECT_EQ(back->length, length);
        EXPECT_EQ(read_file("r.kmf").substr(static_cast<size_t>(length), 12), "KAVRO-index\n");
        EXPECT_EQ(back->timestamp, info->timestamp);
        EXPECT_EQ(back->lines_per_part, info->lines_per_part);
        EXPECT_EQ(back->missing_count, info->missing_count);
        EXPECT_EQ(memcmp(back->missing_lines, info->missing_lines, sizeof info->missing_lines), 0);
        // The part map is not stored in the block. Reading has to clear it, and it stays empty
        // until the parts are marked.
        for (uint32_t w : back->missing_parts) EXPECT_EQ(w, 0u);
    }
}

TEST_F(IndexInfoTest, ReadTakesTheCountFromTheBits) {
    // The block claims 99 missing lines, but its runs cover 3 to 6 and 20, which makes 5. The
    // reader must count the bits instead of taking over the stored number.
    write_file("c.kmf", "xy" + block_bytes("c.bin", "c.bin", 0, 10, 99, {3, 7, 20, 21}, 2));
    auto info = make_info("", "", 0, 0, 0);
    ASSERT_EQ(read_back("c.kmf", *info), 0);
    EXPECT_EQ(info->missing_count, 5);
    EXPECT_TRUE(line_is_missing(*info, 3));
    EXPECT_TRUE(line_is_missing(*info, 6));
    EXPECT_FALSE(line_is_missing(*info, 7));
    EXPECT_TRUE(line_is_missing(*info, 20));
    // A run whose end does not lie after its start sets nothing.
    write_file("e.kmf", block_bytes("e.bin", "e.bin", 0, 10, 0, {8, 8, 9, 4}, 0));
    // Reads into the record already used above, so a count of 0 also shows that the five earlier
    // bits were cleared.
    ASSERT_EQ(read_back("e.kmf", *info), 0);
    EXPECT_EQ(info->missing_count, 0);
}

TEST_F(IndexInfoTest, MarkingSetsOnePartBitPerPartWithMissingLines) {
    auto info = make_info("m.bin", "m.bin", 0, 0, 512);
    set_missing(*info, 511);
    set_missing(*info, 512);
    // Marking works on the record alone, so no file is passed.
    EXPECT_EQ(write_index_info(nullptr, *info, INDEX_MARK_PARTS), 0);
    EXPECT_EQ(info->missing_parts[0], (1u << 1) | (1u << 2));
    for (int w = 1; w < MISSING_PART_WORDS; w++) EXPECT_EQ(info->missing_parts[w], 0u);

    auto last = make_info("m.bin", "m.bin", 0, 0, 512);
    set_missing(*last, ALL_LINES - 1);
    write_index_info(nullptr, *last, INDEX_MARK_PARTS);
    EXPECT_TRUE(part_is_marked(*last, 255));
    EXPECT_EQ(last->missing_parts[7], 1u << 31);
}

TEST_F(IndexInfoTest, MarkingKeepsPartsBeyond255OutOfTheMap) {
    // One line per part: lines 255 and above would lie beyond part 255.
    auto info = make_info("m.bin", "m.bin", 0, 0, 1);
    for (uint32_t &w : info->missing_lines) w = 0xFFFFFFFFu;
    info->missing_count = 424242;  // lies right after missing_parts
    write_index_info(nullptr, *info, INDEX_MARK_PARTS);
    EXPECT_EQ(info->missing_count, 424242);
    EXPECT_FALSE(part_is_marked(*info, 0));
    for (int p = 1; p <= 255; p++) EXPECT_TRUE(part_is_marked(*info, p)) << p;
}

TEST_F(IndexInfoTest, HostileBlocksAreRefusedLikeMissingOnes) {
    const std::string good = block_bytes("h.bin", "h.bin", 0, 512, 1, {3, 4}, 4);
    // Four data bytes and the block up to its run list, 34 bytes, so the cases can add run lists
    // that are cut short.
    const std::string header = "abcd" + good.substr(0, 12 + 6 + 6 + 10);
    struct Case {
        const char *what;
        std::string bytes;
    };
    // Each case breaks one rule. A run's start and end must stay within 130560, lines per part
    // within 1 to 512, and names within 12 and 256 characters. The offset must leave room for a
    // whole block: 44 lies inside the file but only 10 bytes before its end. 0xFFFFFFFC reads as
    // -4 and 0x80000001 as a negative count. The terminator must come directly before the length,
    // so four extra bytes between them are refused.
    const Case cases[] = {
        {"empty file", ""},
        {"no block", std::string(300, 'z')},
        {"shorter than the smallest block", "KAVRO-index\n" + le32(0)},
        {"wrong marker", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 0, {}, 4).replace(0, 5, "kavro")},
        {"run list without terminator", header + le32(3) + le32(4) + le32(4)},
        {"run list cut inside a run", header + le32(3) + le32(4)},
        {"block cut before the fields", "abcdKAVRO-index\nh.bin\nh.bin\n" + le32(4)},
        {"run start beyond the bitmap", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {130561, 130562}, 4)},
        {"run end beyond the bitmap", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {130550, 130561}, 4)},
        {"huge run end", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {0, 0xFFFFFFF0u}, 4)},
        {"zero lines per part", "abcd" + block_bytes("h.bin", "h.bin", 0, 0, 1, {3, 4}, 4)},
        {"600 lines per part", "abcd" + block_bytes("h.bin", "h.bin", 0, 600, 1, {3, 4}, 4)},
        {"short name of 20 characters", "abcd" + block_bytes("twenty.characters.xy", "h.bin", 0, 512, 1, {3, 4}, 4)},
        {"long name of 300 characters", "abcd" + block_bytes("h.bin", std::string(300, 'L'), 0, 512, 1, {3, 4}, 4)},
        {"offset beyond the file", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {3, 4}, 4000)},
        {"offset negative", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {3, 4}, 0xFFFFFFFCu)},
        {"offset inside the last bytes", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 1, {3, 4}, 4 + 40)},
        {"negative count", "abcd" + block_bytes("h.bin", "h.bin", 0, 512, 0x80000001u, {3, 4}, 4)},
        {"garbage after the terminator", "abcd" + good.substr(0, good.size() - 4) + "junk" + le32(4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("h.kmf", c.bytes);
        auto info = make_info("", "", 0, 0, 0);
        // Starts with every bit set, because a refused block must also leave both bitmaps empty
        // and not with old or half-read content.
        memset(info->missing_lines, 0xFF, sizeof info->missing_lines);
        memset(info->missing_parts, 0xFF, sizeof info->missing_parts);
        run_.clear_messages();
        EXPECT_EQ(read_back("h.kmf", *info), 1);
        // The cause is not told apart: each kind of damage gives the same result and the same
        // single message as a file without a block.
        EXPECT_EQ(run_.messages(), "\aNo index info found.\n");
        for (uint32_t w : info->missing_lines) ASSERT_EQ(w, 0u);
        for (uint32_t w : info->missing_parts) ASSERT_EQ(w, 0u);
    }
    // The good block itself is accepted, so the refusals above are the faults'.
    write_file("h.kmf", "abcd" + good);
    auto info = make_info("", "", 0, 0, 0);
    EXPECT_EQ(read_back("h.kmf", *info), 0);
    EXPECT_EQ(info->missing_count, 1);
    EXPECT_EQ(info->length, 4);
}

}  // namespace
