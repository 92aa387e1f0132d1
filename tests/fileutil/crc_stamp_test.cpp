/*
 * Checks the CRC stamp that stands in a text file right after the region it covers. The tests
 * write a text into a scratch directory, call crc_stamp with the text that starts the region and
 * the line that ends it, and then look at the result code, the file's bytes or the messages.
 * STAMP_WRITE puts "CRC " and four hex digits into the file, STAMP_TEST compares them with the
 * region as it is now. Expected values are computed here over the region with each line end
 * counted as one line feed.
 */
#include "fileutil/crc_stamp.h"

#include <gtest/gtest.h>

#include "codec/crc.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {
// The region runs from the KAVRO line through the 00 line; the lines before and after it are
// outside. The eight underscores are the placeholder, exactly as long as a stamp such as "CRC
// 1A2B".
std::string report(const std::string &sep) {
    return " go_text. DATA.ERR" + sep + "KAVRO error report: DATA.ZIP 200 100000" + sep + "01" +
           sep + "005 006 FFF" + sep + "[2B7C6A40]" + sep + "00" + sep + "________" + sep +
           " stop_text." + sep;
}

uint16_t crc_of(const std::string &text) {
    uint16_t crc = 0;
    for (unsigned char c : text) crc = crc_update(crc, c);
    return crc;
}

// The stamp line of a written file.
std::string stamp_line(const std::string &contents) {
    size_t at = contents.find("CRC ");
    return at == std::string::npos ? std::string() : contents.substr(at, 8);
}

class CrcStamp : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;
};
}  // namespace

TEST_F(CrcStamp, WritesTheCrcOfTheRegionOverThePlaceholder) {
    write_file("r.err", report("\r\n"));
    ASSERT_EQ(crc_stamp("r.err", "KA", "00\n", STAMP_WRITE), RESULT_OK);
    uint16_t expected =
        crc_of("KAVRO error report: DATA.ZIP 200 100000\n01\n005 006 FFF\n[2B7C6A40]\n00\n");
    char text[9];
    snprintf(text, sizeof text, "CRC %04X", expected);
    std::string written = read_file("r.err");
    EXPECT_EQ(written.size(), report("\r\n").size());
    EXPECT_EQ(stamp_line(written), text);
    EXPECT_EQ(crc_stamp("r.err", "KAVRO error", "00\n", STAMP_TEST), RESULT_OK);
}

TEST_F(CrcStamp, LineEndsDoNotChangeTheCrc) {
    for (const char *sep : {"\r\n", "\n", "\r"}) {
        write_file("r.err", report(sep));
        ASSERT_EQ(crc_stamp("r.err", "KA", "00\n", STAMP_WRITE), RESULT_OK) << sep;
    }
    // The loop's last round used CR alone, so r.err now holds that form and its stamp.
    std::string cr_stamp = stamp_line(read_file("r.err"));
    write_file("lf.err", report("\n"));
    crc_stamp("lf.err", "KA", "00\n", STAMP_WRITE);
    EXPECT_EQ(stamp_line(read_file("lf.err")), cr_stamp);
    // A stamp written over CR LF lines tests equal on the same text with CR alone.
    std::string crlf = report("\r\n");
    // The stamp taken from the CR text goes into the CR LF text, and must be accepted there
    // because both give the same CRC.
    std::string stamped = crlf.replace(crlf.find("________"), 8, cr_stamp);
    write_file("x.err", stamped);
    EXPECT_EQ(crc_stamp("x.err", "KAVRO error report:", "00\n", STAMP_TEST), RESULT_OK);
}

TEST_F(CrcStamp, ChangesInsideTheRegionAreDetectedOutsideNot) {
    write_file("r.err", report("\r\n"));
    crc_stamp("r.err", "KA", "00\n", STAMP_WRITE);
    std::string good = read_file("r.err");
    struct Case {
        std::string from, to;
        ResultCode result;
    } cases[] = {
        {"005 006", "005 007", RESULT_CORRUPT},
        {"DATA.ZIP", "DATA.ZIQ", RESULT_CORRUPT},
        {"\r\n01\r\n005", "\n01\r005", RESULT_OK},  // line ends do not count
        {" go_text. DATA", " go_text. DATB", RESULT_OK},
        {" stop_text.", " stop_texx.", RESULT_OK},
    };
    for (const Case &c : cases) {
        std::string changed = good;
        // Every case starts from the stamped text. "DATA.ZIP" is first found in the KAVRO line,
        // since the go_text line has DATA.ERR, so that change falls inside the region.
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        write_file("c.err", changed);
        EXPECT_EQ(crc_stamp("c.err", "KAVRO error", "00\n", STAMP_TEST), c.result) << c.to;
    }
}

TEST_F(CrcStamp, StampValueIsReadAsHex) {
    // The stamp's digits are read with the hex reader, so lower case matches;
    // the word "CRC" itself must be upper case.
    write_file("r.err", report("\n"));
    crc_stamp("r.err", "KA", "00\n", STAMP_WRITE);
    std::string text = read_file("r.err");
    size_t at = text.find("CRC ") + 4;
    for (size_t i = at; i < at + 4; i++) text[i] = static_cast<char>(tolower(text[i]));
    write_file("lower.err", text);
    EXPECT_EQ(crc_stamp("lower.err", "KAVRO error", "00\n", STAMP_TEST), RESULT_OK);
    // The digits are still lower case from the step before, which was accepted, so the changed
    // word alone causes RESULT_NO_CRC.
    text.replace(at - 4, 4, "crc ");
    write_file("nocrc.err", text);
    EXPECT_EQ(crc_stamp("nocrc.err", "KAVRO error", "00\n", STAMP_TEST), RESULT_NO_CRC);
    EXPECT_NE(run.messages().find("'nocrc.err': no CRC found."), std::string::npos);
}

TEST_F(CrcStamp, IncompleteRegionOrMissingFile) {
    std::string text = report("\n");
    // With the added blank the line no longer equals the end line "00\n", so the region never
    // closes and the write must leave the file untouched.
    text.replace(text.find("\n00\n"), 4, "\n00 \n");
    write_file("noend.err", text);
    EXPECT_EQ(crc_stamp("noend.err", "KA", "00\n", STAMP_WRITE), RESULT_CORRUPT);
    EXPECT_EQ(read_file("noend.err"), text);
    EXPECT_EQ(crc_stamp("noend.err", "XYZ", "00\n", STAMP_TEST), RESULT_CORRUPT);
    EXPECT_NE(run.messages().find("String 'XYZ' not found in 'noend.err'"), std::string::npos);
    EXPECT_EQ(crc_stamp("absent.err", "KA", "00\n", STAMP_TEST), RESULT_CANT_OPEN);
}

TEST_F(CrcStamp, LongRegionLineEntersInPiecesOf80) {
    std::string long_line = "KA" + std::string(98, 'z');
    write_file("long.txt", long_line + "\n00\nXXXXXXXXtail\n");
    ASSERT_EQ(crc_stamp("long.txt", "KA", "00\n", STAMP_WRITE), RESULT_OK);
    // The 100 characters enter as 80 and 20. The last place of the full piece counts as a line
    // feed, so the character at index 79 drops out of the CRC: 79 characters, LF, 20 characters,
    // LF, then 00 and LF.
    uint16_t expected = crc_of(long_line.substr(0, 79) + "\n" + long_line.substr(80) + "\n00\n");
    char text[9];
    snprintf(text, sizeof text, "CRC %04X", expected);
    // Without a placeholder the stamp overwrites the next 8 characters.
    EXPECT_EQ(read_file("long.txt"), long_line + "\n00\n" + text + "tail\n");
}

TEST_F(CrcStamp, RestOfALongLineNeverEndsTheRegion) {
    // A header line of 82 characters whose last piece reads "00".
    std::string header = "KAVRO error report: " + std::string(60, 'x') + "00";
    // 20 + 60 + 2 characters: the first piece takes 80, and what is left is "00" with its line
    // end, the same text as the end line.
    ASSERT_EQ(header.size(), 82u);
    std::string text = " go_text. X.ERR\r\n" + header + "\r\n01\r\n005 FFF\r\n[0]\r\n00\r\n________\r\n";
    write_file("long.err", text);
    ASSERT_EQ(crc_stamp("long.err", "KA", "00\n", STAMP_WRITE), RESULT_OK);
    std::string stamped = read_file("long.err");
    // The last 10 bytes are the placeholder and its CR LF; everything before them must stay as
    // written.
    EXPECT_EQ(stamped.substr(0, text.size() - 10), text.substr(0, text.size() - 10));
    uint16_t expected = crc_of(header.substr(0, 79) + "\n" + "00\n" + "01\n005 FFF\n[0]\n00\n");
    char stamp[9];
    snprintf(stamp, sizeof stamp, "CRC %04X", expected);
    EXPECT_EQ(stamped.substr(text.size() - 10, 8), stamp);
    EXPECT_EQ(crc_stamp("long.err", "KAVRO error", "00\n", STAMP_TEST), RESULT_OK);
}
