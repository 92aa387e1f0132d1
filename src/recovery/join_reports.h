#pragma once
// Joining error reports of the same original file.

#include "driver/result_codes.h"

// second null: the multiple join over first's .e01 to .eff.
ResultCode join_error_reports(const char *first, const char *second);
ResultCode join_two_error_reports(const char *target, const char *other);
