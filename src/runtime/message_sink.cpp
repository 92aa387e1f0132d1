/*
 * Wraps a stdio stream as a message sink. sink_stream knows such a sink by its write pointer, so a
 * host's context is not cast to FILE.
 */
#include "runtime/message_sink.h"

namespace {
void write_to_stream(void *context, const char *text) {
    FILE *stream = static_cast<FILE *>(context);
    fputs(text, stream);
    fflush(stream);
}
}  // namespace

MessageSink stream_sink(FILE *stream) {
    MessageSink sink;
    sink.write = stream ? write_to_stream : nullptr;
    sink.context = stream;
    return sink;
}

FILE *sink_stream(const MessageSink &sink) {
    return sink.write == write_to_stream ? static_cast<FILE *>(sink.context) : nullptr;
}
