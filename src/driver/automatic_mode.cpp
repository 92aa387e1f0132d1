// Placeholder until this piece is written; replaced before release.
#include "driver/automatic_mode.h"
ResultCode run_automatic(const char *) { return RESULT_FAILED; }
