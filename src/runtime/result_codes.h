#pragma once
// Result codes returned by every mode and passed on unchanged to the host.

#include <cstdint>

using ResultCode = int32_t;

constexpr ResultCode RESULT_OK = 0;
constexpr ResultCode RESULT_FAILED = 1;
constexpr ResultCode RESULT_CANT_OPEN = 2;
constexpr ResultCode RESULT_NO_START_LINE = 3;
constexpr ResultCode RESULT_WRONG_PART = 4;
constexpr ResultCode RESULT_BAD_HEADER = 5;
constexpr ResultCode RESULT_CORRUPT = 7;
constexpr ResultCode RESULT_TOO_MANY_PARTS = 8;
constexpr ResultCode RESULT_BIT8_STRIPPED = 9;
constexpr ResultCode RESULT_INCOMPLETE = 11;
constexpr ResultCode RESULT_REPORTS_DIFFER = 13;
constexpr ResultCode RESULT_NO_FILE_LIST = 14;
constexpr ResultCode RESULT_SIZE_DIFFERS = 15;
constexpr ResultCode RESULT_STILL_MISSING = 16;
constexpr ResultCode RESULT_NO_CRC = 17;            // internal: text file carries no stamp
constexpr ResultCode RESULT_TIME_DIFFERS = 18;
constexpr ResultCode RESULT_METAFILE_EXISTS = 19;   // internal: decoder found a metafile
constexpr ResultCode RESULT_EMPTY_FILE = 20;        // a file of length 0 cannot be encoded
constexpr ResultCode RESULT_NO_MEMORY = 21;
