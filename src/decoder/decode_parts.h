#pragma once
// Decoding received part files into the original file.

#include "runtime/result_codes.h"

// Decodes {base}.kav, or the series {base}.p01, {base}.p02, ... named by
// `name` (with or without directory and extension) into the metafile
// {outdir}{base}.kmf (base in lower case), filling lines that cannot be
// recovered with zeros and recording them in *run_index_info.
//
// Complete: the metafile becomes {outdir}{output name}, the long name from
// part 1 reduced to a plain file name, with the stop line's time; 0.
// Incomplete: the index info block is appended to the metafile and
// {outdir}{base}.err is written; 11. A metafile already present: 19, and no
// file is touched. Failures (2, 3, 4, 5, 8, 9; 1 for a size mismatch or an
// unusable output name) print their message; all but the size mismatch
// leave no metafile behind.
ResultCode decode_parts(const char *name);
