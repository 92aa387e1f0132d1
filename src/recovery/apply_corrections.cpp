// Placeholder until this piece is written; replaced before release.
#include "recovery/apply_corrections.h"
ResultCode apply_corrections(const char *, InputKind, CorrectionPass) { return RESULT_FAILED; }
