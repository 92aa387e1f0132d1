#pragma once
// Two damaged copies of one data line, put together.
//
// A line damaged in several places is refused, and the copy that a
// correction file brings may be damaged too. The two copies were damaged
// independently, so where one is damaged the other is almost always
// intact: aligned with each other (fewest characters lost, garbled or
// added), they differ in a few places, and the line they came from takes
// one copy's characters at each such place. Every choice is tried (at most
// 2^MAX_MERGE_PLACES), and a line is taken only when exactly one choice
// passes both checks and has the shape of an encoded line. Where damage
// lies side by side in the two copies, a stretch of neighbouring edits
// holds the line's characters in neither copy; where no choice passes, the
// copies are aligned again with every edit a place of its own, in two ways
// (a character lost or added taken first, or a garbled one), each within
// the same bound, and those choices are tried the same way. With at most
// 192 choices and 29 check bits a wrong line passes about once in three
// million merges whose copies cannot give the line, less often than a
// single-character repair of a line damaged in several places.

// Places two copies may differ in, and edits in all.
constexpr int MAX_MERGE_PLACES = 6;
constexpr int MAX_MERGE_EDITS = 8;

// a, b: received lines as read_line delivers them (the newline optional).
// True when exactly one line made of them passes; out (at least 71 bytes)
// then holds it with "\n" and a terminator. An intact copy is its own
// result.
bool merge_line_copies(const char *a, const char *b, char *out);

// Two damaged copies of one payload sent under two line numbers (as the
// descriptor lines of a recovery file are): a as line `number`, b as line
// `b_number`. The clean lines differ only in the data field and the line
// check, so each copy is made a copy of the other's line (its data field
// rewritten for the other number with the data check it carries, the
// other's line check put in) and merged with it, both ways round. The
// merge is finer than merge_line_copies: every edit is a place of its own,
// two alignments are tried, and in a run of one character its character
// is a third choice. That lets more wrong lines pass, so a caller must
// vouch for the result with a check of its own (the descriptor check).
// True when a line numbered `number` comes out and, when both ways give
// one, the same payload; out (at least 71 bytes) then holds it as line
// `number`, with "\n" and a terminator.
bool merge_renumbered_copies(const char *a, int number, const char *b, int b_number, char *out);
