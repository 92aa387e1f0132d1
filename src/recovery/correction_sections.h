#pragma once
// Which sections of a damaged correction file can be placed for sure.
//
// In a correction file every data line carries its own checks and its line
// number within the part, but the part it belongs to comes only from the
// unchecked part line (" Pxx:") that starts its section. When the file's
// CRC stamp shows damage, a section is used only where its part is sure,
// by what the writer guarantees: it lists parts in increasing order, each
// once (a part may go on at the start of the next file), line numbers
// within a part in increasing order, and it sends only lines the report
// named, so every line of an intact section lands on a line the metafile
// still lists as missing (unless the report it answered was damaged on the
// way: the order holds all the same).
//
// The reasoning allows one damaged character among a part line and its
// neighbours: a part line that shows its damage has used it up, and its
// neighbours are taken as they read. A part line that shows its damage is
// also held against one damaged character more; one that a line-number
// line damaged in two characters could read as is taken for a part line
// only where the section before cannot go on in it.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "decoder/index_info.h"

// What a line among the records of a damaged file is taken for. Part lines
// (" Pxx:") and line-number lines (" Lxxx:") are short; a data line is 69
// characters and never begins with a space.
enum RecordLineKind {
    RECORD_DATA,         // a data line, or what is left of one: its own checks judge it
    RECORD_LINE_NUMBER,  // a line-number line; value -1 where it is damaged
    RECORD_PART,         // a part line: exact (value), or damaged (value -1, candidates)
    RECORD_PART_OR_OTHER,  // a damaged part line (candidates), or a damaged line of another kind
    RECORD_BREAK,        // hides a part line of unknown part
    RECORD_NOISE,        // too short to be a record line: passed over
};

struct RecordLine {
    RecordLineKind kind = RECORD_NOISE;
    int value = -1;
    std::vector<int> candidates;  // the parts a damaged part line may have named
    std::vector<int> further;     // and those it may have named damaged in one character more
    bool near_line_number = false;  // of a damaged part line: two characters from a line-number line
};

// Tells a line of a damaged file's records apart (a trailing "\n" is no part
// of it). An exact " Lxxx:" or " Pxx:" is what it reads. A short line one
// character (lost, garbled or added) away from some line-number line and
// from no part line is a damaged line-number line; one away from some part
// line and from no line-number line a damaged part line, its candidates
// every part it is one character away from, and further those two away.
// One away from both (" L04:"), or from neither, it may be a part line or
// not; its candidates are then the parts one character away and further
// those two away, or for one away from neither, all two away. A data
// line damaged in one character has 68 to 70 characters; a longer or
// shorter one is what is left of a data line, unless it holds " P": a part
// line whose line end was lost.
RecordLine classify_record_line(const char *line);

struct CorrectionSection {
    int declared = 0;        // the part its exact part line names; 0 for any other part line
    std::vector<int> lines;  // line numbers of its records that passed their checks, in file order
    bool trusted = false;    // set by decide_sections
    std::vector<int> candidates{};  // of a damaged part line: the parts it may have named
    std::vector<int> further{};     // and those it may have named damaged in one character more
    // Its part line may be a line of another kind, in which the section
    // before goes on; part_if_apart: it is a part line where that section
    // cannot go on in it.
    bool may_go_on = false;
    bool part_if_apart = false;
    bool after_part_line = false;   // its part line follows the part line of the section before
    bool before_data_line = false;  // a data line follows its part line
    int part = 0;            // set by decide_sections: the part a trusted section is placed in
    // The first and last line number its records showed (line-number lines
    // as read, else the data lines' own), -1 for none; cut: a number that
    // did not rise showed another part beginning (its part line lost), so
    // no record from there on belongs to this section or to one going on
    // in it.
    int first_trace = -1;
    int last_trace = -1;
    bool cut = false;
    // Of the records before the file's first part line: that part line was
    // lost.
    bool head = false;
    // Begun where the numbers of two data lines intact as received fell
    // within the section before: the writer sends each part's lines in
    // rising order, so another part began there, whose part line was lost.
    // Its candidates are every part; the sections around it bound it.
    bool lost_part_line = false;
    // Of its records that name lines present in the part it would be
    // placed in (its exact part line's; for the records before the file's
    // first part line, the part they would go on in; for a line that may be
    // a part line, the part of the exact part line before it): those that
    // hold exactly the bytes present there (not one byte repeated), and
    // those that hold others. Set by the reader before decide_sections.
    long present_same = 0;
    long present_differ = 0;
};

// Records holding the bytes of this many lines present in a part, and none
// holding other bytes of a present line, show the records to be that
// part's own lines (see decide_sections).
constexpr long MIN_PRESENT_SHOWN = 2;

// The section that a lost part line leaves (see lost_part_line).
CorrectionSection section_of_lost_part_line();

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
    // The number of the file (in the order of the set, 0 for the first)
    // that part and line come from, -1 for none; and of the file at hand.
    int file = -1;
    int current_file = -1;
};

// Marks the sections of one damaged file that can be placed for sure.
// reported: the missing-line bitmap (MISSING_LINE_WORDS words) of the
// report the file answers; length: the file's length. A part is in order
// for a section when it is a part of the file above the section before it
// (or, as the first of the file, going on after context) and below the one
// after it; the section fits it when, besides, its line numbers rise and at
// least one of its lines, and at least three quarters of them, are lines
// reported missing in that part (a damaged report may have asked for a few
// lines more). Trusted are:
// - a section of an exact part line that fits its part, where no part that
//   a single damaged hex digit of its part line could have come from fits;
// - one of a damaged part line whose only candidate in order fits, where
//   none of its further ones fits.
// A section whose part line may be a line of another kind is the section
// before going on, where that one's lines rise into its lines and the line
// cannot be a part line there (see the code): its lines then move to that
// section, and it takes that one's trusted and part. Where they do not
// rise, it is a section of a damaged part line if part_if_apart. The
// neighbours that bound a section are those of exact part lines, and, for
// those, the sections of damaged part lines that were placed. Records
// before the file's first part line (head) lost that part line: they are
// the part the file before it (the one just before in the set) ended in,
// going on, where their lines rise after that file's last line, every one
// of them lands on a line reported missing there, and in no other part in
// order does any of them land. A section of a lost part line is placed as
// one of a damaged part line that may have named any part: where the
// sections around it leave a single part in order and it fits that part.
// A section of an exact part line (and the records before a file's first
// part line, for the part they would be) whose records show themselves
// that part's own lines (MIN_PRESENT_SHOWN of them hold the bytes of lines
// present there, none other bytes) is placed where its part is in order
// and one of its lines lands on a line reported missing there, however few:
// a writer answering a damaged report sends lines the receiver has.
// context is moved past the trusted sections.
// What the records of one section (by index) show against a part: how
// many name lines present there and hold exactly their bytes (not one byte
// repeated), and how many hold others (see CorrectionSection::present_same).
using PresentEvidence = std::function<std::pair<long, long>(size_t section, int part)>;
// present, where given, tells a damaged part line's candidates apart: of
// several in order, the one part where the section's records are shown its
// own lines (and in which one of them lands) is the part.
void decide_sections(std::vector<CorrectionSection> &sections, const uint32_t *reported,
                     int32_t length, int32_t lines_per_part, SectionContext &context,
                     const PresentEvidence &present = nullptr);

// The part values a single damaged hex digit of a part line naming v could
// have come from: each of the two digits changed to any other.
std::vector<int> one_digit_away(int v);

// One record of a damaged file as it is to be placed: the part its
// section was placed in, the line number it carries, and the part that the
// next part line of the file names (placed or not; for the last section
// one above the part the next file of the set begins with, which may have
// begun in this file already; 0 when none is known).
struct PlacedRecord {
    int part;
    int number;
    int next_part;
};

// A part line lost on the way leaves its part's records running on in the
// section before it, after that section's own, where their numbers may
// still rise and land on lines missing there. The writer sends the lines
// the report names, so such records are mostly reported missing in their
// own part; answering a damaged report whose part number was lost, it
// sends a line of each part that number may have named, so such a record
// may also be a line already present there, with the same bytes
// (present_as(part, k): record k holds the bytes of that part's line of its
// number, which is present). Of each run of records placed in one part A
// (records in file order), the longest tail whose numbers are each
// reported missing, or present as that record, in some part above A and
// below the run's next part (every part above A when none is known) may be
// such records: they are marked true. Records of the tail whose line in A
// was not reported missing (placed there by nothing) do not end it.
std::vector<bool> records_of_lost_part_lines(const std::vector<PlacedRecord> &records, const uint32_t *reported,
                                             int32_t length, int32_t lines_per_part,
                                             const std::function<bool(int, size_t)> &present_as);
