#pragma once
// Splitting file names into drive, directory, name and extension, and
// reducing received names to plain file names.

#include <string>

#include "runtime/path_parts.h"

// Splits a path. The extension starts at the last dot after the last
// separator, also when that dot begins the name (".profile" is all
// extension).
PathParts split_path(const std::string &path);

// drive + dir
std::string dir_prefix(const PathParts &parts);

// The last component of a name received from outside, with every directory
// and drive part removed by the separators of this platform (only '/' on
// POSIX, where "notes 10:30.zip" is a plain name). Returns an empty text
// when nothing usable remains, or the component is "." or "..".
std::string plain_file_name(const std::string &received);

// True for the names of the files a run keeps for itself in its directory
// (message file, file list, the join's temporary file), in any letter
// case: a name received from outside must not take them.
bool is_run_file_name(const std::string &plain);

// Appends the platform's separator to a directory text unless it is empty
// or already ends with one.
std::string with_trailing_separator(const std::string &dir);

// ASCII lower / upper case copies.
std::string to_lower(std::string text);
std::string to_upper(std::string text);
bool equals_ignore_case(const std::string &a, const std::string &b);
