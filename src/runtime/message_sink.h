#pragma once
// Where the messages of a run go: one small interface with two kinds of
// destination, a text stream (the message file of Do_kavro, standard
// output of the tool) or a host's callback (kavro_run).

#include <cstdio>

struct MessageSink {
    // Receives each message as one zero-terminated text, as it is written.
    // Null: messages are dropped.
    void (*write)(void *context, const char *text);
    void *context;
};

// A sink that writes to the stream and flushes it after every message, so a
// watcher sees progress lines as they come. A null stream drops messages.
MessageSink stream_sink(FILE *stream);

// The stream behind a sink made by stream_sink, or null for any other sink.
FILE *sink_stream(const MessageSink &sink);
