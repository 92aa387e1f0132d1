#pragma once
// Reading the argument list into the run settings and into the values the
// driver passes to the modes itself.

#include <cstdint>
#include <string>

#include "encoder/upload_decoration.h"

// Block-size codes: 138 lines of 62 bytes by default, 512 lines for "-S"
// without a usable number.
constexpr int32_t DEFAULT_BLOCK_SIZE_CODE = 8556;
constexpr int32_t FULL_PART_BLOCK_SIZE_CODE = 31744;

struct CommandOptions {
    bool has_first = false;    // first positional argument: the file name
    std::string first;
    bool has_second = false;   // second positional argument
    std::string second;
    int32_t block_size_code = DEFAULT_BLOCK_SIZE_CODE;
    bool block_size_in_bytes = false;  // the code came from "-S" or "-SB"
    FormatFileChoice format_file;  // -TB
    bool correct = false;      // -C
    bool join = false;         // -J
    bool extract = false;      // -X
    bool directory = false;    // -G
    bool local_message_file = false;  // -Q: messages to kavro.out in the current directory
};

// Reads argc words in order. Positional words fill first and second; the
// options are tested in their fixed order, and an option that takes a value
// moves on to the next word, against which the later tests of the same
// word are made. Unknown words and surplus positionals are ignored.
// Writes the RunSettings fields the options set (call reset_run_settings()
// first); -Q is only noted in options.local_message_file, the caller
// switches the stream. Positionals and values are cut to 259 characters.
void parse_options(int argc, const char *const *argv, CommandOptions &options);

// Fills run_settings.part_selection from a selection text such as "5-10,1".
// Groups are split at commas; each is a number, a range "a-b", "a-" (to
// 255) or "-b" (from 1), numbers read as decimal, 0x hexadecimal or
// leading-0 octal. Values are clamped to 1..255 and reversed ranges
// swapped; a negative number counts as no number. Flag 0 goes on when a
// group was given; with no group at all every part 1..255 is selected.
void parse_part_range(const char *text);
