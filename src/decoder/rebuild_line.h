#pragma once
// Repair of a line with one character lost, garbled or added.

// line: a line as read_line delivers it ("\n" at its end), in a buffer of at
// least 81 bytes. header_mode: 0 for data lines, nonzero for header and stop
// lines. Returns 1 and leaves the repaired 69 characters plus "\n" in the
// buffer, or 0 with the buffer unchanged.
int rebuild_line(char *line, int header_mode);
