#pragma once
// Straightforward line repair used to check rebuild_line: every candidate
// at every position gets its own line check. Same contract as rebuild_line.

int reference_rebuild_line(char *line, int header_mode);
