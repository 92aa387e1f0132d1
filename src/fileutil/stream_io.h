#pragma once
// Stream primitives shared by every format reader and writer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Reads one line of at most max characters into buffer (which holds max+1).
// CR, LF and CR LF all arrive as one "\n". Returns buffer, or nullptr when
// the stream's end-of-file or error state was already set; the call that meets the
// end of the file returns what was read before it (possibly empty).
char *read_line(char *buffer, int max, FILE *stream);

// Reads lines with exactly the rules of read_line, out of blocks of the
// stream, so that a line costs one search and one copy. It reads ahead:
// once attached, the stream is read only through the reader. A read error
// ends the stream as its end does.
class LineReader {
public:
    static constexpr size_t BLOCK_SIZE = 65536;

    LineReader() = default;
    explicit LineReader(FILE *stream) { attach(stream); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Starts reading stream where it stands, forgetting what was read from
    // the stream before. A stream whose end-of-file state is set gives no
    // line, as with read_line.
    void attach(FILE *stream);

    // read_line(buffer, max, stream) for the attached stream.
    char *read_line(char *buffer, int max);

    // The same, with the rest of the buffer (size bytes, at least max+1)
    // zero after the line, as if it had been cleared before the call; all
    // zero when no line is returned.
    char *read_line_cleared(char *buffer, int max, size_t size);

    // The next line in place, for readers that can use most lines where
    // they lie: when the block holds the line and max+1 bytes from its
    // start, the line (at most max characters, its line end not counted)
    // is taken as read_line would take it and view points at it, valid
    // until the next read. False, with nothing taken, near the end of the
    // stream: read_line then.
    struct View {
        const char *text;
        size_t length;  // characters before the line end (or max)
    };
    bool view_line(int max, View *view);

    // A viewed line as read_line_cleared(buffer, max, size) would have
    // delivered it.
    static char *store_view(const View &view, int max, char *buffer, size_t size);

    // True once a read has met the end (the state feof would report).
    bool at_eof() const { return eof_; }

private:
    // Reads a line into buffer; returns the length before the terminator,
    // or -1 when the end had already been met.
    long read_piece(char *buffer, int max);
    bool fill(size_t wanted);
    int next_char();

    FILE *stream_ = nullptr;
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool drained_ = false;  // the stream has given all it has
    bool eof_ = false;
};

// Storage for a stream's buffer: setvbuf with a null buffer may ignore the
// size asked for, so the stream gets this one. Call attach before the first
// read or write; the object must outlive the stream (close the stream
// first). One object serves one open stream at a time.
class StreamBuffer {
public:
    // A full buffer of size bytes; size 0 leaves the stream as it is.
    // False when the stream refuses the buffer.
    bool attach(FILE *stream, size_t size);

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};

// Writes one byte. A failed write is reported once (report_write_failure)
// and ends the run at the mode's next check; after it nothing more is
// written.
int write_byte(int byte, FILE *stream);

// Writes n bytes with the same failure rule as write_byte.
void write_bytes(const void *data, size_t n, FILE *stream);

uint32_t read_u32_le(FILE *stream);
uint16_t read_u16_le(FILE *stream);
void write_u32_le(FILE *stream, uint32_t value);
void write_u16_le(FILE *stream, uint16_t value);

// Skips leading '0' characters, then reads hexadecimal digits as "%x"
// (leading white space allowed). 0 when no digit is found. Stops after
// eight significant digits.
int32_t parse_hex(const char *text);
