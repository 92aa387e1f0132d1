#pragma once
// Straightforward line repairs used to check rebuild_line: every candidate
// at every position gets its own line check.

// The literal search that keeps the first repair passing the line check
// and the data (or header) check, trying positions from the end of the
// line and candidates in order of value. It is right wherever only one
// repair explains the damage; the decoder does not use it.
int reference_rebuild_line(char *line, int header_mode);

// Every single-character edit of the line (a character inserted, replaced
// or deleted at any position; for data lines also within the line check),
// each trial line checked whole: data lines need all 69 characters in the
// alphabet, groups below 2^31, a data field below 2^23 and the data and
// line checks, header lines the header and line checks. Returns 1 with the
// repaired line when exactly one distinct line passes and, for a data line,
// no invisible pair of changes makes of it a line that passes too and
// explains the received one with one damage more; else 0 with the buffer
// unchanged. Same contract as rebuild_line.
int reference_unique_rebuild_line(char *line, int header_mode);
