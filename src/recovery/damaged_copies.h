#pragma once
// Damaged copies of missing lines, kept from the part files that one run
// reads so that a damaged copy a correction file brings in the same run can
// be put together with them (merge_line_copies); and the copies correction
// files brought, kept in the copies file beside the metafile from one round
// trip to the next.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Copies kept at most, in all (about 330 KB, so that a run stays within
// its memory bound however damaged its parts) and for one line: each of
// the two kinds (part files' and lasting copies) apart.
constexpr size_t MAX_KEPT_COPIES = 4096;
constexpr size_t MAX_COPIES_PER_LINE = 4;
// A refused line between two good ones is a copy of one of the lines
// between them; gaps longer than this keep nothing.
constexpr int MAX_COPY_GAP = 16;
// Room for one received line (at most 80 characters) and its terminator.
constexpr size_t COPY_BYTES = 81;
// A copies file holds at most MAX_KEPT_COPIES copies of at most 80 bytes.
constexpr size_t LASTING_COPIES_MAX_BYTES = 64 + MAX_KEPT_COPIES * (5 + COPY_BYTES - 1);

struct DamagedCopies {
    std::vector<char> texts;                           // COPY_BYTES a copy
    std::vector<std::pair<int32_t, uint32_t>> of_line;  // global line and copy number, by line
    bool sorted = true;
    long merged = 0;  // lines put together in this run
    // The data lines of the part files read in this run, and those of them
    // not intact as received: the correction files came through the same
    // channel, and a late one, with few lines, shows too little of its
    // damage to judge its own repairs.
    long part_lines = 0;
    long part_lines_damaged = 0;
    // Copies kept of each line, and in all: the part files' and the
    // lasting ones (below) apart.
    std::unordered_map<int32_t, uint8_t> per_line, lasting_per_line;
    size_t part_kept = 0, lasting_kept = 0;
    // Copies that correction files brought, in this run and in the runs
    // before it: the copies file beside the metafile keeps them for the next
    // round trip, whose copy of the line they may be put together with.
    std::vector<std::pair<int32_t, std::string>> lasting;
};

// What a copies file belongs to: the metafile's file, by the fields of its
// index info block.
struct CopiesIdentity {
    std::string name;  // 8.3 name
    int32_t length = 0;
    int32_t lines_per_part = 0;
    uint32_t timestamp = 0;
};

// Keeps text as a copy of g (keep_copy) and among the lasting copies.
void keep_lasting_copy(DamagedCopies &copies, int32_t g, const char *text);

// Reads the copies file at path into copies (keep_lasting_copy) for the
// lines wanted(g) names. A file of another identity, or one not of this
// form, gives nothing. Returns the number of copies read.
long load_lasting_copies(DamagedCopies &copies, const char *path, const CopiesIdentity &identity,
                         const std::function<bool(int32_t)> &wanted);

// Writes the lasting copies of the lines wanted(g) names to path (the
// newest MAX_COPIES_PER_LINE of a line, MAX_KEPT_COPIES in all), replacing
// the file; with none, the file is removed. False when it cannot be written.
bool store_lasting_copies(const DamagedCopies &copies, const char *path, const CopiesIdentity &identity,
                          const std::function<bool(int32_t)> &wanted);

// The file's bytes as store_lasting_copies writes them, and their reading.
std::string lasting_copies_bytes(const std::vector<std::pair<int32_t, std::string>> &copies,
                                 const CopiesIdentity &identity);
bool parse_lasting_copies(const std::string &bytes, const CopiesIdentity &identity,
                          std::vector<std::pair<int32_t, std::string>> &out);

// Whether the part files' lines show a channel that damages about 0.2 %
// of the characters or more (one line in eight or more not intact), on at
// least MIN_LINES_FOR_CHANNEL lines: the damage at which the repairs of a
// whole run are no longer trusted.
constexpr long MIN_LINES_FOR_CHANNEL = 64;
// Lines counted at most: enough for the estimate, and the lines that name
// lines already present are otherwise passed over untested.
constexpr long CHANNEL_SAMPLE_LINES = 2048;
bool part_files_show_damage(const DamagedCopies &copies);

// Keeps text (a received line) as a copy of global line g.
void keep_copy(DamagedCopies &copies, int32_t g, const char *text);

// The one line that received and a copy kept for g put together, carrying
// line number `number` in its data field. False when there is none or more
// than one. repaired: received's single-character repair, or null for a
// line that has none.
bool merge_with_copies(DamagedCopies &copies, int32_t g, int number, const char *received, const char *repaired,
                       char *out);

// Whether a copy kept for g lies within max_edits characters (garbled,
// lost or added) of line. Such a copy was received for g in this run, so a
// line close to it carries g's own bytes: a line of any other content
// differs from it in most of its characters.
bool near_a_copy(DamagedCopies &copies, int32_t g, const char *line, int max_edits);
