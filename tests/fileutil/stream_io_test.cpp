#include "fileutil/stream_io.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "runtime/run_state.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

FILE *stream_of(const std::string &bytes) {
    FILE *f = temporary_stream();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    return f;
}

// All results of one reader over the bytes, until it returns none.
enum Reader { BY_CHARACTER, BY_BLOCK };

std::vector<std::string> read_all_lines(const std::string &bytes, int max, Reader reader) {
    FILE *f = stream_of(bytes);
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(max) + 1);
    LineReader block_reader;
    if (reader == BY_BLOCK) block_reader.attach(f);
    for (;;) {
        char *line = reader == BY_BLOCK ? block_reader.read_line(buffer.data(), max)
                                        : read_line(buffer.data(), max, f);
        if (!line) break;
        lines.push_back(line);
    }
    fclose(f);
    return lines;
}

class ReadLine : public ::testing::TestWithParam<Reader> {
protected:
    std::vector<std::string> lines(const std::string &bytes, int max = 80) {
        return read_all_lines(bytes, max, GetParam());
    }
};

}  // namespace

TEST_P(ReadLine, AllLineEndsArriveAsOneLineFeedAndTheEndGivesAnEmptyLine) {
    EXPECT_EQ(lines("a\rb\nc\r\n"), (std::vector<std::string>{"a\n", "b\n", "c\n", ""}));
}

TEST_P(ReadLine, EdgeCasesAtTheEndOfTheFile) {
    EXPECT_EQ(lines("ab"), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(lines(""), (std::vector<std::string>{""}));
    EXPECT_EQ(lines("x\r"), (std::vector<std::string>{"x\n"}));
    EXPECT_EQ(lines("\r\r\n\n\r"), (std::vector<std::string>{"\n", "\n", "\n", "\n"}));
}

TEST_P(ReadLine, LongLineArrivesInPiecesOfMax) {
    std::string line(100, 'q');
    auto got = lines(line + "\n");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(80, 'q'));
    EXPECT_EQ(got[1], std::string(20, 'q') + "\n");
    // A line end right after a full piece comes as a line of its own; a CR
    // at the last place of a piece still takes its LF.
    EXPECT_EQ(lines(std::string(80, 'q') + "\r\nz"),
              (std::vector<std::string>{std::string(80, 'q'), "\n", "z"}));
    EXPECT_EQ(lines(std::string(79, 'q') + "\r\nz"),
              (std::vector<std::string>{std::string(79, 'q') + "\n", "z"}));
}

INSTANTIATE_TEST_SUITE_P(BothReaders, ReadLine, ::testing::Values(BY_CHARACTER, BY_BLOCK));

// The block reader against the character reader on streams of line ends,
// zero bytes and text, long enough to cross several block boundaries, for
// every piece length the formats use and the smallest ones.
namespace {
std::string random_line_bytes(std::mt19937 &rng) {
    const char pieces[] = {'a', 'b', '\r', '\n', '\0'};
    std::string bytes;
    const size_t size = LineReader::BLOCK_SIZE * 2 + rng() % 200;
    while (bytes.size() < size) {
        // Mostly runs of text, so pieces of every length occur.
        if (rng() % 4 == 0) bytes += pieces[rng() % 5];
        else bytes.append(rng() % 90, pieces[rng() % 2]);
    }
    return bytes;
}
}  // namespace

TEST(LineReader, AgreesWithReadLineAcrossBlockBoundaries) {
    std::mt19937 rng(5);
    for (int round = 0; round < 12; round++) {
        const std::string bytes = random_line_bytes(rng);
        for (int max : {1, 2, 69, 80}) {
            FILE *a = stream_of(bytes);
            FILE *b = stream_of(bytes);
            LineReader reader(b);
            char expected[96], got[96];
            size_t calls = 0;
            for (;;) {
                memset(expected, 0x55, sizeof expected);
                memset(got, 0x55, sizeof got);
                char *e = read_line(expected, max, a);
                char *g = reader.read_line(got, max);
                ASSERT_EQ(e == nullptr, g == nullptr) << "call " << calls << " max " << max;
                if (!e) break;
                ASSERT_EQ(memcmp(expected, got, static_cast<size_t>(max) + 1), 0)
                    << "call " << calls << " max " << max;
                ASSERT_EQ(reader.at_eof(), feof(a) != 0) << "call " << calls;
                calls++;
            }
            fclose(a);
            fclose(b);
        }
    }
}

// Lines taken in place where the reader can and stored afterwards, read
// otherwise, are the lines read_line_cleared gives.
TEST(LineReader, ViewedLinesStoredEqualClearedReads) {
    std::mt19937 rng(8);
    for (int round = 0; round < 6; round++) {
        const std::string bytes = random_line_bytes(rng);
        for (int max : {1, 69, 80}) {
            FILE *a = stream_of(bytes);
            FILE *b = stream_of(bytes);
            LineReader plain(a), viewing(b);
            size_t views = 0;
            for (size_t call = 0;; call++) {
                char expected[96], got[96];
                memset(got, 0x55, sizeof got);
                char *e = plain.read_line_cleared(expected, max, sizeof expected);
                LineReader::View view;
                char *g = nullptr;
                if (viewing.view_line(max, &view)) {
                    ASSERT_LE(view.length, static_cast<size_t>(max));
                    g = LineReader::store_view(view, max, got, sizeof got);
                    views++;
                } else {
                    g = viewing.read_line_cleared(got, max, sizeof got);
                }
                ASSERT_EQ(e == nullptr, g == nullptr) << "call " << call << " max " << max;
                if (!e) break;
                ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << "call " << call << " max " << max;
                ASSERT_EQ(viewing.at_eof(), plain.at_eof()) << "call " << call;
            }
            EXPECT_GT(views, 100u) << max;
            fclose(a);
            fclose(b);
        }
    }
}

// A CR as the last byte of a block, its LF first in the next block or no
// byte after it at all.
TEST(LineReader, CrAtTheLastByteOfABlock) {
    // 818 lines of 80 bytes and one of 16 leave a piece of 79 characters
    // and a CR to end exactly at the block's end.
    std::string lines_before;
    for (int i = 0; i < 818; i++) lines_before += std::string(79, 'q') + "\n";
    lines_before += std::string(15, 'q') + "\n";
    const std::string head = lines_before + std::string(79, 'r') + "\r";
    ASSERT_EQ(head.size(), LineReader::BLOCK_SIZE);
    for (const std::string &tail : {std::string("\nz"), std::string("z"), std::string()}) {
        EXPECT_EQ(read_all_lines(head + tail, 80, BY_BLOCK),
                  read_all_lines(head + tail, 80, BY_CHARACTER))
            << "tail '" << tail << "'";
    }
}

// The cleared form leaves the buffer as clearing it and then reading would.
TEST(LineReader, ClearedLineEqualsClearThenRead) {
    const std::string bytes = std::string(100, 'q') + "\r\nab\0c\n" + std::string(69, 'z') + "\r";
    FILE *a = stream_of(bytes);
    FILE *b = stream_of(bytes);
    LineReader plain(a), cleared(b);
    for (int call = 0; call < 8; call++) {
        char expected[84], got[84];
        memset(expected, 0, sizeof expected);
        memset(got, 0x55, sizeof got);
        char *e = plain.read_line(expected, 80);
        char *g = cleared.read_line_cleared(got, 80, sizeof got);
        ASSERT_EQ(e == nullptr, g == nullptr) << "call " << call;
        ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << "call " << call;
    }
    fclose(a);
    fclose(b);
}

TEST(LineReader, TakesOverWhereTheStreamStandsAndKeepsItsEnd) {
    FILE *f = stream_of("head\nbody 1\r\nbody 2");
    char line[96];
    ASSERT_NE(read_line(line, 80, f), nullptr);
    EXPECT_STREQ(line, "head\n");
    LineReader reader(f);
    EXPECT_STREQ(reader.read_line(line, 80), "body 1\n");
    EXPECT_STREQ(reader.read_line(line, 80), "body 2");
    EXPECT_TRUE(reader.at_eof());
    EXPECT_EQ(reader.read_line(line, 80), nullptr);
    // A stream already at its end gives nothing to a new reader either.
    while (read_line(line, 80, f)) {
    }
    LineReader late(f);
    EXPECT_EQ(late.read_line(line, 80), nullptr);
    fclose(f);
}

TEST(StreamBuffer, StreamWritesInBlocksOfTheGivenSize) {
    ScratchDir dir;
    FILE *f = fopen("out.bin", "wb");
    ASSERT_NE(f, nullptr);
    StreamBuffer buffer;
    ASSERT_TRUE(buffer.attach(f, 20000));
    fwrite(std::string(19999, 'x').data(), 1, 19999, f);
    EXPECT_EQ(read_file("out.bin").size(), 0u) << "the bytes wait in the buffer";
    fputs("yz", f);
    EXPECT_EQ(read_file("out.bin").size(), 20000u) << "a full buffer goes out whole";
    fclose(f);
    EXPECT_EQ(read_file("out.bin").size(), 20001u);
}

TEST(LittleEndian, ReadsAndWritesLowestByteFirst) {
    FILE *f = temporary_stream();
    const unsigned char bytes[] = {1, 2, 0, 0, 255, 255, 255, 255, 0x34, 0x12};
    fwrite(bytes, 1, sizeof bytes, f);
    rewind(f);
    EXPECT_EQ(read_u32_le(f), 513u);
    EXPECT_EQ(read_u32_le(f), 4294967295u);
    EXPECT_EQ(read_u16_le(f), 0x1234);
    rewind(f);
    write_u32_le(f, 0xA0860100u);
    write_u16_le(f, 0x0200);
    rewind(f);
    unsigned char back[6];
    ASSERT_EQ(fread(back, 1, 6, f), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 6), std::string("\x00\x01\x86\xA0\x00\x02", 6));
    fclose(f);
}

TEST(ParseHex, SkipsLeadingZerosAndReadsHexDigits) {
    struct Case {
        const char *text;
        int32_t value;
    } cases[] = {{"0A3F", 2623}, {"", 0},     {"FFF", 4095}, {"000", 0},  {"00B", 11},
                 {"0x1F", 0},    {"  1f", 31}, {"[12]", 0},  {"08A:", 138}, {"2B7C6A40", 0x2B7C6A40}};
    for (const Case &c : cases) EXPECT_EQ(parse_hex(c.text), c.value) << "'" << c.text << "'";
}

