/*
 * Holds the settings and the split file name that a run shares, and writes its messages to the
 * stream set there.
 */
#include "driver/run_state.h"

#include <cstdlib>

RunSettings run_settings;
PathParts path_parts;

// Assigns every field by hand, so a field added to RunSettings needs its own line here or it
// carries over into the next run.
void reset_run_settings() {
    RunSettings &s = run_settings;
    // Forgets the stream without closing it; its owner must have closed it by then.
    s.message_stream = nullptr;
    s.message_stream_owned = false;
    s.assume_yes = false;
    s.quiet = false;
    s.force = false;
    s.write_file_list = false;
    s.kill_obsolete = 0;
    s.simulate = false;
    s.sysop = 0;
    s.two_line_send = false;
    s.line_separator = "\n";
    s.output_base.clear();
    s.has_termination = false;
    s.termination.clear();
    s.has_send_command = false;
    s.send_command.clear();
    s.output_dir.clear();
    // The selection text "1-": every part from 1 to 255, and flag 0 for the group.
    for (bool &flag : s.part_selection) flag = true;
    s.io_buffer_size = IO_BUFFER_SIZE;
    path_parts = PathParts();
}

void message_v(const char *format, va_list args) {
    FILE *out = run_settings.message_stream;
    if (!out) return;
    vfprintf(out, format, args);
    fflush(out);
}

void message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    message_v(format, args);
    va_end(args);
}

void process_stop(int status) {
    if (run_settings.message_stream) fflush(run_settings.message_stream);
    // exit() does not unwind the stack, so local objects of the callers are not destroyed.
    exit(status);
}
