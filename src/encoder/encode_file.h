#pragma once
// Encoding a file into part files (and, for an error report, the way into
// the correction-file writer).

#include <cstdint>
#include "runtime/result_codes.h"
#include "encoder/upload_decoration.h"

// Block-size codes above this stand for a number of parts ("-SP" n gives
// PARTS_CODE_BASE + n); codes up to it are bytes per part.
constexpr int32_t PARTS_CODE_BASE = 50000;

// second: the second positional argument, or null (an empty one counts as
// none for the output prefix). code_in_bytes: the code came from "-S" or
// "-SB"; such a code is kept at 50000 here, below the part-count codes.
// No output is ever the input: every name is checked before anything is
// written.
ResultCode encode_file(const char *name, int32_t block_size_code, const char *second, bool join,
                       const FormatFileChoice &format_file, bool code_in_bytes = false);
