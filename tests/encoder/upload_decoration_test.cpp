/*
 * Checks how the top and bottom texts of an upload are read from a format file, chosen from
 * settings or files, and expanded on writing. Format content goes through a real file, and
 * expanded text is read back byte for byte from a temporary stream. The texts keep their percent
 * codes until write_decoration replaces them with names and numbers. The global run_settings
 * steers both choosing and writing, so a test sets it before the call it checks.
 */
#include "encoder/upload_decoration.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_run.h"

namespace {

class UploadDecoration : public ::testing::Test {
protected:
    ScratchDir dir;
    TestRun run;

    // EXPECT is used because ASSERT needs a function that returns void. After a failed read the
    // caller's comparisons still run, on whatever decoration then holds.
    Decoration read_format(const std::string &content) {
        write_file("fmt.def", content);
        Decoration decoration;
        EXPECT_EQ(read_format_file("fmt.def", decoration), RESULT_OK);
        return decoration;
    }

    // The bytes write_decoration produces on a raw stream.
    std::string expand(const std::string &text, const std::string &name, char kind, int a, int b) {
        FILE *out = temporary_stream();
        write_decoration(out, text, name, kind, a, b);
        fflush(out);
        // The position after writing is the byte count. For empty text it is 0, and the fread
        // below then reads nothing.
        std::string bytes(static_cast<size_t>(ftell(out)), '\0');
        // C requires a reposition between writing and reading the same stream; rewind does this
        // and goes back to the first byte.
        rewind(out);
        size_t n = fread(&bytes[0], 1, bytes.size(), out);
        bytes.resize(n);
        fclose(out);
        return bytes;
    }
};

TEST_F(UploadDecoration, FormatFileSections) {
    struct Case {
        const char *content;
        const char *top;
        const char *bottom;
    };
    // Expected texts use LF whatever ends the lines in the file. In the '@user' case that line
    // ends the top but is not @@BOTTOM, so the bottom stays empty although a @@BOTTOM follows
    // later.
    const Case cases[] = {
        {"@@TOP\nSB ALL\n@@BOTTOM\n/EX\n", "SB ALL\n", "/EX\n"},
        {"@@top\r\nSB ALL\r\n@@Bottom\r\n/EX\r\n", "SB ALL\n", "/EX\n"},  // any case, CR LF
        {"@@TOP\nonly top\n", "only top\n", ""},                             // no @@BOTTOM
        {"first line\n@@BOTTOM\nbye\n", "", "bye\n"},                        // first line consumed
        {"first line\nsecond\n@@BOTTOM\nbye\n", "", ""},                     // second must be @@BOTTOM
        {"@@TOP\n@@BOTTOM\nbye\n", "", "bye\n"},                             // empty top
        {"@@TOP\nA\n@user\nB\n@@BOTTOM\nC\n", "A\n", ""},                    // '@' line ends the top
        {"@@TOP\nA\nB", "A\nB\n", ""},                                       // line end added at EOF
        {"@@TOP\nA\n@@BOTTOM\nB\n@@BOTTOM\nC\n", "A\n", "C\n"},              // later bottom replaces
        {"@@TOP\nA\n@@BOTTOM\nB\n@other\n", "A\n", ""},                      // other '@' line clears it
        {"@@TOP\na\rb\r@@BOTTOM\rc\r", "a\nb\n", "c\n"},                     // lone CR line ends
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        Decoration d = read_format(c.content);
        EXPECT_EQ(d.top, c.top);
        EXPECT_EQ(d.bottom, c.bottom);
    }
}

TEST_F(UploadDecoration, LongSectionIsCutTo254Characters) {
    const std::string line300(300, 'x');
    Decoration d = read_format("@@TOP\n" + line300 + "\n@@BOTTOM\n" + std::string(254, 'y') + "\n");
    EXPECT_EQ(d.top, std::string(254, 'x') + "\n");
    EXPECT_EQ(d.bottom, std::string(254, 'y') + "\n");
    // The rest of a cut section is skipped up to the next '@' line.
    d = read_format("@@TOP\n" + std::string(100, 'a') + "\n" + std::string(200, 'b') + "\n@@BOTTOM\nz\n");
    // Inner line ends count towards the limit, the closing one does not: 100 + 1 + 153 = 254
    // characters, then the last LF.
    EXPECT_EQ(d.top, std::string(100, 'a') + "\n" + std::string(153, 'b') + "\n");
    EXPECT_EQ(d.bottom, "z\n");
}

TEST_F(UploadDecoration, MissingFormatFileIsReported) {
    Decoration d;
    EXPECT_EQ(read_format_file("absent.def", d), RESULT_CANT_OPEN);
    EXPECT_EQ(run.messages(), "\a\n'absent.def': Can't open. Break.\n");
}

TEST_F(UploadDecoration, CodesForPartFiles) {
    struct Case {
        const char *text;
        int a, b;
        const char *expected;
    };
    // Capital %P and %Q give two hexadecimal digits, the small letters plain decimal, so 10 is 0A
    // or 10. A doubled percent sign yields one and leaves the P after it as text, an unknown code
    // stays as it is, and a lone percent sign at the end is dropped.
    const Case cases[] = {
        {"%P%Q", 2, 3, "0203"},
        {"%p/%q", 10, 12, "10/12"},
        {"%P/%Q", 10, 12, "0A/0C"},
        {"%%P", 2, 3, "%P"},
        {"%Z", 2, 3, "%Z"},
        {"end%", 2, 3, "end"},
        {"%O|%o", 1, 1, "My File.Zip|my file.zip"},
        {"%N %n", 1, 1, "my file.KAV my file.kav"},
        {"%N %n", 10, 12, "my file.P0A my file.p0a"},
        {"a\nb\n", 1, 1, "a\nb\n"},
        {"", 1, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(c.text, "My File.Zip", 'p', c.a, c.b), c.expected);
    }
}

TEST_F(UploadDecoration, CodesForCorrectionFiles) {
    struct Case {
        const char *text;
        int a, b;
        const char *expected;
    };
    // In the last case 17 is lowered to 16, which is 10 in hexadecimal, hence c10. Because %N and
    // %n lower the number, the order of codes in a text matters.
    const Case cases[] = {
        {"%Q %q", 1, 1, "X X"},
        {"%N %n %P", 1, 1, "myfile.COR myfile.cor 01"},
        // The first further file is number 2; its name counts from 1, and
        // the lowered number holds for the rest of the text.
        {"%P %N %P %p %n", 2, 2, "02 myfile.C01 01 1 myfile.c01"},
        {"%n", 17, 17, "myfile.c10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(c.text, "MYFILE.COR", 'c', c.a, c.b), c.expected);
    }
}

TEST_F(UploadDecoration, LineEndsFollowTheSeparator) {
    run_settings.line_separator = "\r";
    EXPECT_EQ(expand("a\nb %P\n", "x.bin", 'p', 1, 2), "a\rb 01\r");
}

TEST_F(UploadDecoration, SendCommandAndTerminationReplaceFormatTexts) {
    write_file("format.def", "@@TOP\nfrom file\n@@BOTTOM\nfrom file\n");
    FormatFileChoice format;
    format.kind = FORMAT_NAMED;
    format.name = "format.def";
    Decoration d;
    // Starts as true so that the EXPECT_FALSE below proves prepare_decoration sets it.
    bool join = true;
    run_settings.has_send_command = true;
    run_settings.send_command = "SP ALL @ WW";
    ASSERT_EQ(prepare_decoration(format, "", "data.bin", d, join), RESULT_OK);
    EXPECT_FALSE(join);
    // The file and object codes are appended unexpanded. The bottom still comes from the file
    // because no termination is set yet.
    EXPECT_EQ(d.top, "SP ALL @ WW %O %P/%Q\n");
    EXPECT_EQ(d.bottom, "from file\n");

    run_settings.two_line_send = true;
    run_settings.has_termination = true;
    run_settings.termination = "/ex";
    ASSERT_EQ(prepare_decoration(FormatFileChoice(), "", "data.bin", d, join), RESULT_OK);
    EXPECT_EQ(d.top, "SP ALL @ WW\n%O %P/%Q\n");
    EXPECT_EQ(d.bottom, "/ex\n");

    // Over-long values are cut so that each text fits 255 characters.
    run_settings.send_command = std::string(300, 's');
    run_settings.termination = std::string(300, 't');
    run_settings.line_separator = "\r";
    ASSERT_EQ(prepare_decoration(FormatFileChoice(), "", "data.bin", d, join), RESULT_OK);
    // 245 characters of command, a CR, the 8 characters of codes and a closing CR make 255. With
    // the separator set to CR, the prepared text itself already holds CR.
    EXPECT_EQ(d.top, std::string(245, 's') + "\r%O %P/%Q\r");
    EXPECT_EQ(d.bottom, std::string(254, 't') + "\r");
}

TEST_F(UploadDecoration, ChoosingTheFormatFile) {
    FormatFileChoice default_choice;
    default_choice.kind = FORMAT_DEFAULT;
    Decoration d;
    bool join = false;

    // No file named after the input: format.def in the current directory.
    write_file("format.def", "@@TOP\ngeneral\n");
    ASSERT_EQ(prepare_decoration(default_choice, "", "data.bin", d, join), RESULT_OK);
    EXPECT_EQ(d.top, "general\n");
    EXPECT_FALSE(join);

    // A file named after the input wins and switches joining on.
    make_dir("in");
    write_file("in/data.def", "@@TOP\nown\n");
    ASSERT_EQ(prepare_decoration(default_choice, "", "in/data.bin", d, join), RESULT_OK);
    EXPECT_EQ(d.top, "own\n");
    EXPECT_TRUE(join);

    // With an output prefix a bare name is looked up there.
    make_dir("out");
    write_file("out/format.def", "@@TOP\nin prefix\n");
    // The in/data.def beside the input still exists but is not used once a prefix is given. join
    // was left true by the call before, so it must be reset here.
    ASSERT_EQ(prepare_decoration(default_choice, "out/", "in/data.bin", d, join), RESULT_OK);
    EXPECT_EQ(d.top, "in prefix\n");
    EXPECT_FALSE(join);

    FormatFileChoice named;
    named.kind = FORMAT_NAMED;
    named.name = "in/data.def";
    // A named file that has a directory is opened by that path and not looked up under the prefix.
    ASSERT_EQ(prepare_decoration(named, "out/", "x", d, join), RESULT_OK);
    EXPECT_EQ(d.top, "own\n");

    named.name = "missing.def";
    EXPECT_EQ(prepare_decoration(named, "", "x", d, join), RESULT_CANT_OPEN);
}

}  // namespace
