#pragma once
// Which sections of a damaged correction file can be placed for sure.
//
// In a correction file every data line carries its own checks and its line
// number within the part, but the part it belongs to comes only from the
// unchecked part line (" Pxx:") that starts its section. When the file's
// CRC stamp shows damage, a section is used only where its part line
// cannot be a damaged one, by what the writer guarantees: it lists parts in
// increasing order, each once (a part may go on at the start of the next
// file), line numbers within a part in increasing order, and it sends only
// lines the report named, so every line of an intact section lands on a
// line the metafile still lists as missing.

#include <cstdint>
#include <vector>

#include "decoder/index_info.h"

struct CorrectionSection {
    int declared = 0;        // the part its part line names; 0 for a malformed part line
    std::vector<int> lines;  // line numbers of its records that passed their checks, in file order
    bool trusted = false;    // set by decide_sections
};

// Where the sections read so far in this run ended: the part and line of
// the last record of the last section placed (0 and -1 before any).
struct SectionContext {
    int part = 0;
    int line = -1;
    // The part the next file of the set begins with (0: none known), and
    // the line its first record carries (-1: none known). The last section
    // of this file lies below that part, or in it before that line.
    int next_file_part = 0;
    int next_file_line = -1;
};

// Marks the sections of one damaged file that can be placed for sure.
// reported: the missing-line bitmap (MISSING_LINE_WORDS words) of the
// report the file answers; length: the file's length. A section lands in a
// part when at least one of its lines, and at least three quarters of them,
// are lines reported missing in that part (a damaged report may have asked
// for a few lines more). A section is trusted when its part line is well
// formed; its line numbers rise; it lands in its part; its part rises above
// the section before it (or, as the first of the file, goes on after
// context) and stays below the one after it; and no part that a single
// damaged hex digit of its part line could have come from satisfies all
// this too. context is moved past the trusted sections.
void decide_sections(std::vector<CorrectionSection> &sections, const uint32_t *reported,
                     int32_t length, int32_t lines_per_part, SectionContext &context);
