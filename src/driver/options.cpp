/*
 * Turns the command words into CommandOptions for the driver and into fields of the shared
 * run_settings. parse_options() walks the words once: the first two without a dash become the
 * positionals, and any other word runs through a chain of separate tests. Options that take a
 * value pull in the next word, and numbers go through read_number(), which saturates instead of
 * overflowing. Only the fields an option names are written, so the settings must be reset
 * beforehand, and a repeated option generally overwrites the earlier one.
 */
#include "driver/options.h"

#include <cctype>
#include <cstring>

#include "runtime/run_state.h"
#include "encoder/encode_file.h"

namespace {

// Changes ASCII letters only, so option matching does not depend on the locale.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whole-word comparison without regard to case; name is upper case.
bool is_option(const char *word, const char *name) {
    while (*word && *name) {
        if (ascii_upper(*word) != *name) return false;
        ++word;
        ++name;
    }
    // Both must end together, which keeps "-S" from matching "-SP" or "-SB".
    return *word == '\0' && *name == '\0';
}

// Unlike is_option(), accepts further characters after name, as "-SEND2" has after "-SEND".
bool has_prefix(const char *word, const char *name) {
    for (; *name; ++word, ++name) {
        if (*word == '\0' || ascii_upper(*word) != *name) return false;
    }
    return true;
}

std::string cut_value(const char *text) {
    size_t n = strnlen(text, MAX_NAME_TEXT);
    return std::string(text, n);
}

int32_t clamp_to_int32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 lies above every base used here, so "digit_value(c) < base" is also the test that ends a
    // number, at the terminating zero too.
    return 99;
}

// Reads an integer the way scanf does: white space, an optional sign, then
// digits in the given base (0: 0x hexadecimal, leading-0 octal, else
// decimal). The magnitude saturates at the 32-bit range. Returns the text
// after the number, or null when no digit was read.
const char *read_number(const char *text, int base, int32_t &value) {
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (base == 0) {
        // "0x" counts as a prefix only with a hexadecimal digit behind it; "0xg" reads as octal 0
        // and stops at the x.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            // The leading 0 is not skipped, so a lone "0" still has a digit to read. "010" gives
            // 8.
            base = 8;
        } else {
            base = 10;
        }
    }
    // value is left untouched here, so callers keep what they had set before.
    if (digit_value(*p) >= base) return nullptr;
    int64_t magnitude = 0;
    while (digit_value(*p) < base) {
        magnitude = magnitude * base + digit_value(*p);
        // Holding the magnitude at 2^32 keeps the next multiplication within 64 bits, while it
        // still lies outside the 32-bit range, so the clamp below yields the proper limit for
        // either sign.
        if (magnitude > (int64_t{1} << 32)) magnitude = int64_t{1} << 32;
        ++p;
    }
    value = clamp_to_int32(negative ? -magnitude : magnitude);
    return p;
}

// Text after the digits is ignored: "30x" reads as 30.
bool read_decimal(const char *text, int32_t &value) { return read_number(text, 10, value) != nullptr; }

// Needs a non-empty group, since its last character is looked at; parse_part_range() passes no
// other. A zero in from or to means "not given" until the defaults are filled in below.
void parse_group(const char *group) {
    int32_t from = 0;
    int32_t to = 0;
    if (group[0] == '-') {
        if (!read_number(group + 1, 0, to)) to = 0;
        from = 1;
    } else {
        int32_t a = 0;
        int32_t b = 0;
        const char *rest = read_number(group, 0, a);
        if (rest) {
            from = a;
            if (*rest == '-' && read_number(rest + 1, 0, b)) {
                to = b;
                // An explicit 0 as the end becomes 1, so that it is not taken for a missing end:
                // "5-0" selects 1 to 5, not 5 alone.
                if (to == 0) to = 1;
            }
        }
        // A closing dash opens the range to the last part: "5-" gives 5 to 255.
        if (group[strlen(group) - 1] == '-') to = 255;
    }
    if (from > 255) from = 255;
    if (to > 255) to = 255;
    // A negative number (only possible as in 5--2) counts as none.
    if (from <= 0) from = 1;
    // A single number is a range of one: "7" selects part 7 only.
    if (to <= 0) to = from;
    if (to < from) {
        int32_t t = from;
        from = to;
        to = t;
    }
    for (int32_t p = from; p <= to; ++p) run_settings.part_selection[p] = true;
    run_settings.part_selection[0] = true;
}

// A bytes-per-part code from "-S" or "-SB", kept whole: the correction
// writer takes its size limit from it. The encoder keeps such a code at
// 50000 (see block_size_in_bytes), since codes above it stand for a number
// of parts.
int32_t bytes_per_part_code(int64_t bytes) { return clamp_to_int32(bytes); }

}  // namespace

// Clears all flags first, so a later "-R" replaces an earlier selection, including the "1-" that
// run_command() sets before the options are read.
void parse_part_range(const char *text) {
    std::string copy = cut_value(text);
    for (bool &flag : run_settings.part_selection) flag = false;
    bool any_group = false;
    size_t start = 0;
    // start may equal the size after a closing comma; that last empty piece is skipped like any
    // other.
    while (start <= copy.size()) {
        size_t comma = copy.find(',', start);
        if (comma == std::string::npos) comma = copy.size();
        if (comma > start) {
            parse_group(copy.substr(start, comma - start).c_str());
            any_group = true;
        }
        start = comma + 1;
    }
    if (!any_group) {
        for (int p = 1; p <= 255; ++p) run_settings.part_selection[p] = true;
    }
}

void parse_options(int argc, const char *const *argv, CommandOptions &options) {
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        // A third word without a dash falls through to the tests below, where it matches nothing
        // because every option name begins with a dash.
        if (word[0] != '-' && !(options.has_first && options.has_second)) {
            if (!options.has_first) {
                options.has_first = true;
                options.first = cut_value(word);
            } else {
                options.has_second = true;
                options.second = cut_value(word);
            }
            continue;
        }
        // An option with a value moves on to the next word; the tests after
        // it are made against that word.
        auto take_value = [&]() {
            // With no word left, word stays the option itself.
            if (i + 1 >= argc) return false;
            word = argv[++i];
            return true;
        };
        int32_t number = 0;

        if (is_option(word, "-S")) {
            // "-S 30" gives 62 * 30 = 1860. In "-S -J" the word "-J" is taken but is no number, so
            // the full part size is set and the "-J" test further down still sees it.
            if (take_value() && word[0] != '-' && read_decimal(word, number))
                options.block_size_code = bytes_per_part_code(int64_t{62} * number);
            else
                options.block_size_code = FULL_PART_BLOCK_SIZE_CODE;
            options.block_size_in_bytes = true;
        }
        if (is_option(word, "-SP")) {
            if (!take_value()) {
                options.block_size_code = 0;
                options.block_size_in_bytes = false;
            } else if (read_decimal(word, number)) {
                // A count is stored above the base: with a base of 50000, "-SP 3" gives 50003. An
                // unreadable count leaves the earlier code in place.
                options.block_size_code = clamp_to_int32(int64_t{PARTS_CODE_BASE} + number);
                options.block_size_in_bytes = false;
            }
        }
        if (is_option(word, "-SB")) {
            if (take_value() && read_decimal(word, number)) {
                // Converts encoded bytes to data bytes: a line of 71 carries 62, and two lines are
                // taken off. "-SB 3000" gives 3000 / 71 = 42, less 2 is 40, times 62 is 2480.
                options.block_size_code = bytes_per_part_code((int64_t{number} / 71 - 2) * 62);
                options.block_size_in_bytes = true;
            }
        }
        if (is_option(word, "-R")) {
            if (take_value()) parse_part_range(word);
        }
        if (is_option(word, "-TB")) {
            if (take_value() && word[0] != '-') {
                options.format_file.kind = FORMAT_NAMED;
                options.format_file.name = cut_value(word);
            } else {
                options.format_file.kind = FORMAT_DEFAULT;
                options.format_file.name.clear();
            }
        }
        if (is_option(word, "-T")) {
            // The value is taken before the format is checked, so it is consumed even when an
            // earlier "-TB" without a name makes it unused.
            if (take_value() && options.format_file.kind != FORMAT_DEFAULT) {
                run_settings.has_termination = true;
                run_settings.termination = cut_value(word);
            }
        }
        if (has_prefix(word, "-SEND")) {
            // Must come before take_value(), which replaces word. Index 5 is readable because five
            // characters have matched.
            if (word[5] == '2') run_settings.two_line_send = true;
            if (take_value() && options.format_file.kind != FORMAT_DEFAULT) {
                run_settings.has_send_command = true;
                run_settings.send_command = cut_value(word);
            }
        }
        if (is_option(word, "-U")) {
            if (take_value()) run_settings.output_base = cut_value(word);
        }
        if (is_option(word, "-#")) run_settings.write_file_list = true;
        if (is_option(word, "-C")) options.correct = true;
        if (is_option(word, "-K")) run_settings.kill_obsolete = 1;
        if (is_option(word, "-KA")) run_settings.kill_obsolete = 2;
        if (is_option(word, "-F")) run_settings.force = true;
        if (is_option(word, "-G")) options.directory = true;
        if (is_option(word, "-J")) options.join = true;
        if (is_option(word, "-P")) run_settings.line_separator = "\r";
        if (is_option(word, "-Q")) {
            options.local_message_file = true;
            run_settings.assume_yes = true;
        }
        if (is_option(word, "-SIM")) run_settings.simulate = true;
        if (is_option(word, "-SYSOP")) run_settings.sysop = 1;
        if (is_option(word, "-FEC")) {
            // -1 stays when the percentage is absent, unreadable or outside 1 to 100.
            run_settings.fec_percent = -1;
            if (take_value() && read_decimal(word, number) && number >= 1 && number <= 100)
                run_settings.fec_percent = number;
        }
        if (is_option(word, "-X")) options.extract = true;
        if (is_option(word, "-Y")) run_settings.assume_yes = true;
    }
}
