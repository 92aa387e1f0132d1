#pragma once
// Header-type lines damaged in several places, matched against the line
// they must be.
//
// The single-character repair cannot undo two damages, but most of a
// header-type line is fixed text or fields the receiver already knows
// (from another part's start line, from the name of the part file). Such
// a line is rebuilt from what it must say and taken when the received
// line still ends in that line's header check and line check (about 23
// bits of CRC over the whole line) and lies within a few edits of it. A
// line that says anything else (another part, another length, another
// time) ends in other checks but for a chance of one in seven million;
// the damage itself is never guessed at.
//
// received: a line as read_line delivers it (with or without its "\n").

#include <cstdint>
#include <cstdio>
#include <string>

// The start line of part `part` of `parts` of a file of the given 8.3 name
// (as start lines give it), length and lines per part, into out (at least
// 70 bytes). False where these cannot be the fields of any part file.
bool expected_start_line(char *out, long part, long parts, const std::string &name, int64_t length,
                         int64_t lines_per_part);

// Edits (characters lost, garbled or added) a received line may be away
// from the line it must be.
constexpr int MAX_TEMPLATE_EDITS = 6;

// True when received is a damaged copy of expected (69 characters) by the
// rule above; an intact copy matches too.
bool matches_expected_line(const char *received, const char *expected);

// The stop line of part `part` of `parts` of the series named base_upper
// (the part files' base name in upper case), whose time is not known: the
// time it carries when exactly one time makes a stop line that received
// matches. The time is read from the received line (eight hexadecimal
// digits, or fewer before "]", near their place), never made up.
bool stop_time_from_damaged(const char *received, const char *base_upper, int part, int parts,
                            uint32_t *time);

// The long name of a damaged extended-filename line: the text between its
// first "/" and the next, when the extended-filename line of that name is
// matched by received. A damage inside the name changes the checks, so the
// name is taken only as sent.
bool long_name_from_damaged(const char *received, std::string *long_name);

// Whether the part file in, read from its start, is part `part` of
// `parts` of the series named base_upper whose time is `time`, known by its
// stop line where its start line cannot be used: a line before the end
// matches that stop line, and since a stop line carries no lines per part,
// the intact data lines before it hold the last number of the lines the
// part must have (by the file's length and lines per part) and none beyond
// it (a part of another number of lines per part holds fewer or more).
// Then the stream is rewound and *lines_in_part set; otherwise the stream
// is left at no particular place.
bool part_known_by_stop_line(FILE *in, const char *base_upper, int part, int parts, uint32_t time,
                             int32_t length, int32_t lines_per_part, int *lines_in_part);
