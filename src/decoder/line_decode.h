#pragma once
// Decoding a checked data line into the bytes it carries.

#include <cstdio>

// Writes bytes 0..count-1 of the 62 bytes carried by the 64 code characters
// of line, in order, in one write_bytes call (a failed write is reported
// once and ends the run at the mode's next check).
// count is 0..62; a smaller count writes nothing, a larger one writes 62.
void decode_line(FILE *out, const char *line, int count);
