#pragma once
// Extracting framed files from a captured terminal log.

#include "driver/result_codes.h"

// filter: text an output name must contain, or null.
ResultCode extract_from_log(const char *log_name, const char *filter);
