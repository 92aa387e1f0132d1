// The whole-file CRC-32, the recovery counts and the descriptor lines of
// recovery files.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "codec/crc32.h"
#include "codec/recovery_lines.h"

namespace {

// Feeds a whole text in one call from start value 0; crc32_update takes raw bytes, hence the cast.
uint32_t crc_of(const std::string &text) {
    return crc32_update(0, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

TEST(Crc32, KnownAnswersAndPiecewiseFeeding) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // The value returned for the head is the start value for the tail, so each cut must end in the
    // CRC of the whole text. Cuts 0 and text.size() leave one side empty, which needs an empty
    // feed to return its start value unchanged.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        const uint32_t head = crc_of(text.substr(0, cut));
        const std::string tail = text.substr(cut);
        EXPECT_EQ(crc32_update(head, reinterpret_cast<const uint8_t *>(tail.data()), tail.size()), 0x414FA339u)
            << cut;
    }
}

TEST(Crc32, FoldingAndTablesAgreeOnEveryLengthAndAlignment) {
    std::string bytes;
    uint32_t x = 7;
    for (int i = 0; i < 70000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. The low bits of such a sequence repeat after
        // short periods, so the top byte of each step is taken.
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(x >> 24));
    }
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
    // Computes one range twice, by folding and by the tables. The switch is a global, so it is
    // left at true for the calls and tests that follow.
    auto both = [&](uint32_t start, size_t offset, size_t n) {
        crc32_folding_used = true;
        const uint32_t folded = crc32_update(start, data + offset, n);
        crc32_folding_used = false;
        const uint32_t table = crc32_update(start, data + offset, n);
        crc32_folding_used = true;
        return folded == table;
    };
    // The 16 start positions each meet the lengths 0 to 599, and the start value changes with n.
    // ASSERT ends the test at the first mismatch, which the output names by offset and length.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n = 0; n < 600; ++n) ASSERT_TRUE(both(static_cast<uint32_t>(n * 2654435761u), offset, n)) << offset << " " << n;
    EXPECT_TRUE(both(0, 3, bytes.size() - 3));
}

TEST(RecoveryCounts, PercentRoundsUpAndStaysWithinTheFormat) {
    struct Case {
        int32_t data_lines, percent, lines_per_part, recovery, per_file, files;
    };
    // The count is the percentage of the data lines, rounded up: 484 at 10% is 48.4, so 49. It is
    // capped at 255 files of 508 lines, 129540, which 130560 lines at 100% would exceed. A file
    // takes the smaller of lines_per_part and 508, so 6528 recovery lines need 13 files. Count 0
    // is the refusal: percent 0 or 101, no data lines, or 130561 lines, one more than 255 parts of
    // 512 hold.
    const Case cases[] = {
        {484, 10, 138, 49, 138, 1},         {484, 5, 138, 25, 138, 1},
        {130560, 5, 512, 6528, 508, 13},    {130560, 100, 512, 129540, 508, 255},
        {129540, 100, 508, 129540, 508, 255}, {1, 1, 1, 1, 1, 1},
        {81, 100, 81, 81, 81, 1},           {255, 100, 1, 255, 1, 255},
        {100, 0, 100, 0, 0, 0},             {100, 101, 100, 0, 0, 0},
        {0, 5, 100, 0, 0, 0},               {130561, 5, 512, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data_lines * 1000 + c.percent);
        const int32_t r = recovery_line_count(c.data_lines, c.percent, c.lines_per_part);
        EXPECT_EQ(r, c.recovery);
        if (r == 0) continue;
        RecoveryDescriptor d{};
        d.length = c.data_lines * LINE_DATA_BYTES;
        d.lines_per_part = c.lines_per_part;
        d.recovery_count = r;
        strcpy(d.short_name, "DATA.ZIP");
        // The two derived fields, lines_per_file and file_count, are still zero here; this call
        // fills them from the fields set above.
        ASSERT_TRUE(finish_recovery_descriptor(d));
        EXPECT_EQ(d.lines_per_file, c.per_file);
        EXPECT_EQ(d.file_count, c.files);
        int32_t total = 0;
        // Files are numbered from 1 and the last one takes the remainder: 6528 lines are 12 files
        // of 508 and one of 432. A number past the last file yields 0.
        for (int f = 1; f <= d.file_count; ++f) total += recovery_lines_in_file(d, f);
        EXPECT_EQ(total, r);
        EXPECT_EQ(recovery_lines_in_file(d, d.file_count + 1), 0);
    }
}

// A set whose derived numbers the tests below rely on: 30000 bytes are 484 data lines of 62 bytes,
// and 300 recovery lines at 138 per file make 3 files.
RecoveryDescriptor sample(const char *long_name) {
    RecoveryDescriptor d{};
    d.length = 30000;
    d.timestamp = 0x2B7C6A40;
    d.file_crc = 0x12345678;
    d.lines_per_part = 138;
    d.recovery_count = 300;
    strcpy(d.short_name, "MYREPORT.TXT");
    snprintf(d.long_name, sizeof d.long_name, "%s", long_name);
    // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded and d is
    // returned all the same.
    EXPECT_TRUE(finish_recovery_descriptor(d));
    return d;
}

TEST(RecoveryDescriptor, LinesAAndBCarryEveryFieldAndTheName) {
    for (const char *name : {"", "a.txt", "eighteen-bytes.txt", "nineteen-bytes.txt!",
                             "A name of exactly sixty characters, with spaces, ok........."}) {
        SCOPED_TRACE(name);
        const RecoveryDescriptor d = sample(name);
        uint8_t a[LINE_DATA_BYTES], b[LINE_DATA_BYTES];
        descriptor_payload_a(d, 2, a);
        descriptor_payload_b(d, 2, b);
        // The literal is split because "\x01A" would be read as the single escape 0x1A. After the
        // version byte 1 come the kind, file 2 of 3 and a zero byte.
        EXPECT_EQ(memcmp(a, "KVQ\x01" "A\x02\x03\x00", 8), 0);
        EXPECT_EQ(memcmp(b, "KVQ\x01" "B\x02\x03\x00", 8), 0);
        RecoveryDescriptor read{};
        int file = 0;
        ASSERT_TRUE(read_descriptor_a(a, &read, &file));
        EXPECT_EQ(file, 2);
        EXPECT_TRUE(same_recovery_set(read, d));
        // Line A alone leaves the long name empty, and yet the sets compared equal above, so
        // same_recovery_set does not depend on that name. read_descriptor_b needs both payloads to
        // fill it in.
        EXPECT_STREQ(read.long_name, "");
        ASSERT_TRUE(read_descriptor_b(a, b, &read));
        EXPECT_STREQ(read.long_name, name);
        // The check ties B to its own A: file 3's B does not complete file 2's A.
        uint8_t other_b[LINE_DATA_BYTES];
        descriptor_payload_b(d, 3, other_b);
        EXPECT_FALSE(read_descriptor_b(a, other_b, &read));
    }
}

TEST(RecoveryDescriptor, FieldsOutOfRangeOrInconsistentAreRefused) {
    const RecoveryDescriptor d = sample("report.txt");
    uint8_t good[LINE_DATA_BYTES];
    descriptor_payload_a(d, 1, good);
    // Stores a value low byte first, as the payload holds it: 485 becomes E5 01 00 00.
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    struct Case {
        const char *what;
        std::function<void(uint8_t *)> change;
    };
    // Each entry changes one thing in a valid line A for file 1 of 3. With N = 484, P = 138 and R
    // = 300, file 4 and count 4 are both too high and R = 485 exceeds N. 3000000 bytes are 48388
    // lines, which at 138 per part need 351 parts, and 8094721 is one byte more than 255 * 512 *
    // 62.
    const Case cases[] = {
        {"magic", [](uint8_t *p) { p[1] = 'X'; }},
        {"version", [](uint8_t *p) { p[3] = 2; }},
        {"kind", [](uint8_t *p) { p[4] = 'B'; }},
        {"byte 7", [](uint8_t *p) { p[7] = 1; }},
        {"file 0", [](uint8_t *p) { p[5] = 0; }},
        {"file beyond the count", [](uint8_t *p) { p[5] = 4; }},
        {"count not R / Q", [](uint8_t *p) { p[6] = 4; }},
        {"length 0", [&](uint8_t *p) { put32(p + 8, 0); }},
        {"length beyond 255 parts", [&](uint8_t *p) { put32(p + 8, 8094721); }},
        {"length negative", [&](uint8_t *p) { put32(p + 8, 0x80000000u); }},
        {"more parts than 255", [&](uint8_t *p) { put32(p + 8, 3000000); }},
        {"R 0", [&](uint8_t *p) { put32(p + 20, 0); }},
        {"R above N", [&](uint8_t *p) { put32(p + 20, 485); }},
        {"R huge", [&](uint8_t *p) { put32(p + 20, 0xFFFFFFFFu); }},
        {"P 0", [](uint8_t *p) { p[24] = 0; }},
        {"P 513", [](uint8_t *p) { p[24] = 1; p[25] = 2; }},
        {"Q not min(P, 508)", [](uint8_t *p) { p[26] = 137; }},
        {"short name empty", [](uint8_t *p) { memset(p + 28, 0, 12); }},
        {"short name with a space", [](uint8_t *p) { p[30] = ' '; }},
        {"byte after the short name", [](uint8_t *p) { p[28 + 12 - 1] = 'X'; p[28 + 12 - 2] = 0; }},
        {"control byte in the long name", [](uint8_t *p) { p[41] = '\n'; }},
    };
    for (const Case &c : cases) {
        uint8_t a[LINE_DATA_BYTES];
        memcpy(a, good, sizeof a);
        c.change(a);
        RecoveryDescriptor read{};
        int file = 0;
        EXPECT_FALSE(read_descriptor_a(a, &read, &file)) << c.what;
    }
    RecoveryDescriptor read{};
    int file = 0;
    // The unchanged payload must still be accepted; otherwise the refusals above would prove
    // nothing about the changed fields.
    EXPECT_TRUE(read_descriptor_a(good, &read, &file));
}

}  // namespace
