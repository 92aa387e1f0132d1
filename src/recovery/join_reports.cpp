// Placeholder until this piece is written; replaced before release.
#include "recovery/join_reports.h"
ResultCode join_error_reports(const char *, const char *) { return RESULT_FAILED; }
ResultCode join_two_error_reports(const char *, const char *) { return RESULT_FAILED; }
