#pragma once
// Repair of a line with one character lost, garbled or added.

// line: a line as read_line delivers it ("\n" at its end; a line without it
// counts as if it had one), in a buffer of at least 81 bytes. header_mode:
// 0 for data lines, nonzero for header and stop lines. Lengths of 69, 70 and
// 71 with the newline are repaired as one character lost, garbled or added
// among positions 0..66 (an added one also just before 67); the two
// characters before the newline are the expected line check and are never
// changed. Every single-character repair is tried from the end of the line
// towards its start, candidates in order of value (in header mode a space
// takes the place of value 215); the first whose line check matches and
// whose data check (or header check) passes is kept.
// Returns 1 and leaves the repaired 69 characters, "\n" and a terminator in
// the buffer, or 0 with the buffer unchanged.
int rebuild_line(char *line, int header_mode);
