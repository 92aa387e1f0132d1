#pragma once
// Writing error reports from IndexInfo, and recreating one from a metafile.

#include "decoder/index_info.h"
#include "runtime/result_codes.h"

// Unless report_only, stores the index info block into {outdir}{name}.kmf
// (which must exist); then writes {outdir}{name}.err and stamps it. name is
// lower-cased for the file names; null: the base of the stored short name.
// Returns 0, RESULT_CANT_OPEN when a file cannot be opened (after its
// message; nothing is written through a missing stream), or RESULT_CORRUPT
// when name is null and the short name cannot name a file in outdir.
ResultCode write_error_report(IndexInfo &info, const char *name, bool report_only);

// Writes the error report again from the block of the metafile path, named
// after the short name stored in it. Returns 0, RESULT_CANT_OPEN, or
// RESULT_CORRUPT for a missing or invalid block (also a stored short name
// that is not a plain file name).
ResultCode recreate_error_report(const char *path);
