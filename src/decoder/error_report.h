#pragma once
// Writing error reports from IndexInfo, and recreating one from a metafile.

#include "decoder/index_info.h"
#include "driver/result_codes.h"

// Unless report_only, stores the index info block into {outdir}{name}.kmf;
// then writes {outdir}{name}.err (name null: the short name's base) and
// stamps it. Returns 0, or RESULT_CANT_OPEN when a file cannot be opened
// (after its message; nothing is written through a missing stream).
ResultCode write_error_report(IndexInfo &info, const char *name, bool report_only);

ResultCode recreate_error_report(const char *path);
