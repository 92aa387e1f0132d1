#pragma once
// Extracting framed files from a captured terminal log.

#include "runtime/result_codes.h"

// Copies every framed file of the log (encoded parts, error reports,
// correction files, info files) into a file of its own in output_dir and
// prints a table of them. filter: text an output name must contain, or
// null. Returns RESULT_OK once the log is read to its end (also when
// nothing was found), RESULT_CANT_OPEN when the log cannot be opened. A
// failed write to an output file ends the process (exit status 1).
ResultCode extract_from_log(const char *log_name, const char *filter);
