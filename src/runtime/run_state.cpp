/*
 * Holds the one settings object and the one split file name of the process, and turns formatted
 * messages into single texts for the sink in those settings. reset_run_settings has to run first:
 * it also removes the sink, so a stream set before it is lost and messages are dropped.
 */
#include "runtime/run_state.h"

#include <vector>

RunSettings run_settings;
PathParts path_parts;

void reset_run_settings() {
    RunSettings &s = run_settings;
    s.messages = stream_sink(nullptr);
    s.write_failed = false;
    s.assume_yes = false;
    s.quiet = false;
    s.force = false;
    s.write_file_list = false;
    s.kill_obsolete = 0;
    s.simulate = false;
    s.sysop = 0;
    s.fec_percent = 0;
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
    s.inputs.clear();
    path_parts = PathParts();
}

void set_message_stream(FILE *stream) { run_settings.messages = stream_sink(stream); }

void message_v(const char *format, va_list args) {
    const MessageSink &sink = run_settings.messages;
    if (!sink.write) return;
    char text[1024];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for a long text needs its own copy.
    va_copy(again, args);
    const int n = vsnprintf(text, sizeof text, format, args);
    // n leaves out the closing zero: 1023 characters still fit, 1024 take the long path.
    if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
        sink.write(sink.context, text);
    } else if (n >= 0) {
        // Long names can make a message longer than the buffer.
        std::vector<char> long_text(static_cast<size_t>(n) + 1);
        vsnprintf(long_text.data(), long_text.size(), format, again);
        sink.write(sink.context, long_text.data());
    }
    va_end(again);
}

void message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    message_v(format, args);
    va_end(args);
}

void report_write_failure() {
    // Later calls end here, so the message appears once until the next reset.
    if (run_settings.write_failed) return;
    run_settings.write_failed = true;
    message("\a\nWrite error! Can't continue.\n");
}
