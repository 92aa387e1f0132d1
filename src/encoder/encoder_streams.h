#pragma once
// A stream with its own buffer of io_buffer_size bytes, for the large
// files of the encoder: the file being encoded (raw bytes) and the text
// files it writes. Closes itself when it goes out of scope.

#include <cstdint>
#include <cstdio>
#include <vector>

struct BufferedFile {
    FILE *stream = nullptr;

    BufferedFile() = default;
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    ~BufferedFile() { close(); }

    // Opens a file for reading its bytes unchanged. A reader that only
    // reads large blocks asks for no buffer: each read then goes straight
    // to the caller's memory.
    enum Buffering { BUFFERED, BLOCK_READS };
    bool open_input(const char *name, Buffering buffering = BUFFERED);
    // Creates a text file (every "\n" written becomes CR LF).
    bool open_output(const char *name);
    // Length in bytes, from a seek to the end; the position goes back to
    // the start. -1 when the stream cannot be measured.
    int64_t length();
    // Flushes and tells whether every write so far succeeded.
    bool flush_ok();
    // Closes the stream (its buffer stays for the next one); false when a
    // write failed on the way.
    bool close();

private:
    std::vector<char> buffer_;
    void attach_buffer();
};
