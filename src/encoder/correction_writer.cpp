// Placeholder until this piece is written; replaced before release.
#include "encoder/correction_writer.h"
ResultCode write_correction_files(const char *, int32_t, const char *, const FormatFileChoice &) { return RESULT_FAILED; }
