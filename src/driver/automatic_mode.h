#pragma once
// The automatic mode: decode, then apply whatever correction is at hand.

#include "runtime/result_codes.h"

ResultCode run_automatic(const char *name);
