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
// passes both checks and has the shape of an encoded line: with 64 choices
// and 29 check bits a wrong line passes about once in ten million merges,
// less often than a single-character repair of one line.

// Places two copies may differ in, and edits in all.
constexpr int MAX_MERGE_PLACES = 6;
constexpr int MAX_MERGE_EDITS = 8;

// a, b: received lines as read_line delivers them (the newline optional).
// True when exactly one line made of them passes; out (at least 71 bytes)
// then holds it with "\n" and a terminator. An intact copy is its own
// result.
bool merge_line_copies(const char *a, const char *b, char *out);
