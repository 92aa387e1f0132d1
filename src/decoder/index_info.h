#pragma once
// IndexInfo, the record of a file whose lines are partly missing, and the
// index info block that stores it at the end of a metafile.

#include <cstdint>
#include <cstdio>

#include "codec/line_format.h"

constexpr int MISSING_LINE_WORDS = 4080;  // 130560 bits
constexpr int MISSING_PART_WORDS = 8;     // 256 bits

struct IndexInfo {
    char name[14];        // short name name.ext, lower case
    char long_name[258];  // extended name, or equal to name
    int32_t length;
    uint32_t timestamp;   // packed file time, 0 = none
    int32_t lines_per_part;
    uint32_t missing_lines[MISSING_LINE_WORDS];
    uint32_t missing_parts[MISSING_PART_WORDS];
    int32_t missing_count;
};

// The run's record: obtained by the driver before a mode runs, released
// after it. Null while no run holds one.
extern IndexInfo *run_index_info;

enum IndexPass { INDEX_STORE = 0, INDEX_LIST = 1, INDEX_MARK_PARTS = 2 };

inline bool line_is_missing(const IndexInfo &info, int32_t g) {
    return (info.missing_lines[g >> 5] >> (g & 31)) & 1u;
}
inline void set_line_missing(IndexInfo &info, int32_t g) {
    info.missing_lines[g >> 5] |= 1u << (g & 31);
}
inline void clear_line_missing(IndexInfo &info, int32_t g) {
    info.missing_lines[g >> 5] &= ~(1u << (g & 31));
}
inline bool part_is_marked(const IndexInfo &info, int part) {
    return (info.missing_parts[part >> 5] >> (part & 31)) & 1u;
}

// Loads the block at the end of a metafile into info. Returns 0 with the
// stream at its start, or 1 after "\aNo index info found.\n" when there is
// no valid block (offset outside the file, truncated, runs outside the
// bitmap, lines_per_part 0 or above 512, names too long, bytes between the
// terminator and the final length); the bitmaps are then clear.
// missing_count is taken from the bits, not from the stored count.
int read_index_info(FILE *stream, IndexInfo &info);

// INDEX_STORE: stores the block at offset info.length of the metafile
// (cutting off any older block). INDEX_LIST: writes the missing-line list of
// the error report. INDEX_MARK_PARTS: sets info.missing_parts (stream
// unused). Returns 0.
int write_index_info(FILE *stream, IndexInfo &info, IndexPass pass);
