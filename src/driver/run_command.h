#pragma once
// One run of a command: settings, message stream, options, banner, help or
// memory and tables, name completion and the one mode.

#include <cstdio>
#include <string>

#include "driver/result_codes.h"

// Runs the command given as argc words (no program name in front).
// message_stream null: messages go to the message file kavro.out in the
// root directory, or, when that cannot be created, in the current
// directory, or else to stderr; the file is owned by the run
// (run_settings.message_stream_owned) and closed by close_message_stream().
// A caller-given stream is used as is and never closed by the run. With
// -Q messages go to kavro.out in the current directory instead.
// Returns the mode's result unchanged; 0 after the help text; 21 when the
// run's memory cannot be obtained.
ResultCode run_command(int argc, char **argv, FILE *message_stream);

// Closes the message stream when the run owns it, and forgets it.
void close_message_stream();

// The first file in the argument's directory that matches its name as a
// pattern ('*', '?', any case), prefixed with the argument's drive and
// directory; the argument itself when nothing matches.
std::string complete_file_name(const std::string &argument);
