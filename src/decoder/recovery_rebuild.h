#pragma once
// Rebuilding the missing lines of a metafile from recovery lines, and the
// whole-file check that vouches for the result.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "codec/line_format.h"

#include "decoder/index_info.h"
#include "decoder/recovery_set.h"

struct RecoveryOutcome {
    int32_t rebuilt = 0;         // lines missing before and present now
    bool checked = false;        // nothing was missing at the end: the CRC-32 was compared
    bool check_failed = false;   // ...and did not match: lines are missing again
    int32_t groups_short = 0;    // groups with more losses than recovery lines
    int32_t groups_refused = 0;  // groups whose surviving lines disagree with their recovery lines
};

// A metafile's lines held in memory while it is decoded, in the order
// the rebuild reads them: line g at slot (g % groups) * column + g / groups,
// LINE_DATA_BYTES each. Held only when the file and its recovery lines fit the
// rebuild's memory budget; the file on disk is written from it once.
struct MetaImage {
    std::unique_ptr<uint8_t[]> block;
    int32_t lines = 0;
    int32_t groups = 1;
    int32_t column = 0;
    // Line g's slot. The decoder and the writer walk the file in order, so
    // the step from the line asked before is taken without dividing.
    uint8_t *line(int32_t g) {
        if (g != walk_line) {
            if (g == walk_line + 1 && walk_line >= 0) {
                if (++walk_group == groups) {
                    walk_group = 0;
                    ++walk_index;
                }
            } else {
                walk_group = g % groups;
                walk_index = g / groups;
            }
            walk_line = g;
        }
        return block.get() + (static_cast<size_t>(walk_group) * column + walk_index) * LINE_DATA_BYTES;
    }

private:
    int32_t walk_line = -1, walk_group = 0, walk_index = 0;
};

// Sets up *image for a file of `length` bytes with these recovery lines;
// false (image empty) when it would not fit or memory cannot be had.
bool make_meta_image(int32_t length, const RecoverySet &set, MetaImage *image);

// Writes the image's first `length` bytes to `meta` from offset 0.
bool write_meta_image(FILE *meta, MetaImage &image, int32_t length);

// meta: the metafile, open for reading and writing, the file's bytes at
// offsets 0..info.length - 1 (anything after them is not touched).
// info.missing_lines says which lines are missing; rebuilt lines are
// written into meta and their bits cleared (missing_count follows).
// repaired: bitmap (MISSING_LINE_WORDS words) of the lines that were taken
// after a single-character repair, or null.
//
// A group is rebuilt from intact lines alone when its recovery lines
// allow it (its repaired lines then count as lost too), else from every
// line taken. When nothing is missing any more the file's CRC-32 is
// compared with the recovery files' one; on a mismatch the groups with
// repaired lines are rebuilt once more from intact lines alone, and if
// it still does not match, every line that was missing or repaired is
// marked missing again (its bytes zero): a wrong file is never completed.
//
// unverified: bitmap of lines that only the whole-file check can vouch
// for (those of a part whose start line could not be used), or null.
// They are used only in a first try, which writes nothing but missing
// lines and stands only when the file then checks; otherwise they are
// marked missing (bytes zero) and the rebuild runs without them. With a
// set that cannot be used they are marked missing at once.
// The set must match the metafile (recovery_set_matches).
//
// image: the metafile's lines held in memory (make_meta_image), or null.
// With it the file's bytes are taken from the image, not from meta, and
// every line is written to meta before the call returns.
RecoveryOutcome rebuild_from_recovery(FILE *meta, IndexInfo &info, const RecoverySet &set,
                                      const uint32_t *repaired, const uint32_t *unverified = nullptr,
                                      MetaImage *image = nullptr);

// CRC-32 of the first length bytes of stream; false on a read failure.
bool stream_crc32(FILE *stream, int32_t length, uint32_t *crc);
