#pragma once
// Helpers for tests that read and change the CR LF text files kavro writes.

#include <functional>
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

// A local calendar time as seconds (month 1..12). With even seconds it is
// held exactly by a packed file time.
long long local_time(int year, int month, int day, int hour, int minute, int second);
