#pragma once
// Upload decoration: the top and bottom texts written around encoded files,
// from a format file, a send command and a termination string.

#include <cstdio>
#include <string>

#include "runtime/result_codes.h"

enum FormatFileKind { FORMAT_NONE, FORMAT_DEFAULT, FORMAT_NAMED };

// The -TB setting. FORMAT_DEFAULT is "format.def" chosen without a name.
struct FormatFileChoice {
    FormatFileKind kind = FORMAT_NONE;
    std::string name;  // for FORMAT_NAMED
};

struct Decoration {
    std::string top;
    std::string bottom;
};

ResultCode read_format_file(const char *path, Decoration &decoration);

// Chooses and reads the format file for a run, then applies the send
// command and termination settings. prefix: the run's output prefix;
// input_path: the file being encoded (or the error report). Sets
// join_switched_on when a file-specific format file was found.
ResultCode prepare_decoration(const FormatFileChoice &format_file, const std::string &prefix,
                              const std::string &input_path, Decoration &decoration,
                              bool &join_switched_on);

// Writes text with its %-codes expanded; kind 'p' (parts), 'c'
// (correction files) or 'q' (recovery files, always numbered).
void write_decoration(FILE *out, const std::string &text, const std::string &name, char kind,
                      int a, int b);
