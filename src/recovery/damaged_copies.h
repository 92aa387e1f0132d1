#pragma once
// Damaged copies of missing lines, kept from the part files that one run
// reads so that a damaged copy a correction file brings in the same run can
// be put together with them (merge_line_copies).

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Copies kept at most, in all and for one line: about 2 MB with the index.
constexpr size_t MAX_KEPT_COPIES = 16384;
constexpr size_t MAX_COPIES_PER_LINE = 4;
// A refused line between two good ones is a copy of one of the lines
// between them; gaps longer than this keep nothing.
constexpr int MAX_COPY_GAP = 16;

struct DamagedCopies {
    std::vector<std::array<char, 84>> texts;
    std::unordered_multimap<int32_t, uint32_t> of_line;  // global line -> index into texts
    long merged = 0;                                     // lines put together in this run
};

// Keeps text (a received line, at most 80 characters) as a copy of global line g.
void keep_copy(DamagedCopies &copies, int32_t g, const char *text);

// The one line that received and a copy kept for g put together, carrying
// line number `number` in its data field. False when there is none or more
// than one.
bool merge_with_copies(const DamagedCopies &copies, int32_t g, int number, const char *received,
                       char *out);
