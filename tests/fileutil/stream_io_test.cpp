#include "fileutil/stream_io.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/test_run.h"
#include "runtime/run_state.h"

#include <string>
#include <vector>

namespace {
// All results of read_line over the bytes, until it returns none.
std::vector<std::string> read_all_lines(const std::string &bytes, int max) {
    FILE *f = temporary_stream();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    std::vector<std::string> lines;
    char buffer[128];
    while (read_line(buffer, max, f)) lines.push_back(buffer);
    fclose(f);
    return lines;
}
}  // namespace

TEST(ReadLine, AllLineEndsArriveAsOneLineFeedAndTheEndGivesAnEmptyLine) {
    EXPECT_EQ(read_all_lines("a\rb\nc\r\n", 80),
              (std::vector<std::string>{"a\n", "b\n", "c\n", ""}));
}

TEST(ReadLine, EdgeCasesAtTheEndOfTheFile) {
    EXPECT_EQ(read_all_lines("ab", 80), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(read_all_lines("", 80), (std::vector<std::string>{""}));
    EXPECT_EQ(read_all_lines("x\r", 80), (std::vector<std::string>{"x\n"}));
}

TEST(ReadLine, LongLineArrivesInPiecesOfMax) {
    std::string line(100, 'q');
    auto lines = read_all_lines(line + "\n", 80);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(80, 'q'));
    EXPECT_EQ(lines[1], std::string(20, 'q') + "\n");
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

