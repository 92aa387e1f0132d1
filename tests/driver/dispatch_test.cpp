#include <gtest/gtest.h>

#include <string>

#include "driver/dispatch.h"

namespace {

struct DispatchCase {
    const char *flags;  // letters: x extract, c correct, j join, s sysop, e file exists
    const char *ext;
    Mode mode;
};

bool has(const char *flags, char c) { return std::string(flags).find(c) != std::string::npos; }

const char *mode_name(Mode m) {
    switch (m) {
    case MODE_EXTRACT: return "extract";
    case MODE_ENCODE: return "encode";
    case MODE_AUTOMATIC: return "automatic";
    case MODE_CORRECT_PARTS: return "correct-parts";
    case MODE_JOIN: return "join";
    case MODE_CORRECT_CORRECTIONS: return "correct-corrections";
    case MODE_RECREATE_REPORT: return "recreate-report";
    }
    return "?";
}

}  // namespace

TEST(ChooseMode, FirstMatchingRowDecides) {
    const DispatchCase cases[] = {
        // extract flag before everything
        {"x", ".kav", MODE_EXTRACT},
        {"xe", "", MODE_EXTRACT},
        {"xcjs", ".err", MODE_EXTRACT},
        // no extension: encode an existing file, else the automatic mode,
        // even with -c
        {"e", "", MODE_ENCODE},
        {"", "", MODE_AUTOMATIC},
        {"c", "", MODE_AUTOMATIC},
        {"ce", "", MODE_ENCODE},
        // -c before every extension rule
        {"c", ".cor", MODE_CORRECT_PARTS},
        {"cj", ".err", MODE_CORRECT_PARTS},
        {"c", ".txt", MODE_CORRECT_PARTS},
        // join on error reports, by name or numbered series
        {"j", ".err", MODE_JOIN},
        {"j", ".ERR", MODE_JOIN},
        {"j", ".errx", MODE_JOIN},
        {"j", ".E1F", MODE_JOIN},
        {"j", ".e0a", MODE_JOIN},
        {"j", ".E1G", MODE_ENCODE},
        {"j", ".e1", MODE_ENCODE},
        {"", ".err", MODE_ENCODE},
        {"", ".e01", MODE_ENCODE},
        // correction files
        {"", ".cor", MODE_CORRECT_CORRECTIONS},
        {"", ".COR", MODE_CORRECT_CORRECTIONS},
        {"", ".c01", MODE_CORRECT_CORRECTIONS},
        {"", ".CfF", MODE_CORRECT_CORRECTIONS},
        {"j", ".cor", MODE_CORRECT_CORRECTIONS},
        {"s", ".c02", MODE_CORRECT_CORRECTIONS},
        {"", ".c0g", MODE_ENCODE},
        {"", ".co", MODE_ENCODE},
        // sysop: every remaining extension runs the automatic mode
        {"s", ".txt", MODE_AUTOMATIC},
        {"s", ".kmf", MODE_AUTOMATIC},
        {"s", ".x", MODE_AUTOMATIC},
        {"s", ".err", MODE_AUTOMATIC},
        // received part files, compared by four characters
        {"", ".kav", MODE_AUTOMATIC},
        {"", ".KAV", MODE_AUTOMATIC},
        {"", ".kavx", MODE_AUTOMATIC},
        {"", ".p01", MODE_AUTOMATIC},
        {"", ".P01", MODE_AUTOMATIC},
        {"", ".p02", MODE_ENCODE},
        {"", ".ka", MODE_ENCODE},
        // metafile
        {"", ".kmf", MODE_RECREATE_REPORT},
        {"", ".KMF", MODE_RECREATE_REPORT},
        // ".x" exactly
        {"", ".x", MODE_EXTRACT},
        {"", ".X", MODE_EXTRACT},
        {"", ".xy", MODE_ENCODE},
        // everything else is encoded
        {"", ".xyz", MODE_ENCODE},
        {"e", ".txt", MODE_ENCODE},
        {"", ".", MODE_ENCODE},
    };
    for (const DispatchCase &c : cases) {
        CommandOptions options;
        options.extract = has(c.flags, 'x');
        options.correct = has(c.flags, 'c');
        options.join = has(c.flags, 'j');
        Mode mode = choose_mode(options, c.ext, has(c.flags, 'e'), has(c.flags, 's'));
        EXPECT_EQ(mode, c.mode) << "flags '" << c.flags << "' ext '" << c.ext << "': got "
                                << mode_name(mode) << ", expected " << mode_name(c.mode);
    }
}
