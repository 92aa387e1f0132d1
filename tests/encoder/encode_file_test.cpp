/*
 * Runs encode_file on small inputs with known contents and checks what it leaves behind: the part
 * files, the joined upload file, the file list, the messages and the result code. Tests write an
 * input, set options in the shared run_settings, call the encode wrapper and then inspect the
 * output. read_part takes one part file apart and validates its header lines, and
 * rebuild_from_parts uses it to decode the data lines of a series and put the original bytes back
 * together. Options must be set before the call they are meant for, and they stay in force for
 * later calls in the same test.
 */
#include "encoder/encode_file.h"
#include "encoder/file_names.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/run_state.h"
#include "encoder/part_file_reader.h"
#include "fileutil/platform.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"
#include "support/test_run.h"

namespace {

// Default choice that encode() passes on. Tests that need a format file call encode_file directly
// with a choice of their own.
const FormatFileChoice NO_FORMAT;

// A fixed local time inside the range of packed file times.
long long sample_time() { return local_time(2021, 6, 14, 13, 37, 42); }

// Upper-case digits without prefix or padding, the form in which the time stamp appears between
// the brackets of the stop line.
std::string hex(unsigned long value) {
    char text[16];
    snprintf(text, sizeof text, "%lX", value);
    return text;
}

// The default code 8556 is 138 * 62, so a full part holds 138 data lines. A 20000-byte input needs
// 323 lines and therefore splits into 138, 138 and 47, the case most splitting tests here build
// on.
ResultCode encode(const std::string &name, int32_t code = 8556, const char *second = nullptr,
                  bool join = false) {
    return encode_file(name.c_str(), code, second, join, NO_FORMAT);
}

// Flags are indexed by the part number itself, from 1 up, so slot 0 belongs to no part; it is set
// along with the range. All flags are cleared first, so a second call in one test replaces the
// earlier selection instead of adding to it.
void select_parts(int from, int to) {
    for (bool &flag : run_settings.part_selection) flag = false;
    run_settings.part_selection[0] = true;
    for (int p = from; p <= to; ++p) run_settings.part_selection[p] = true;
}

// What one part file says about itself, read back with the codec checks.
struct ReadPart {
    std::vector<std::string> lines;  // the whole file
    size_t start_index = 0;          // index of the start line
    std::vector<std::string> data;   // the data lines
    // The whole stop line; stays empty when the file has none.
    std::string stop;
};

// Walks the file once in order: skip to the start line, check it, check the extended line if this
// is part 1, then collect data lines up to the stop line. Lines before the start line, such as a
// send command, are passed over and show up as a start_index above 0. The checks are EXPECTs
// because a gtest ASSERT cannot be used in a function that returns a value, so callers can get a
// half-filled result and must test sizes before indexing.
ReadPart read_part(const std::string &file, int part, const std::string &separator = "\r\n") {
    ReadPart r;
    r.lines = read_lines(file, separator);
    size_t i = 0;
    while (i < r.lines.size() && r.lines[i].compare(0, 7, " go_KV.") != 0) ++i;
    EXPECT_LT(i, r.lines.size()) << file << ": no start line";
    // Without a start line nothing after it can be located, so the result carries the raw lines
    // but no data and no stop line.
    if (i >= r.lines.size()) return r;
    r.start_index = i;
    expect_valid_header_line(r.lines[i]);
    ++i;
    // Part 1 has one more header line, which holds the long file name, between the start line and
    // the data. In later parts the line after the start line is already data, so a wrong part
    // number here shifts the data by one line.
    if (part == 1) {
        EXPECT_LT(i, r.lines.size());
        if (i < r.lines.size()) expect_valid_header_line(r.lines[i]);
        ++i;
    }
    while (i < r.lines.size() && r.lines[i].compare(0, 8, " stop_KV") != 0) r.data.push_back(r.lines[i++]);
    // If the stop line is missing, the loop above has taken the rest of the file as data, and the
    // index guard below keeps it from reading past the end.
    EXPECT_LT(i, r.lines.size()) << file << ": no stop line";
    if (i < r.lines.size()) {
        r.stop = r.lines[i];
        expect_valid_header_line(r.stop);
    }
    return r;
}

// Rebuilds the original bytes from a series of part files the way a
// receiver numbers lines: line n of part p carries offset 62 * ((p-1)*P + n).
std::string rebuild_from_parts(const std::vector<std::string> &files, int lines_per_part,
                               size_t length) {
    // Starts out as zeros with one spare line at the end. A line that never arrives leaves zeros
    // in its place, which the caller's comparison with the random original then shows.
    std::string out(files.size() * lines_per_part * LINE_DATA_BYTES + LINE_DATA_BYTES, '\0');
    std::vector<bool> seen(files.size() * lines_per_part, false);
    for (size_t k = 0; k < files.size(); ++k) {
        // The position in the list supplies both the part number and the offset, so the files must
        // be passed in part order and start with part 1.
        ReadPart part = read_part(files[k], static_cast<int>(k + 1));
        for (size_t j = 0; j < part.data.size(); ++j) {
            int n = -1;
            std::string block = decode_checked_data_line(part.data[j], n);
            // The number decoded from the line itself must agree with its position in the part.
            // Numbering starts again at 0 in every part.
            EXPECT_EQ(n, static_cast<int>(j)) << files[k];
            // Keeps a bad line number from indexing outside seen and out.
            if (n < 0 || n >= lines_per_part) continue;
            size_t g = k * lines_per_part + n;
            EXPECT_FALSE(seen[g]);
            seen[g] = true;
            // The offsets of later lines hold only while the block is a full 62 bytes, since a
            // shorter one would shrink the string and move what follows.
            out.replace(g * LINE_DATA_BYTES, LINE_DATA_BYTES, block);
        }
    }
    // Past the end of the file a line carries zero bytes.
    EXPECT_EQ(out.find_first_not_of('\0', length), std::string::npos);
    // Drops the padding. For 20000 bytes the last line covers 19964 to 20025, so its final 26
    // bytes are filler.
    out.resize(length);
    return out;
}

// Names for a series of several parts, numbered with two lower-case hex digits: part 10 ends in
// .p0a and part 12 in .p0c. An input that fits in one part gets the extension .kav instead, so
// tests name that file by hand.
std::vector<std::string> part_names(const std::string &stem, int parts) {
    std::vector<std::string> names;
    for (int p = 1; p <= parts; ++p) {
        char ext[16];
        snprintf(ext, sizeof ext, ".p%02x", p);
        names.push_back(stem + ext);
    }
    return names;
}

// gtest builds a new fixture for each test, so directory and run state are set up afresh every
// time.
class EncodeFile : public ::testing::Test {
protected:
    // Declared before run, so it is constructed first and destroyed last.
    ScratchDir dir;
    TestRun run;
};

TEST_F(EncodeFile, DefaultBlockSplitsTwentyThousandBytesIntoThreeParts) {
    const std::string original = random_bytes(20000, 1);
    write_file("data.bin", original);
    // The stop line carries the packed modification time of the input, so a fixed time makes the
    // expected stamp predictable.
    set_file_mtime("data.bin", sample_time());
    const std::string stamp = hex(pack_file_time(static_cast<time_t>(sample_time())));

    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin data.p01 data.p02 data.p03");

    const int lines_in_part[] = {138, 138, 47};
    for (int p = 1; p <= 3; ++p) {
        ReadPart part = read_part(part_names("data", 3)[p - 1], p);
        EXPECT_EQ(part.start_index, 0u);
        // Part 1 has a start line, an extended line and a stop line around its data; the others
        // have no extended line. Together with start_index 0 this shows that no further lines were
        // written.
        EXPECT_EQ(part.lines.size(), part.data.size() + (p == 1 ? 3u : 2u));
        EXPECT_EQ(part.data.size(), static_cast<size_t>(lines_in_part[p - 1]));
        ASSERT_FALSE(part.lines.empty());
        EXPECT_EQ(part.lines[0].substr(0, 66),
                  start_line_text(p, 3, "DATA.BIN", 20000, lines_in_part[p - 1], 138));
        std::string stop_text = " stop_KV. (DATA.P0" + std::to_string(p) + "/03) [" + stamp + "]";
        // The text of a header line is padded with spaces to 62 characters, and the four marker
        // bytes follow directly at position 62.
        EXPECT_EQ(part.stop.substr(0, 62), stop_text + std::string(62 - stop_text.size(), ' '));
        EXPECT_EQ(part.stop.substr(62, 4), "\xB0\xB1\xB2\xDB");
    }
    // Part 3 holds 47 lines: character count 0BC0, lines per part 08A.
    EXPECT_NE(read_file("data.p03").find(" 0020000 0BC0 08A (KAVRO v2.2) "), std::string::npos);
    EXPECT_EQ(rebuild_from_parts(part_names("data", 3), 138, original.size()), original);

    const std::string messages = run.messages();
    EXPECT_NE(messages.find("\n-----------\nEncoding...\n-----------\n\n"), std::string::npos);
    EXPECT_NE(messages.find("Encoded 'data.p01' through 'data.p03'.\n"), std::string::npos);
    EXPECT_NE(messages.find("\n\nEncoding successful!\n"), std::string::npos);
}

TEST_F(EncodeFile, PartCountCodeGivesRoughlyEqualParts) {
    const std::string original = random_bytes(20000, 2);
    write_file("data.bin", original);
    // 50003 asks for 3 parts rather than a block size. The 323 lines are divided by 3 and rounded
    // up to 108, which leaves 323 - 216 = 107 for the last part.
    ASSERT_EQ(encode("data.bin", 50003), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin data.p01 data.p02 data.p03");
    // 323 lines in 3 parts: 108 lines per part (06C), the last holds 107.
    EXPECT_EQ(read_lines("data.p01")[0].substr(0, 66), start_line_text(1, 3, "DATA.BIN", 20000, 108, 108));
    EXPECT_EQ(read_lines("data.p03")[0].substr(0, 66), start_line_text(3, 3, "DATA.BIN", 20000, 107, 108));
    EXPECT_EQ(rebuild_from_parts(part_names("data", 3), 108, original.size()), original);
}

TEST_F(EncodeFile, SmallFilesGiveOneKavFileWithoutEmptyLines) {
    struct Case {
        size_t length;
        int lines;
    };
    // These lengths sit on both sides of a line boundary: 62 and 124 bytes fill their lines
    // exactly and must not produce an extra empty one, while 63 spills a single byte into a second
    // line.
    for (Case c : {Case{1, 1}, Case{62, 1}, Case{63, 2}, Case{124, 2}}) {
        SCOPED_TRACE(c.length);
        const std::string original = random_bytes(c.length, 3);
        write_file("Small.Dat", original);
        ASSERT_EQ(encode("Small.Dat"), RESULT_OK);
        ReadPart part = read_part("small.kav", 1);
        EXPECT_EQ(part.data.size(), static_cast<size_t>(c.lines));
        ASSERT_FALSE(part.lines.empty());
        EXPECT_EQ(part.lines[0].substr(0, 66),
                  start_line_text(1, 1, "SMALL.DAT", static_cast<long>(c.length), c.lines, c.lines));
        // With a single part the stop line gives the bare file name, without the "/03" style count
        // of a series.
        EXPECT_EQ(part.stop.compare(0, 22, " stop_KV. (SMALL.KAV) "), 0) << part.stop;
        // The extended line keeps the name as it was typed, while the start line shows it in upper
        // case and the output file is named in lower case.
        EXPECT_EQ(part.lines[1].substr(0, 11), "/Small.Dat/");
        EXPECT_EQ(rebuild_from_parts({"small.kav"}, c.lines, c.length), original);
        EXPECT_NE(run.messages().find("Encoded 'small.kav'.\n"), std::string::npos);
        // Lets the next length start without an existing output file.
        remove_file("small.kav");
    }
    // One byte: field 0040, and the line carries the byte and 61 zeros.
    write_file("one", "\x5A");
    ASSERT_EQ(encode("one"), RESULT_OK);
    ReadPart part = read_part("one.kav", 1);
    // The four-digit field is hex and counts 64 characters per data line: one line gives 64 =
    // 0040, just as 47 lines give 3008 = 0BC0.
    EXPECT_NE(part.lines[0].find(" 0000001 0040 001 "), std::string::npos);
    // Starts at a value no line carries, so a decoder that leaves it alone fails the check for 0
    // below.
    int n = -1;
    ASSERT_EQ(part.data.size(), 1u);
    EXPECT_EQ(decode_checked_data_line(part.data[0], n), std::string("\x5A") + std::string(61, '\0'));
    EXPECT_EQ(n, 0);
}

TEST_F(EncodeFile, TenthOfTwelvePartsIsNamedInHex) {
    const std::string original = random_bytes(12 * 62, 4);
    write_file("twelve.bin", original);
    // A code of 62 bytes puts one line in each part, so the 12 lines become 12 parts. The name of
    // part 10 and the total in the stop line then show hex digits above 9.
    ASSERT_EQ(encode("twelve.bin", 62), RESULT_OK);
    ReadPart part = read_part("twelve.p0a", 10);
    ASSERT_FALSE(part.lines.empty());
    EXPECT_EQ(part.lines[0].substr(0, 66), start_line_text(10, 12, "TWELVE.BIN", 12 * 62, 1, 1));
    EXPECT_EQ(part.stop.compare(0, 27, " stop_KV. (TWELVE.P0A/0C) ["), 0) << part.stop;
    EXPECT_EQ(rebuild_from_parts(part_names("twelve", 12), 1, original.size()), original);
    EXPECT_NE(run.messages().find("Encoded 'twelve.p01' through 'twelve.p0c'.\n"), std::string::npos);
}

TEST_F(EncodeFile, OddBlockCodesKeepWholeLinesPerPart) {
    // Codes that are no multiple of 62 are rounded up to whole lines, so
    // the receiver's numbering (P lines per part) meets the bytes written.
    struct Case {
        int32_t code;
        int lines_per_part;
        int parts;
    };
    const std::string original = random_bytes(1000, 5);
    write_file("odd.bin", original);
    // 1000 bytes need 17 lines, as 16 lines hold 992. Code 100 rounds up to 2 lines per part and
    // 17 / 2 rounds up to 9 parts; code 200 rounds up to 4 lines and gives 5 parts.
    for (Case c : {Case{100, 2, 9}, Case{1, 1, 17}, Case{61, 1, 17}, Case{63, 2, 9}, Case{200, 4, 5}}) {
        SCOPED_TRACE(c.code);
        // A directory of its own for each case. Code 1 leaves 17 parts, among them odd.p0a, and
        // the 9-part case of code 63 expects exactly that name to be absent.
        ScratchDir sub;
        write_file("odd.bin", original);
        ASSERT_EQ(encode("odd.bin", c.code), RESULT_OK);
        std::vector<std::string> names = part_names("odd", c.parts);
        EXPECT_TRUE(file_exists(names.back()));
        char extra[8];
        snprintf(extra, sizeof extra, "odd.p%02x", c.parts + 1);
        EXPECT_FALSE(file_exists(extra));
        EXPECT_EQ(rebuild_from_parts(names, c.lines_per_part, original.size()), original);
    }
}

TEST_F(EncodeFile, ZeroCodeGivesOnePart) {
    const std::string original = random_bytes(512 * 62, 6);
    write_file("whole.bin", original);
    // The input is exactly 512 lines long, so a single part can hold it without meeting the line
    // limit, and the limit message must not appear.
    ASSERT_EQ(encode("whole.bin", 0), RESULT_OK);
    EXPECT_EQ(read_part("whole.kav", 1).data.size(), 512u);
    EXPECT_EQ(run.messages().find("Blocksize limited"), std::string::npos);
}

TEST_F(EncodeFile, BlockLimitedTo512Lines) {
    const std::string original = random_bytes(31745, 7);
    write_file("big.bin", original);
    // Asks for 600 lines per part and gets 512. The input is 512 * 62 + 1 bytes, so the one byte
    // left over needs a second part with a single line.
    ASSERT_EQ(encode("big.bin", 62 * 600), RESULT_OK);
    EXPECT_NE(run.messages().find("Blocksize limited to 512 lines per file.\n"), std::string::npos);
    EXPECT_EQ(read_lines("big.p01")[0].substr(0, 66), start_line_text(1, 2, "BIG.BIN", 31745, 512, 512));
    EXPECT_EQ(read_part("big.p02", 2).data.size(), 1u);
    EXPECT_EQ(rebuild_from_parts(part_names("big", 2), 512, original.size()), original);
}

TEST_F(EncodeFile, RefusesNegativeBlockAndTooManyParts) {
    // A negative block gives the part count (block + length - 1) / block,
    // which lies below part 1: nothing is written.
    write_file("f.bin", random_bytes(256 * 62, 8));
    // With 256 * 62 = 15872 bytes the formula gives 15809 / -62, which integer division cuts
    // toward zero to -254.
    EXPECT_EQ(encode("f.bin", -62), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\n-----------\nEncoding...\n-----------\n\n"
                                         "\aCan't encode part 1 of -254... You're pulling my leg!\n"));
    // The code is -10000, so the formula gives 5871 / -10000, which is 0.
    EXPECT_EQ(encode("f.bin", 50000 - 60000), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\aCan't encode part 1 of 0... You're pulling my leg!\n"));
    // For a one-byte file that count would be 1, which no block can give.
    write_file("g.bin", "x");
    // The previous call has already printed the same "part 1 of 0" text, so without clearing, the
    // check below would pass on the old message.
    run.clear_messages();
    EXPECT_EQ(encode("g.bin", -62), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\aCan't encode part 1 of 0... You're pulling my leg!\n"));
    remove_file("g.bin");
    // One line per part makes 256 parts here, just one more than allowed.
    EXPECT_EQ(encode("f.bin", 62), RESULT_TOO_MANY_PARTS);
    EXPECT_NE(run.messages().find("\aNot more than 255 parts allowed.\nChoose different blocksize. Break.\n"),
              std::string::npos);
    EXPECT_EQ(list_dir(), "f.bin");
}

TEST_F(EncodeFile, SelectedPartsOnlyAndInputOfOthersSkipped) {
    const std::string original = random_bytes(20000, 9);
    write_file("data.bin", original);
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    const std::string full_p02 = read_file("data.p02");
    const std::string full_p03 = read_file("data.p03");
    remove_file("data.p01");
    remove_file("data.p02");
    remove_file("data.p03");
    run.clear_messages();

    select_parts(2, 3);
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin data.p02 data.p03");
    // Equality with the part from the full run shows that the 8556 input bytes of the skipped part
    // 1 were passed over, and that numbering and totals do not depend on the selection.
    EXPECT_EQ(read_file("data.p02"), full_p02);
    EXPECT_EQ(read_file("data.p03"), full_p03);
    // The closing message names the whole range of the series, although data.p01 was not written.
    EXPECT_NE(run.messages().find("Encoded 'data.p01' through 'data.p03'.\n"), std::string::npos);

    // Only part 1 of three: the loop ends after it.
    remove_file("data.p02");
    remove_file("data.p03");
    select_parts(1, 1);
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin data.p01");
}

TEST_F(EncodeFile, SelectionBeyondLastPartFails) {
    write_file("data.bin", random_bytes(20000, 10));
    // The input has 3 parts. The failure message names the selected part, 5, and no output is
    // created.
    select_parts(5, 5);
    EXPECT_EQ(encode("data.bin"), RESULT_FAILED);
    EXPECT_NE(run.messages().find("\aCan't encode part 5 of 3... You're pulling my leg!\n"), std::string::npos);
    EXPECT_EQ(list_dir(), "data.bin");
}

TEST_F(EncodeFile, ExistingPartIsOverwrittenWithMessage) {
    write_file("data.bin", random_bytes(100, 11));
    write_file("data.kav", "old");
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_NE(run.messages().find("Existing 'data.kav' overwritten with new file.\n"), std::string::npos);
    // 100 bytes make two data lines, so the old contents were replaced and not appended to.
    EXPECT_EQ(read_part("data.kav", 1).data.size(), 2u);
}

TEST_F(EncodeFile, LongNamesInTheExtendedLine) {
    // 60 characters fill positions 1..60 and leave one '/' at 61.
    const std::string sixty = std::string(56, 'L') + ".txt";
    write_file(sixty, "x");
    ASSERT_EQ(encode(sixty), RESULT_OK);
    // The output name is cut to 8 characters in lower case, independent of the 60 allowed in the
    // extended line.
    std::string ext_line = read_part("llllllll.kav", 1).lines[1];
    EXPECT_EQ(ext_line.substr(0, 62), "/" + sixty + "/");
    EXPECT_EQ(run.messages().find("too long"), std::string::npos);

    // 61 characters: name cut to 56, extension kept.
    const std::string long61 = std::string(57, 'M') + ".txt";
    write_file(long61, "x");
    ASSERT_EQ(encode(long61), RESULT_OK);
    const std::string cut = std::string(56, 'M') + ".txt";
    EXPECT_EQ(read_part("mmmmmmmm.kav", 1).lines[1].substr(0, 62), "/" + cut + "/");
    EXPECT_NE(run.messages().find("\n\aFilename of original file is too long (max 60 chars).\nTruncating \"" +
                                  long61 + "\" to \"" + cut + "\"!"),
              std::string::npos);

    // Without an extension the first 60 characters are kept.
    EXPECT_EQ(make_long_name(std::string(70, 'N'), ""), std::string(60, 'N'));
}

// The limit is 60 bytes, not characters. A name that is too long gives up to 4 bytes to its
// extension, dot included, and 56 to the rest; without an extension all 60 go to the name. A cut
// that would split a UTF-8 character moves back to the start of that character, so the result can
// be shorter than 60.
TEST_F(EncodeFile, LongUtf8NameIsCutAtACharacterBoundary) {
    const std::string e_acute = "\xC3\xA9";        // 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    struct Case {
        std::string name, ext, expected;
    } cases[] = {
        // 55 bytes, then a 2-byte character across byte 56: it goes whole.
        {std::string(55, 'a') + e_acute + "bb", ".txt", std::string(55, 'a') + ".txt"},
        // The extension is cut to 4 bytes without splitting the euro sign.
        {std::string(56, 'a') + "x", ".t" + euro, std::string(56, 'a') + ".t"},
        {std::string(59, 'b') + euro, "", std::string(59, 'b')},
        {std::string(58, 'b') + e_acute + "c", "", std::string(58, 'b') + e_acute},
        // Not UTF-8 (a lone continuation byte): cut by bytes as before.
        {std::string(59, 'c') + "\xA9\xA9", "", std::string(59, 'c') + "\xA9"},
        {std::string(55, 'd') + "\xC3\xA9\xFF", ".txt", std::string(55, 'd') + "\xC3.txt"},
    };
    for (const Case &c : cases) {
        const std::string got = make_long_name(c.name, c.ext);
        EXPECT_EQ(got, c.expected) << c.name << c.ext;
        EXPECT_LE(got.size(), 60u);
    }
}

TEST_F(EncodeFile, MarkerBytesAreKeptOutOfTheLongName) {
    // The name contains 0xB0 0xB1, the first two bytes of the marker that header lines carry at
    // position 62.
    const std::string name = "a\xB0\xB1z.bin";
    write_file(name, "payload");
    ASSERT_EQ(encode(name), RESULT_OK);
    ReadPart part = read_part("a__z.kav", 1);  // read_part checks the marker is at 62
    ASSERT_GE(part.lines.size(), 2u);
    // Replacing the 0xB0 is enough to break up the pair, so the 0xB1 stays. The output file name
    // is stricter and has '_' for both bytes.
    EXPECT_EQ(part.lines[1].substr(0, 10), "/a_\xB1z.bin/");
    // A lone 0xB0 (as in many multi-byte names) is no marker and stays.
    EXPECT_EQ(make_long_name("\xD0\xB0", ".txt"), "\xD0\xB0.txt");
}

TEST_F(EncodeFile, EmptyFileGivesResult20) {
    write_file("empty.bin", "");
    EXPECT_EQ(encode("empty.bin"), RESULT_EMPTY_FILE);
    EXPECT_TRUE(contains(run.messages(), "\nSorry. Can't encode files with zero filelength!\n"));
    EXPECT_FALSE(file_exists("empty.kav"));
}

TEST_F(EncodeFile, OutputThatCannotBeCreatedGivesResult1) {
    write_file("data.bin", random_bytes(100, 21));
    EXPECT_EQ(encode("data.bin", 8556, "no/such/dir"), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\n\n\aWrite error. Break.\n"));
    // In simulate mode no parts are written, so the file list is the first output to fail, and
    // that has a result code of its own.
    run_settings.simulate = true;
    EXPECT_EQ(encode("data.bin", 8556, "no/such/dir"), RESULT_NO_FILE_LIST);
}

// The part's lines go out in one write of their own; a full disk there is
// a write error like any other.
TEST_F(EncodeFile, PartThatCannotBeWrittenGivesResult1) {
    std::error_code error;
    // On Linux /dev/full can be opened, but writes to it fail as if the disk were full. The link
    // has the name that the single part of this input will get, so the failure comes from writing
    // and not from creating the file. The error_code overload does not throw where links are not
    // permitted, which lets the test skip.
    std::filesystem::create_symlink("/dev/full", "data.kav", error);
    if (error || !file_exists("/dev/full")) GTEST_SKIP() << "needs /dev/full and symbolic links";
    write_file("data.bin", random_bytes(5000, 22));
    EXPECT_EQ(encode("data.bin"), RESULT_FAILED);
    EXPECT_TRUE(contains(run.messages(), "\n\aWrite error. Break.\n"));
    EXPECT_FALSE(contains(run.messages(), "Encoding successful!"));
}

TEST_F(EncodeFile, MissingInputIsReported) {
    EXPECT_EQ(encode("nothing.bin"), RESULT_CANT_OPEN);
    EXPECT_NE(run.messages().find("\a'nothing.bin' not found. Break.\n"), std::string::npos);
}

TEST_F(EncodeFile, SimulateWritesOnlyTheFileList) {
    write_file("data.bin", random_bytes(20000, 12));
    run_settings.simulate = true;
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin kavro.fls");
    // The list holds the number of parts and their base name without extension, ended by CR LF.
    EXPECT_EQ(read_file("kavro.fls"), "3 data\r\n");
    EXPECT_NE(run.messages().find("\nNumber of parts: 3, Filename of parts: \"data\"\n"), std::string::npos);
}

TEST_F(EncodeFile, FileListAfterEncoding) {
    write_file("data.bin", random_bytes(20000, 13));
    // Old contents that must be replaced by the new list.
    write_file("kavro.fls", "stale");
    run_settings.write_file_list = true;
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(read_file("kavro.fls"), "3 data\r\n");

    // With -U the list is named after the output base and still names the
    // base name of the parts.
    make_dir("out");
    run_settings.output_base = "out/renamed";
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir("out"), "renamed.fls renamed.p01 renamed.p02 renamed.p03");
    EXPECT_EQ(read_file("out/renamed.fls"), "3 data\r\n");
    // The first run wrote this list; after the second run it is gone, although the new list has a
    // different name and directory.
    EXPECT_FALSE(file_exists("kavro.fls"));
    EXPECT_NE(run.messages().find("Encoded 'out/renamed.p01' through 'out/renamed.p03'.\n"), std::string::npos);
}

TEST_F(EncodeFile, OutputBaseOfADirectoryKeepsTheBaseName) {
    write_file("data.bin", random_bytes(700, 15));
    make_dir("out");
    // A base that ends in a separator names just the directory, so the file name comes from the
    // input. 700 bytes fit in one part, hence .kav.
    run_settings.output_base = "out/";
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    EXPECT_EQ(list_dir("out"), "data.kav");
    EXPECT_NE(run.messages().find("Encoded 'out/data.kav'."), std::string::npos) << run.messages();
}

TEST_F(EncodeFile, SecondArgumentNamesTheOutputDirectory) {
    const std::string original = random_bytes(20000, 14);
    write_file("data.bin", original);
    make_dir("outdir");
    // A directory named without a separator gets the system's own.
    const std::string joined = std::string("outdir") + NATIVE_SEPARATOR;
    for (const std::string &second : {std::string("outdir"), std::string("outdir/")}) {
        SCOPED_TRACE(second);
        // The messages show the path as it was put together: a '/' given by the caller is kept,
        // and a missing separator is filled in with the native one.
        const std::string shown = second.back() == '/' ? second : joined;
        ASSERT_EQ(encode("data.bin", 8556, second.c_str()), RESULT_OK);
        EXPECT_EQ(list_dir("outdir"), "data.p01 data.p02 data.p03");
        EXPECT_EQ(rebuild_from_parts(part_names("outdir/data", 3), 138, original.size()), original);
        EXPECT_NE(run.messages().find("Encoded '" + shown + "data.p01' through '" + shown +
                                      "data.p03'.\n"),
                  std::string::npos)
            << run.messages();
        // No parts may land next to the input; the directory itself counts as an entry.
        EXPECT_EQ(list_dir(), "data.bin outdir");
    }
}

TEST_F(EncodeFile, JoinedUploadFileSeparatesPartsByEmptyLines) {
    const std::string original = random_bytes(20000, 15);
    write_file("data.bin", original);
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    std::string expected;
    // Two line ends follow each part, the last one included. The expected text is built from
    // separately encoded parts, so joining must not change their bytes.
    for (const std::string &name : part_names("data", 3)) expected += read_file(name) + "\r\n\r\n";
    remove_file("data.p01");
    remove_file("data.p02");
    remove_file("data.p03");

    ASSERT_EQ(encode("data.bin", 8556, nullptr, true), RESULT_OK);
    // The joined run leaves no single part files behind.
    EXPECT_EQ(list_dir(), "data.bin data.upl");
    EXPECT_EQ(read_file("data.upl"), expected);
    EXPECT_NE(run.messages().find("\n\nCombined output written to 'data.upl'\n"), std::string::npos);

    // A bottom text takes the place of the empty lines.
    run_settings.has_termination = true;
    run_settings.termination = "/ex";
    ASSERT_EQ(encode("data.bin", 8556, nullptr, true), RESULT_OK);
    EXPECT_EQ(read_file("data.upl").find("\r\n\r\n"), std::string::npos);
    std::vector<std::string> lines = read_lines("data.upl");
    size_t count = 0;
    // Starts at 1 because the check looks at the line before, which must be a stop line.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == "/ex") {
            EXPECT_EQ(lines[i - 1].compare(0, 8, " stop_KV"), 0);
            ++count;
        }
    }
    EXPECT_EQ(count, 3u);
}

TEST_F(EncodeFile, JoinedUploadWithSelectionHoldsOnlySelectedParts) {
    write_file("data.bin", random_bytes(20000, 16));
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    // A joined file with a selection contains nothing for the parts left out, not even their
    // separators.
    const std::string expected = read_file("data.p03") + "\r\n\r\n";
    select_parts(3, 3);
    ASSERT_EQ(encode("data.bin", 8556, nullptr, true), RESULT_OK);
    EXPECT_EQ(read_file("data.upl"), expected);
}

TEST_F(EncodeFile, PacketSeparatorIsALoneCarriageReturn) {
    const std::string original = random_bytes(20000, 17);
    write_file("data.bin", original);
    // The separator applies to the header, data and send command lines alike, so the whole part
    // must be free of line feeds.
    run_settings.line_separator = "\r";
    run_settings.has_send_command = true;
    run_settings.send_command = "SP ALL";
    ASSERT_EQ(encode("data.bin"), RESULT_OK);
    for (const std::string &name : part_names("data", 3)) {
        const std::string bytes = read_file(name);
        EXPECT_EQ(bytes.find('\n'), std::string::npos);
        EXPECT_EQ(bytes.back(), '\r');
    }
    std::vector<std::string> lines = read_lines("data.p02", "\r");
    ASSERT_GE(lines.size(), 2u);
    // The command, the original name and the part number with the total share one line here; with
    // two_line_send the name and numbers move to a line of their own.
    EXPECT_EQ(lines[0], "SP ALL data.bin 02/03");
    EXPECT_EQ(lines[1].compare(0, 7, " go_KV."), 0);
}

TEST_F(EncodeFile, SendCommandAndTerminationFrameEveryPart) {
    write_file("Data.Bin", random_bytes(20000, 18));
    run_settings.has_send_command = true;
    run_settings.send_command = "SB ALL@WW";
    run_settings.two_line_send = true;
    run_settings.has_termination = true;
    run_settings.termination = "/EX";
    ASSERT_EQ(encode("Data.Bin"), RESULT_OK);
    std::vector<std::string> lines = read_lines("data.p02");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SB ALL@WW");
    EXPECT_EQ(lines[1], "Data.Bin 02/03");
    EXPECT_EQ(lines[2].compare(0, 7, " go_KV."), 0);
    EXPECT_EQ(lines.back(), "/EX");
    // The termination text follows the stop line directly, with no empty line between them.
    EXPECT_EQ(lines[lines.size() - 2].compare(0, 8, " stop_KV"), 0);
}

TEST_F(EncodeFile, MissingFormatFileFailsBeforeAnyOutput) {
    write_file("data.bin", random_bytes(100, 19));
    FormatFileChoice format;
    format.kind = FORMAT_NAMED;
    format.name = "nope.def";
    // The format file is opened before output starts, so a missing one leaves the directory as it
    // was.
    EXPECT_EQ(encode_file("data.bin", 8556, nullptr, false, format), RESULT_CANT_OPEN);
    EXPECT_NE(run.messages().find("\a\n'nope.def': Can't open. Break.\n"), std::string::npos);
    EXPECT_EQ(list_dir(), "data.bin");
}

TEST_F(EncodeFile, FileSpecificFormatFileDecoratesAndJoins) {
    write_file("data.bin", random_bytes(20000, 20));
    write_file("data.def", "@@TOP\r\nSB %o %p of %q\r\n@@BOTTOM\r\n/EX %N\r\n");
    // A decoy: with both files present, the one named after the input must win over format.def.
    write_file("format.def", "@@TOP\nwrong\n");
    FormatFileChoice format;
    format.kind = FORMAT_DEFAULT;
    // Join is false, yet the parts end up in data.upl and no single part files remain, because a
    // format file is in use.
    ASSERT_EQ(encode_file("data.bin", 8556, nullptr, false, format), RESULT_OK);
    EXPECT_EQ(list_dir(), "data.bin data.def data.upl format.def");
    std::vector<std::string> lines = read_lines("data.upl");
    ASSERT_FALSE(lines.empty());
    // For part 1 of 3, %o gives the original name, %p the part number without padding and %q the
    // number of parts.
    EXPECT_EQ(lines[0], "SB data.bin 1 of 3");
    // %N gives the name of the part file with its extension in upper case, here for the last part.
    EXPECT_EQ(lines.back(), "/EX data.P03");
}

}  // namespace
