#pragma once
// Writing correction files from an error report and the original file.

#include <cstdint>

#include "runtime/result_codes.h"
#include "encoder/upload_decoration.h"

ResultCode write_correction_files(const char *report, int32_t block_size_code, const char *second,
                                  const FormatFileChoice &format_file);
