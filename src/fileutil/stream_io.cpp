#include "fileutil/stream_io.h"

#include "runtime/run_state.h"

char *read_line(char *buffer, int max, FILE *stream) {
    // A read error ends the stream like its end: a directory opened as a
    // stream would otherwise deliver empty lines forever.
    if (feof(stream) || ferror(stream)) return nullptr;
    int n = 0;
    while (n < max) {
        int c = getc(stream);
        if (c == EOF) break;
        if (c == '\r') {
            int next = getc(stream);
            if (next != '\n' && next != EOF) ungetc(next, stream);
            c = '\n';
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return buffer;
}

int write_byte(int byte, FILE *stream) {
    if (!write_has_failed() && putc(byte, stream) == EOF) report_write_failure();
    return byte & 0xFF;
}

void write_bytes(const void *data, size_t n, FILE *stream) {
    if (n && !write_has_failed() && fwrite(data, 1, n, stream) != n) report_write_failure();
}

uint32_t read_u32_le(FILE *stream) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value |= static_cast<uint32_t>(getc(stream) & 0xFF) << (8 * i);
    return value;
}

uint16_t read_u16_le(FILE *stream) {
    uint32_t b0 = static_cast<uint32_t>(getc(stream) & 0xFF);
    uint32_t b1 = static_cast<uint32_t>(getc(stream) & 0xFF);
    return static_cast<uint16_t>(b0 | b1 << 8);
}

void write_u32_le(FILE *stream, uint32_t value) {
    for (int i = 0; i < 4; i++) write_byte(static_cast<int>((value >> (8 * i)) & 0xFF), stream);
}

void write_u16_le(FILE *stream, uint16_t value) {
    write_byte(value & 0xFF, stream);
    write_byte(value >> 8, stream);
}

int32_t parse_hex(const char *text) {
    while (*text == '0') text++;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    uint32_t value = 0;
    for (int digits = 0; digits < 8; digits++, text++) {
        char c = *text;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
}
