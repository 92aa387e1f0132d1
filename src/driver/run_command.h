#pragma once
// One run of a command: settings, message stream, options, banner, help or
// memory and tables, name completion and the one mode.

#include <string>

#include "runtime/message_sink.h"
#include "runtime/result_codes.h"

// Runs the command given as argc words (no program name in front); the
// words are not changed. sink null: messages go to the message file
// kavro.out in the root directory, or, when that cannot be created, in the
// current directory, or else to stderr; the run owns that file and
// close_message_stream() closes it. A caller's sink is used as is and never
// closed by the run. With -Q messages go to kavro.out in the current
// directory instead, unless the caller's sink is a callback.
// Returns the mode's result unchanged; 0 after the help text; 21 when the
// run's memory cannot be obtained.
ResultCode run_command(int argc, const char *const *argv, const MessageSink *sink);

// Closes the message file when the run opened one, and forgets the sink.
void close_message_stream();

// The first file in the argument's directory that matches its name as a
// pattern ('*', '?', any case), prefixed with the argument's drive and
// directory; the argument itself when nothing matches.
std::string complete_file_name(const std::string &argument);
