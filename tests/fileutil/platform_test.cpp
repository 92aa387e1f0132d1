/*
 * Checks the layer that hides differences between systems: finding files by pattern or in another
 * case, separators and drives, text output with CR LF, packed times, and direct access to a
 * stream's file. Tests create real files in a scratch directory and read them back. Where the
 * outcome depends on the system, the expected value is chosen at run time from
 * names_differ_by_case, NATIVE_SEPARATOR or HAS_DRIVE_LETTERS, so the same tests hold on each.
 */
#include "fileutil/platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/scratch_dir.h"

TEST(FindFirstFile, MatchesWildcardsWithoutRegardToCase) {
    ScratchDir dir;
    write_file("Data.ZIP", "1");
    write_file("other.txt", "2");
    make_dir("data.dir");
    write_file(".hidden.zip", "3");
    std::string found;
    ASSERT_TRUE(find_first_file("", "data.zip", found));
    EXPECT_EQ(found, "Data.ZIP");
    ASSERT_TRUE(find_first_file("", "*.zip", found));
    // The result is the name as stored, not as asked for. The hidden file also ends in .zip but
    // must not be returned.
    EXPECT_EQ(found, "Data.ZIP");
    ASSERT_TRUE(find_first_file("", "o?her.*", found));
    EXPECT_EQ(found, "other.txt");
    // The directory is passed over even when its exact name is asked for, and "data" does not find
    // Data.ZIP because a pattern has to match the whole name.
    EXPECT_FALSE(find_first_file("", "data.dir", found));
    EXPECT_FALSE(find_first_file("", ".hidden.zip", found));
    EXPECT_FALSE(find_first_file("", "data", found));
}

TEST(FindFirstFile, PrefersTheExactMatchAndSearchesTheGivenDirectory) {
    ScratchDir dir;
    // Where names differ by case, DATA and data are two files and the
    // search prefers the one spelled as asked; where they do not, the
    // second write goes into the first file and the search gives the name
    // as the directory holds it.
    const bool two_files = names_differ_by_case();
    make_dir("sub");
    write_file("sub/DATA", "1");
    write_file("sub/data", "2");
    EXPECT_EQ(read_file("sub/DATA"), two_files ? "1" : "2");
    std::string found;
    ASSERT_TRUE(find_first_file("sub/", "data", found));
    EXPECT_EQ(found, two_files ? "data" : "DATA");
    // The directory may be given with or without a trailing separator; the result is the bare name
    // either way.
    ASSERT_TRUE(find_first_file("sub", "DATA", found));
    EXPECT_EQ(found, "DATA");
    ASSERT_TRUE(find_first_file(std::string("sub") + NATIVE_SEPARATOR, "DATA", found));
    EXPECT_EQ(found, "DATA");
}

TEST(ResolveNameCase, FindsAFileThatDiffersOnlyInCase) {
    ScratchDir dir;
    make_dir("in");
    write_file("in/DATA.P02", "x");
    // A file system that ignores case opens the file by the name as asked.
    const std::string by_other_case = names_differ_by_case() ? "in/DATA.P02" : "in/data.p02";
    std::string actual;
    ASSERT_TRUE(resolve_name_case("in/data.p02", actual));
    EXPECT_EQ(actual, by_other_case);
    EXPECT_EQ(read_file(actual), "x");
    ASSERT_TRUE(resolve_name_case("in/DATA.P02", actual));
    EXPECT_EQ(actual, "in/DATA.P02");
    EXPECT_FALSE(resolve_name_case("in/data.p03", actual));
    // Only case is resolved here: the star is not a wildcard, although DATA.P02 would fit it in
    // find_first_file.
    EXPECT_FALSE(resolve_name_case("in/*.p02", actual));
}

TEST(PathSeparators, AreTheSystemsOwn) {
    EXPECT_EQ(PATH_SEPARATOR, NATIVE_SEPARATOR);
    EXPECT_TRUE(is_path_separator('/'));
    EXPECT_EQ(is_path_separator('\\'), NATIVE_SEPARATOR == '\\');
    EXPECT_FALSE(is_path_separator(':'));
    struct Case {
        const char *path;
        size_t with_drives;
    } cases[] = {{"c:x.zip", 2}, {"C:", 2}, {"Z:\\a\\b", 2}, {"1:x", 0}, {"x", 0}, {"", 0}, {":x", 0}};
    // A drive is one letter and a colon, so "1:x" and ":x" have none, and where there are no drive
    // letters the length is 0 for every path.
    for (const Case &c : cases)
        EXPECT_EQ(drive_length(c.path), HAS_DRIVE_LETTERS ? c.with_drives : 0u) << c.path;
    EXPECT_STREQ(root_message_file(), ROOT_MESSAGE_FILE);
}

TEST(TextOutput, EveryLineFeedBecomesCrLf) {
    ScratchDir dir;
    FILE *f = open_text_output("t.txt");
    ASSERT_NE(f, nullptr);
    fputs("one\ntwo\rthree\n\n", f);
    std::string big(20000, 'x');
    big += '\n';
    fputs(big.c_str(), f);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(read_file("t.txt"), "one\r\ntwo\rthree\r\n\r\n" + big.substr(0, 20000) + "\r\n");
    // Appending has to translate line feeds as well, which the last five bytes show.
    FILE *a = open_text_output("t.txt", "a");
    fputs("end\n", a);
    fclose(a);
    EXPECT_EQ(read_file("t.txt").substr(read_file("t.txt").size() - 5), "end\r\n");
}

// Writes far larger than one translation step, with line feeds at every
// place relative to its boundaries, and CRs that stay alone.
TEST(TextOutput, LargeWritesKeepEveryByteInOrder) {
    ScratchDir dir;
    std::string text, expected;
    for (int i = 0; text.size() < 70000; i++) {
        // Lengths go from 0 to 96, which shifts the line ends against any fixed boundary. At i =
        // 291 the run is empty and its LF directly follows the CR of i = 290; that LF is still
        // translated, giving CR CR LF.
        const std::string run(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        const char *end = i % 5 == 0 ? "\r" : "\n";
        text += run + end;
        expected += run + (i % 5 == 0 ? "\r" : "\r\n");
    }
    FILE *f = open_text_output("t.txt");
    ASSERT_NE(f, nullptr);
    static char buffer[65536];
    // The buffer has to be set before the first write and must outlive the stream, hence static.
    // Its size makes stdio hand over large blocks at once.
    ASSERT_EQ(setvbuf(f, buffer, _IOFBF, sizeof buffer), 0);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(read_file("t.txt"), expected);
}

TEST(TextOutput, VerbatimTextKeepsItsLineEndsAndItsPlace) {
    ScratchDir dir;
    FILE *f = open_text_output("t.txt");
    ASSERT_NE(f, nullptr);
    fputs("before\n", f);
    const char verbatim[] = "as is\r\nlone\n";
    // "before" may still be waiting in the stream's buffer, so it has to go out ahead of the
    // verbatim text for the order to hold.
    EXPECT_TRUE(write_text_verbatim(f, verbatim, strlen(verbatim)));
    fputs("after\n", f);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(read_file("t.txt"), "before\r\nas is\r\nlone\nafter\r\n");

    FILE *plain = fopen("p.txt", "wb");
    EXPECT_FALSE(write_text_verbatim(plain, "x", 1)) << "not a text stream";
    fclose(plain);
}

TEST(PackedTime, RoundTripsLocalTimeToTwoSeconds) {
    struct tm tm = {};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    // A negative value lets mktime find out for itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    uint32_t packed = pack_file_time(t);
    // The year counts from 1980, so 2023 gives 43, and 7 seconds become 3 units of two. Unpacking
    // yields 6 seconds, one less than t.
    EXPECT_EQ(packed, (43u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 3u);
    EXPECT_EQ(unpack_file_time(packed), t - 1);
    EXPECT_EQ(pack_file_time(0), 0u);  // 1970 cannot be held
    EXPECT_EQ(unpack_file_time(0), static_cast<time_t>(-1));
}

TEST(StreamSize, CutsAndExtendsWithZeros) {
    ScratchDir dir;
    write_file("f", "abcdef");
    FILE *f = fopen("f", "r+b");
    ASSERT_TRUE(set_stream_size(f, 3));
    ASSERT_TRUE(set_stream_size(f, 5));
    fclose(f);
    // The length is given because the string would otherwise end at the first zero byte.
    EXPECT_EQ(read_file("f"), std::string("abc\0\0", 5));
}

// A look at a file's end leaves the reading where it was, also with the
// stream's buffer holding more than was read.
TEST(StreamTail, ReadsTheLastBytesAndLeavesTheStreamAlone) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 3000; i++) text += static_cast<char>('a' + i % 26);
    write_file("f", text);
    FILE *f = fopen("f", "rb");
    char head[10] = {};
    ASSERT_EQ(fread(head, 1, 5, f), 5u);
    char tail[72];
    // Reading five bytes has usually filled the stream's buffer far beyond them, so the position
    // must be restored exactly for the rest to start at byte 5.
    ASSERT_EQ(read_stream_tail(f, tail, sizeof tail), sizeof tail);
    EXPECT_EQ(std::string(tail, sizeof tail), text.substr(text.size() - 72));
    std::string rest;
    for (int c; (c = getc(f)) != EOF;) rest += static_cast<char>(c);
    EXPECT_EQ(rest, text.substr(5));
    fclose(f);
    write_file("short", "xyz");
    FILE *s = fopen("short", "rb");
    // A file shorter than the request gives all it has, and the count says how much of the array
    // is valid.
    ASSERT_EQ(read_stream_tail(s, tail, sizeof tail), 3u);
    EXPECT_EQ(std::string(tail, 3), "xyz");
    fclose(s);
}

// Scattered writes past the stream; the stream opened again sees them all,
// and nothing else changed.
TEST(WriteAt, ScatteredWritesLandWhereTheySay) {
    ScratchDir dir;
    write_file("f", std::string(5000, '.'));
    FILE *f = fopen("f", "r+b");
    ASSERT_EQ(getc(f), '.');  // a read buffer the writes go past
    ASSERT_TRUE(write_at(f, 4990, "END", 3));
    ASSERT_TRUE(write_at(f, 0, "AB", 2));
    ASSERT_TRUE(write_at(f, 2047, "mid", 3));
    // The old stream may still hold bytes buffered before the writes; opening it again drops them,
    // so the loop reads what the file really contains.
    f = freopen("f", "r+b", f);
    ASSERT_NE(f, nullptr);
    std::string expected(5000, '.');
    expected.replace(4990, 3, "END");
    expected.replace(0, 2, "AB");
    expected.replace(2047, 3, "mid");
    std::string got;
    for (int c; (c = getc(f)) != EOF;) got += static_cast<char>(c);
    fclose(f);
    EXPECT_EQ(got, expected);
}

TEST(SameFile, ComparesFilesNotNames) {
    ScratchDir dir;
    write_file("a.txt", "1");
    write_file("b.txt", "1");
    make_dir("sub");
    EXPECT_TRUE(same_file("a.txt", "a.txt"));
    EXPECT_TRUE(same_file("a.txt", "./sub/../a.txt"));
    EXPECT_TRUE(same_file("a.txt", dir.file("a.txt").c_str()));
    EXPECT_EQ(same_file("a.txt", "A.TXT"), !names_differ_by_case());
    EXPECT_FALSE(same_file("a.txt", "b.txt"));  // equal content, other file
    EXPECT_FALSE(same_file("a.txt", "missing.txt"));
    // Equal names are not enough: without a file there is nothing to be the same.
    EXPECT_FALSE(same_file("missing.txt", "missing.txt"));
}
