/*
 * Checks how split_command cuts a command string into arguments and that the pieces point into the
 * caller's own buffer. A space outside quotes ends a word, so two in a row leave an empty word
 * between them. A quote at the start of a word is stripped, one inside a word stays in the text,
 * and both keep spaces together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/argument_split.h"

namespace {

std::vector<std::string> split(const std::string &command) {
    std::vector<char> buffer(command.begin(), command.end());
    // split_command writes terminators into its input, so it gets a writable, null-terminated
    // copy.
    buffer.push_back('\0');
    std::vector<std::string> words;
    for (char *word : split_command(buffer.data())) words.emplace_back(word);
    return words;
}

struct SplitCase {
    const char *command;
    std::vector<std::string> words;
};

}  // namespace

TEST(ArgumentSplit, CommandStringsGiveTheirArgumentLists) {
    // Text between a closing quote and the next space is dropped: "ab"cd gives ab.
    const SplitCase cases[] = {
        {"", {""}},
        {"-y", {"-y"}},
        {"file.txt -s 30", {"file.txt", "-s", "30"}},
        {"a  b", {"a", "", "b"}},
        {"file ", {"file", ""}},
        {" lead", {"", "lead"}},
        {"\"my file.txt\" dir", {"my file.txt", "dir"}},
        {"\"\"", {""}},
        {"x \"\" y", {"x", "", "y"}},
        {"\"ab\"cd e", {"ab", "e"}},
        {"x\"a b\"y z", {"x\"a b\"y", "z"}},
        {"\"open quote runs to the end", {"open quote runs to the end"}},
        {"x\"open quote", {"x\"open quote"}},
        // A quote right after a closing quote opens no region, so the
        // following space separates.
        {"\"a\"\"b c\"", {"a", "c\""}},
        {"\"a\" \"b c\"", {"a", "b c"}},
        {"a\tb", {"a\tb"}},
    };
    for (const SplitCase &c : cases) EXPECT_EQ(split(c.command), c.words) << "command: " << c.command;
}

TEST(ArgumentSplit, PiecesLieInTheHostBuffer) {
    char buffer[] = "-q \"a b\" c";
    std::vector<char *> words = split_command(buffer);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], buffer);
    EXPECT_EQ(words[1], buffer + 4);  // after the opening quote
    EXPECT_EQ(words[2], buffer + 9);
    EXPECT_EQ(buffer[2], '\0');
    EXPECT_EQ(buffer[7], '\0');  // the closing quote is cut off
}
