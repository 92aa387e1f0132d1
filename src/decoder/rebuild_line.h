#pragma once
// Repair of a line with one character lost, garbled or added.

// line: a line as read_line delivers it ("\n" at its end; a line without it
// counts as if it had one), in a buffer of at least 81 bytes. header_mode:
// 0 for data lines, nonzero for header and stop lines. Lengths of 69, 70 and
// 71 with the newline are repaired as one character lost, garbled or added.
// Every single-character repair is tried: among positions 0..66 (an added
// character also just before 67) against the line check carried by the two
// characters before the newline, candidates in the alphabet (in header
// mode a space takes the place of value 215); and, for data lines, a
// damage of the line check characters themselves. A repaired data line
// must have all 69 characters in the alphabet and pass its data check and
// line check; a header line its header check and line check.
// Returns 1 when exactly one repaired line passes, with that line, "\n" and
// a terminator in the buffer; 0 with the buffer unchanged when none or more
// than one distinct line passes.
int rebuild_line(char *line, int header_mode);

// The repair of a header-type line of known shape: every character such a
// line may hold is a candidate (all of the alphabet, the space and the flag
// '*'), and a candidate must pass shape besides its header check and line
// check. With line_check_alone, a damage of the line check characters
// themselves counts among the explanations, where shape and header check
// vouch for the rest; without it, that damage still counts as a rival
// explanation (the line is then refused) but is never taken itself. Same
// result and buffer rules as rebuild_line.
int rebuild_header_line(char *line, bool (*shape)(const char *line), bool line_check_alone);
