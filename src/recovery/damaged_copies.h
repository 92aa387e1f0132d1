#pragma once
// Damaged copies of missing lines, kept from the part files that one run
// reads so that a damaged copy a correction file brings in the same run can
// be put together with them (merge_line_copies).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Copies kept at most, in all (about 330 KB, so that a run stays within
// its memory bound however damaged its parts) and for one line.
constexpr size_t MAX_KEPT_COPIES = 4096;
constexpr size_t MAX_COPIES_PER_LINE = 4;
// A refused line between two good ones is a copy of one of the lines
// between them; gaps longer than this keep nothing.
constexpr int MAX_COPY_GAP = 16;
// Room for one received line (at most 80 characters) and its terminator.
constexpr size_t COPY_BYTES = 81;

struct DamagedCopies {
    std::vector<char> texts;                           // COPY_BYTES a copy
    std::vector<std::pair<int32_t, uint32_t>> of_line;  // global line and copy number, by line
    bool sorted = true;
    long merged = 0;  // lines put together in this run
};

// Keeps text (a received line) as a copy of global line g.
void keep_copy(DamagedCopies &copies, int32_t g, const char *text);

// The one line that received and a copy kept for g put together, carrying
// line number `number` in its data field. False when there is none or more
// than one.
bool merge_with_copies(DamagedCopies &copies, int32_t g, int number, const char *received, char *out);
