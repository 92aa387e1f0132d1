#pragma once
// Filling a metafile's missing lines from correction files or part files.

#include "runtime/result_codes.h"

enum InputKind { INPUT_PARTS = 0, INPUT_CORRECTIONS = 1 };
enum CorrectionPass { PASS_ALONE = 0, PASS_FOLLOWED = 1, PASS_CONTINUED = 2 };

ResultCode apply_corrections(const char *name, InputKind input_kind, CorrectionPass pass);
