#pragma once
// The CRC stamp of text files: "CRC %04X" right after a marked region.

#include "runtime/result_codes.h"

enum StampMode { STAMP_WRITE = 0, STAMP_TEST = 1 };

// Computes the CRC of the region from the first line beginning start_text
// through the first line at or after it beginning end_text, and writes or
// tests the stamp. Returns 0, RESULT_CANT_OPEN, RESULT_CORRUPT or (test
// mode) RESULT_NO_CRC.
ResultCode crc_stamp(const char *name, const char *start_text, const char *end_text,
                     StampMode mode);
