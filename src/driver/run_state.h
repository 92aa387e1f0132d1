#pragma once
// Process-wide state of one run: the settings read from the command line,
// the message stream, and the split name of the current file. Every run
// starts with reset_run_settings(), so nothing carries over between runs.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "driver/result_codes.h"
#include "fileutil/path_split.h"

// File names and option values hold at most this many characters.
constexpr size_t MAX_NAME_TEXT = 259;
constexpr size_t IO_BUFFER_SIZE = 16384;

struct RunSettings {
    FILE *message_stream;        // where every message goes
    bool message_stream_owned;   // closed by the entry when true
    bool assume_yes;
    bool quiet;
    bool force;                  // -F
    bool write_file_list;        // -#
    int kill_obsolete;           // -K = 1, -KA = 2
    bool simulate;               // -SIM
    int sysop;                   // -SYSOP = 1; the decoder raises it to 2
    bool two_line_send;          // -SEND2
    const char *line_separator;  // "\n" or, with -P, "\r"
    std::string output_base;     // -U
    bool has_termination;        // -T
    std::string termination;
    bool has_send_command;       // -SEND
    std::string send_command;
    std::string output_dir;      // -G: drive and directory of the input file
    bool part_selection[256];    // -R; flag 0: a group was given
    size_t io_buffer_size;
};

extern RunSettings run_settings;
extern PathParts path_parts;

// Puts every setting back to its default. The message stream becomes none
// (nullptr); messages written without a stream are dropped.
void reset_run_settings();

// Writes one formatted message to the message stream and flushes it, so a
// watcher sees progress lines as they are written.
void message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void message_v(const char *format, va_list args);

// Ends the whole process with the given exit status after flushing the
// message stream. Used for the few failures that cannot return a result.
[[noreturn]] void process_stop(int status);
