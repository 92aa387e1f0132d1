// Placeholder until this piece is written; replaced before release.
#include "extract/extract_log.h"
ResultCode extract_from_log(const char *, const char *) { return RESULT_FAILED; }
