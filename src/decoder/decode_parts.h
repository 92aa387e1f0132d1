#pragma once
// Decoding received part files into the original file.

#include "driver/result_codes.h"

ResultCode decode_parts(const char *name);
