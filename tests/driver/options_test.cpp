/*
 * Checks how parse_options turns argument words into a CommandOptions and into the global
 * run_settings, and how parse_part_range fills the part selection. Options are tried in a fixed
 * order, and one that takes a value moves on to that word within the same pass, so options later
 * in the order can still match it. Settings stay in force from one parse to the next, so tests
 * reset them wherever a case must start from the defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"
#include "runtime/run_state.h"

namespace {

class OptionParsing : public ::testing::Test {
protected:
    void SetUp() override { reset_run_settings(); }
    void TearDown() override { reset_run_settings(); }

    // The words are arguments only, with no program name in front. argv points into this by-value
    // copy, which lives until the return and gives the parser writable strings. An empty word
    // still has its terminator to point at.
    CommandOptions parse(std::vector<std::string> words) {
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        CommandOptions options;
        parse_options(static_cast<int>(argv.size()), argv.data(), options);
        return options;
    }
};

// The selected parts as ranges, e.g. "1,5-10"; "+" in front when flag 0 is on.
std::string selection() {
    std::string ranges;
    for (int p = 1; p <= 255; ++p) {
        if (!run_settings.part_selection[p]) continue;
        int last = p;
        while (last < 255 && run_settings.part_selection[last + 1]) ++last;
        if (!ranges.empty()) ranges += ",";
        ranges += std::to_string(p);
        if (last > p) ranges += "-" + std::to_string(last);
        // Continue from the end of the range just written: after "5-10" the loop goes on with part
        // 11.
        p = last;
    }
    // Flag 0 is no part number. It is on when a text named some part, and off when everything is
    // selected by default.
    return (run_settings.part_selection[0] ? "+" : "") + ranges;
}

}  // namespace

TEST_F(OptionParsing, BlockSizeCodeFromEachSizeOption) {
    struct Case {
        std::vector<std::string> words;
        // A size in lines is stored as bytes, 62 to a line: "-s 30" gives 1860. A number of parts
        // is stored as 50000 plus the count: "-sp 3" gives 50003. Byte sizes can pass 50000 too,
        // as "-s 1000" with 62000 does, so the flag below is needed to tell the two apart.
        int32_t code;
        bool in_bytes;  // from "-S" or "-SB": the encoder keeps it at 50000
    };
    // A missing or unusable value does not mean the same for all three: -s falls back to 31744,
    // which is 512 lines, -sb leaves the default 8556, and -sp gives 0 when it is the last word
    // but 8556 before a word that is no number. When two size options are given, the later one
    // sets both the code and the flag.
    const Case cases[] = {
        {{}, 8556, false},
        {{"-s"}, 31744, true},
        {{"-s", "30"}, 1860, true},
        {{"-S", "10x"}, 620, true},
        {{"-s", "abc"}, 31744, true},
        {{"-s", "-5"}, 31744, true},
        {{"-s", "0x10"}, 0, true},  // decimal only: the digits stop at the x
        {{"-sp", "3"}, 50003, false},
        {{"-SP", "x"}, 8556, false},
        {{"-sp"}, 0, false},
        {{"-sb", "3000"}, 2480, true},
        {{"-sb", "100"}, -62, true},
        {{"-sb", "x"}, 8556, false},
        {{"-sb"}, 8556, false},
        // Larger blocks are kept whole: the correction writer's size limit
        // comes from them.
        {{"-s", "99999999999"}, 2147483647, true},
        {{"-s", "1000"}, 62000, true},
        {{"-sb", "3600000"}, 3143524, true},
        {{"-s30"}, 8556, false},  // option and value in one word match nothing
        {{"-s", "30", "-sp", "4"}, 50004, false},
        {{"-sp", "4", "-s", "30"}, 1860, true},
    };
    for (const Case &c : cases) {
        reset_run_settings();
        std::string shown;
        for (const std::string &w : c.words) shown += w + " ";
        const CommandOptions o = parse(c.words);
        EXPECT_EQ(o.block_size_code, c.code) << shown;
        EXPECT_EQ(o.block_size_in_bytes, c.in_bytes) << shown;
    }
}

TEST_F(OptionParsing, SizeOptionFollowedByAnOptionLeavesItForLaterTests) {
    // "-k" is no number, so -s uses its own default and "-k" still works as an option.
    CommandOptions o = parse({"-s", "-k"});
    EXPECT_EQ(o.block_size_code, 31744);
    EXPECT_EQ(run_settings.kill_obsolete, 1);
    EXPECT_FALSE(o.has_first);
}

TEST_F(OptionParsing, ValueWordIsSeenOnlyByOptionsLaterInTheOrder) {
    // -T takes "-s" as its string; -S comes earlier in the order and never sees it.
    CommandOptions o = parse({"-t", "-s"});
    EXPECT_EQ(o.block_size_code, 8556);
    EXPECT_TRUE(run_settings.has_termination);
    EXPECT_EQ(run_settings.termination, "-s");

    reset_run_settings();
    // -U takes "-k" as its value, and -K, later in the order, matches it too.
    parse({"-u", "-k"});
    EXPECT_EQ(run_settings.output_base, "-k");
    EXPECT_EQ(run_settings.kill_obsolete, 1);
}

TEST_F(OptionParsing, FormatFileDefaultThenSizeMakesNumberPositional) {
    // "-s" is not taken as a file name, so the default format file applies. It does not act as a
    // size option either: the code stays at 8556, and "10" is left over as the first positional.
    CommandOptions o = parse({"-tb", "-s", "10"});
    EXPECT_EQ(o.format_file.kind, FORMAT_DEFAULT);
    EXPECT_EQ(o.block_size_code, 8556);
    ASSERT_TRUE(o.has_first);
    EXPECT_EQ(o.first, "10");
}

TEST_F(OptionParsing, FormatFileNamedOrDefault) {
    CommandOptions o = parse({"-TB", "my.def", "file"});
    EXPECT_EQ(o.format_file.kind, FORMAT_NAMED);
    EXPECT_EQ(o.format_file.name, "my.def");
    EXPECT_EQ(o.first, "file");

    reset_run_settings();
    o = parse({"file", "-tb"});
    EXPECT_EQ(o.format_file.kind, FORMAT_DEFAULT);
}

// Only the word directly after a bare "-tb" loses its effect. A termination given before "-tb", or
// after a named format file, is kept, and -send is skipped in the same way as -t.
TEST_F(OptionParsing, TerminationSkippedOnlyAfterDefaultFormatFile) {
    CommandOptions o = parse({"-tb", "-t", "/ex", "file"});
    EXPECT_EQ(o.format_file.kind, FORMAT_DEFAULT);
    EXPECT_FALSE(run_settings.has_termination);
    EXPECT_EQ(o.first, "file");  // "/ex" was taken as the value and dropped

    reset_run_settings();
    o = parse({"-t", "/ex", "-tb"});
    EXPECT_EQ(o.format_file.kind, FORMAT_DEFAULT);
    EXPECT_TRUE(run_settings.has_termination);
    EXPECT_EQ(run_settings.termination, "/ex");

    reset_run_settings();
    parse({"-tb", "named.def", "-t", "/ex"});
    EXPECT_EQ(run_settings.termination, "/ex");

    reset_run_settings();
    parse({"-tb", "-send", "sp all"});
    EXPECT_FALSE(run_settings.has_send_command);
}

TEST_F(OptionParsing, SendCommandAndTwoLineSend) {
    parse({"-send2", "sp user@mailbox"});
    EXPECT_TRUE(run_settings.two_line_send);
    EXPECT_TRUE(run_settings.has_send_command);
    EXPECT_EQ(run_settings.send_command, "sp user@mailbox");

    reset_run_settings();
    // The letters after "-send" do not matter unless they are the 2 that asks for two lines, while
    // the shorter "-sen" is not recognised.
    parse({"-SENDX", "sb all"});
    EXPECT_FALSE(run_settings.two_line_send);
    EXPECT_EQ(run_settings.send_command, "sb all");

    reset_run_settings();
    // As the last word it has no command to take, yet the two-line flag is still set.
    parse({"-send2"});
    EXPECT_TRUE(run_settings.two_line_send);
    EXPECT_FALSE(run_settings.has_send_command);

    reset_run_settings();
    parse({"-sen", "x"});
    EXPECT_FALSE(run_settings.has_send_command);
}

TEST_F(OptionParsing, LaterKillOptionWins) {
    // Both options write the same setting, 1 for -k and 2 for -ka, so the last one stands.
    parse({"-K", "-KA"});
    EXPECT_EQ(run_settings.kill_obsolete, 2);
    reset_run_settings();
    parse({"-ka", "-k"});
    EXPECT_EQ(run_settings.kill_obsolete, 1);
}

TEST_F(OptionParsing, FlagOptionsInAnyCase) {
    CommandOptions o = parse({"-#", "-c", "-F", "-g", "-J", "-p", "-Q", "-sIm", "-sysop", "-X", "-y"});
    EXPECT_TRUE(run_settings.write_file_list);
    EXPECT_TRUE(o.correct);
    EXPECT_TRUE(run_settings.force);
    EXPECT_TRUE(o.directory);
    EXPECT_TRUE(o.join);
    EXPECT_STREQ(run_settings.line_separator, "\r");
    EXPECT_TRUE(o.local_message_file);
    EXPECT_TRUE(run_settings.simulate);
    EXPECT_EQ(run_settings.sysop, 1);
    EXPECT_TRUE(o.extract);
    EXPECT_TRUE(run_settings.assume_yes);
    EXPECT_FALSE(o.has_first);
}

TEST_F(OptionParsing, QuietSwitchAlsoAssumesYes) {
    CommandOptions o = parse({"-q"});
    EXPECT_TRUE(o.local_message_file);
    EXPECT_TRUE(run_settings.assume_yes);
}

TEST_F(OptionParsing, PositionalsUnknownWordsAndSurplus) {
    // Unknown words that begin with "-" are dropped and do not become positionals, and "-kk" does
    // not count as "-k". A third positional is dropped as well.
    CommandOptions o = parse({"-zz", "first", "-k", "second", "third", "-kk"});
    EXPECT_EQ(o.first, "first");
    EXPECT_EQ(o.second, "second");
    EXPECT_TRUE(o.has_second);
    EXPECT_EQ(run_settings.kill_obsolete, 1);

    reset_run_settings();
    o = parse({"a", ""});  // a trailing space gives an empty second argument
    // An empty second argument counts as given, which only has_second can tell from a missing one.
    EXPECT_TRUE(o.has_second);
    EXPECT_EQ(o.second, "");
}

TEST_F(OptionParsing, LongValuesAreCutTo259Characters) {
    std::string long_text(400, 'n');
    CommandOptions o = parse({long_text, "-u", long_text, "-t", long_text});
    EXPECT_EQ(o.first, std::string(259, 'n'));
    EXPECT_EQ(run_settings.output_base, std::string(259, 'n'));
    EXPECT_EQ(run_settings.termination, std::string(259, 'n'));
}

TEST_F(OptionParsing, RangeOptionReplacesSelection) {
    parse({"-r", "5-10,1"});
    EXPECT_EQ(selection(), "+1,5-10");
    // Each -r starts the selection afresh, so part 3 does not survive.
    parse({"-r", "3", "-R", "7"});
    EXPECT_EQ(selection(), "+7");
    parse({"-r", "-5"});  // the value may begin with "-"
    EXPECT_EQ(selection(), "+1-5");
    // There is no reset before this call, so the selection that stays is the one from the call
    // above.
    parse({"-r"});  // last argument: no effect
    EXPECT_EQ(selection(), "+1-5");
}

TEST(PartRange, SelectionTexts) {
    struct Case {
        const char *text;
        const char *parts;
    };
    // Numbers are brought into 1 to 255 and reversed ends are swapped: "5-0" becomes 5 to 1 and
    // selects 1-5. Text without digits counts as 0 and so gives part 1. Unlike the size options,
    // ranges accept hexadecimal and octal, so "0x10" is 16 and "010" is 8.
    const Case cases[] = {
        {"1-", "+1-255"},
        {"5-10,1", "+1,5-10"},
        {"7-", "+7-255"},
        {"-5", "+1-5"},
        {"10-5", "+5-10"},
        {"300", "+255"},
        {"0", "+1"},
        {"5-0", "+1-5"},
        {",,3,,", "+3"},
        {"", "1-255"},
        {",,", "1-255"},
        {"0x10", "+16"},
        {"010", "+8"},
        {"2-0x3", "+2-3"},
        {"1-300", "+1-255"},
        {"abc", "+1"},
        {"-", "+1"},
        {"5--2", "+5"},  // a negative number counts as none
        {"--3", "+1"},
        {"-99999999999", "+1-255"},
        {"250-", "+250-255"},
    };
    for (const Case &c : cases) {
        reset_run_settings();
        // Start with flag 0 on and every part selected, so that a text which names no part has to
        // clear the flag itself, and any other text has to drop the parts it does not name.
        parse_part_range("1-");
        parse_part_range(c.text);
        EXPECT_EQ(selection(), c.parts) << "text: '" << c.text << "'";
    }
}
