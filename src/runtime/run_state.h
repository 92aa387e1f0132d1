#pragma once
// Process-wide state of one run: the settings read from the command line,
// where messages go, whether a write has failed, and the split name of the
// current file. Every run starts with reset_run_settings(), so nothing
// carries over between runs.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/message_sink.h"
#include "runtime/path_parts.h"
#include "runtime/result_codes.h"

// File names and option values hold at most this many characters.
constexpr size_t MAX_NAME_TEXT = 259;
constexpr size_t IO_BUFFER_SIZE = 16384;

// A file the run opened for reading: its name and, once it was looked
// up, which file it is (volume and index, as the platform gives them).
struct RunInput {
    std::string name;
    bool identified = false;
    uint64_t volume = 0;
    uint64_t index = 0;
};

struct RunSettings {
    MessageSink messages;        // where every message goes
    bool write_failed;           // an output write has failed in this run
    bool assume_yes;
    bool quiet;
    bool force;                  // -F
    bool write_file_list;        // -#
    int kill_obsolete;           // -K = 1, -KA = 2
    bool simulate;               // -SIM
    int sysop;                   // -SYSOP = 1; the decoder raises it to 2
    int fec_percent;             // -FEC n: recovery lines, percent of the data lines; 0 none, -1 a bad n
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
    std::vector<RunInput> inputs;  // every file the run has opened for reading
};

extern RunSettings run_settings;
extern PathParts path_parts;

// Puts every setting back to its default. Messages go nowhere until the
// driver sets a sink.
void reset_run_settings();

// Sends messages to a stream (see stream_sink); null drops them.
void set_message_stream(FILE *stream);

#if defined(__GNUC__)
#define KAVRO_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KAVRO_PRINTF_FORMAT(f, a)
#endif

// Formats one message and hands it to the sink as one text.
void message(const char *format, ...) KAVRO_PRINTF_FORMAT(1, 2);
void message_v(const char *format, va_list args);

// A write to an output file failed. The first call of a run prints
// "\a\nWrite error! Can't continue.\n"; from then on write_failed is set,
// the stream primitives write nothing more, and every mode ends at its next
// check with RESULT_FAILED after cleaning up as on any other failure.
void report_write_failure();
inline bool write_has_failed() { return run_settings.write_failed; }
