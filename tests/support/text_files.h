#pragma once
// Helpers for tests that read and change the CR LF text files kavro writes.

#include <functional>
#include <set>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

bool contains(const std::string &text, const std::string &part);

// Text split at CR LF into lines without their line ends (a last line
// without CR LF is kept as it stands), and lines joined with CR LF after each.
Lines split_crlf(const std::string &text);
std::string join_crlf(const Lines &lines);

// The lines of a file split at CR LF, without their line ends; a last line
// without CR LF is kept as it stands.
Lines lines_of(const std::string &name);

// Writes the lines, each followed by CR LF.
void put_lines(const std::string &name, const Lines &lines);

// Reads a file's lines, lets change alter them, writes them back.
void edit(const std::string &name, const std::function<void(Lines &)> &change);

// Index of the first data line in the lines of a part file: after the
// start line, and after the extended-filename line in part 1.
size_t first_data_line(const Lines &lines);

// Drops the data lines numbered in drop and garbles those in garble beyond
// repair; numbers count the data lines of the part file from 0.
void damage_part(const std::string &file, const std::set<int> &drop, const std::set<int> &garble = {});

// A local calendar time as seconds (month 1..12). With even seconds it is
// held exactly by a packed file time.
long long local_time(int year, int month, int day, int hour, int minute, int second);
