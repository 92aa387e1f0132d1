// Placeholder until this piece is written; replaced before release.
#include "decoder/decode_parts.h"
ResultCode decode_parts(const char *) { return RESULT_FAILED; }
