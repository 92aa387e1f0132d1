// Placeholder until this piece is written; replaced before release.
#include "decoder/error_report.h"
ResultCode write_error_report(IndexInfo &, const char *, bool) { return RESULT_FAILED; }
ResultCode recreate_error_report(const char *) { return RESULT_FAILED; }
