#pragma once
// Filling a metafile's missing lines from correction files or part files.

#include "runtime/result_codes.h"

enum InputKind { INPUT_PARTS = 0, INPUT_CORRECTIONS = 1 };
enum CorrectionPass { PASS_ALONE = 0, PASS_FOLLOWED = 1, PASS_CONTINUED = 2 };

struct DamagedCopies;

// copies: where the part files read keep damaged copies of missing lines
// and the correction files read find them, across the calls of one run;
// nullptr for none.
ResultCode apply_corrections(const char *name, InputKind input_kind, CorrectionPass pass,
                             DamagedCopies *copies = nullptr);
