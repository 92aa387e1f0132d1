#pragma once
// Joining error reports of the same original file.

#include "runtime/result_codes.h"

// The joined report is built in this file of the current directory before
// it replaces the target.
constexpr const char *JOIN_TEMP_FILE = "kavro.tmp";

// second given: join_two_error_reports(first, second). second null: the
// multiple join, which joins first's numbered reports .e01 to .eff into it
// one after the other and stops after five numbers in a row are missing.
ResultCode join_error_reports(const char *first, const char *second);

// Puts every line that other lists as missing into target as well.
// Returns RESULT_OK; RESULT_FAILED when the temporary file cannot be
// written; RESULT_CORRUPT when a report fails its stamp test, has no
// usable header or a timestamp that is not a 32-bit hex value;
// RESULT_REPORTS_DIFFER when the reports describe different
// files. other is never changed; target only after a complete join.
ResultCode join_two_error_reports(const char *target, const char *other);
