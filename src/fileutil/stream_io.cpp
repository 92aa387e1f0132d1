#include "fileutil/stream_io.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Index of the first CR or LF among the n bytes at p, or n; at least
// available bytes may be read at p.
size_t find_line_end(const char *p, size_t n, size_t available) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last chunk masked to the first n; first
    // 64 at a time with one test, as most lines are longer.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    auto ends = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        return _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    };
    for (; i + 64 <= n && i + 64 <= available; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(ends(i), ends(i + 16)), _mm_or_si128(ends(i + 32), ends(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i < n && i + 16 <= available; i += 16) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends(i)));
        if (n - i < 16) mask &= (1u << (n - i)) - 1;
        if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i >= n) return n;
#else
    // Eight bytes at a time: a byte equal to the one sought leaves a zero
    // in the XOR.
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGHS = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        const uint64_t lf = w ^ (ONES * '\n');
        const uint64_t cr = w ^ (ONES * '\r');
        if ((((lf - ONES) & ~lf) | ((cr - ONES) & ~cr)) & HIGHS) break;
    }
    (void)available;
#endif
    for (; i < n; i++)
        if (p[i] == '\n' || p[i] == '\r') return i;
    return n;
}

}  // namespace

void LineReader::attach(FILE *stream) {
    stream_ = stream;
    if (!block_) block_.reset(new char[BLOCK_SIZE]);
    pos_ = end_ = 0;
    drained_ = stream == nullptr;
    eof_ = stream == nullptr || feof(stream);
}

// Makes at least wanted bytes (at most BLOCK_SIZE) ready; false when the
// stream ends first.
bool LineReader::fill(size_t wanted) {
    if (end_ - pos_ >= wanted) return true;
    if (drained_) return false;
    memmove(block_.get(), block_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < wanted) {
        const size_t asked = BLOCK_SIZE - end_;
        const size_t got = fread(block_.get() + end_, 1, asked, stream_);
        end_ += got;
        // fread gives less than asked only at the end of the stream or on
        // an error: asking again would only cost another read.
        if (got < asked) drained_ = true;
        if (got == 0 || (drained_ && end_ < wanted)) return false;
    }
    return true;
}

int LineReader::next_char() {
    if (pos_ == end_ && !fill(1)) {
        eof_ = true;
        return EOF;
    }
    return static_cast<unsigned char>(block_[pos_++]);
}

bool LineReader::view_line(int max, View *view) {
    if (eof_) return false;
    const size_t limit = max > 0 ? static_cast<size_t>(max) : 0;
    // With max+1 bytes at hand the line and a CR's partner are both in the
    // block, and the end of the stream cannot be met.
    if (limit == 0 || limit >= BLOCK_SIZE || !fill(limit + 1)) return false;
    const char *p = block_.get() + pos_;
    const size_t n = find_line_end(p, limit, end_ - pos_);
    pos_ += n;
    if (n < limit && block_[pos_++] == '\r' && block_[pos_] == '\n') pos_++;
    view->text = p;
    view->length = n;
    return true;
}

namespace {

// A viewed line into buffer as read_line gives it; its length.
size_t copy_view(const LineReader::View &view, int max, char *buffer) {
    size_t n = view.length;
    memcpy(buffer, view.text, n);
    if (n < static_cast<size_t>(max)) buffer[n++] = '\n';
    buffer[n] = '\0';
    return n;
}

}  // namespace

char *LineReader::store_view(const View &view, int max, char *buffer, size_t size) {
    const size_t kept = copy_view(view, max, buffer) + 1;
    if (size > kept) memset(buffer + kept, 0, size - kept);
    return buffer;
}

long LineReader::read_piece(char *buffer, int max) {
    if (eof_) return -1;
    View view;
    if (view_line(max, &view)) return static_cast<long>(copy_view(view, max, buffer));
    const size_t limit = max > 0 ? static_cast<size_t>(max) : 0;
    // Near the end of the stream: character by character, as read_line.
    size_t n = 0;
    while (n < limit) {
        int c = next_char();
        if (c == EOF) break;
        if (c == '\r') {
            if (pos_ < end_ || fill(1)) {
                if (block_[pos_] == '\n') pos_++;
            } else {
                eof_ = true;
            }
            c = '\n';
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return static_cast<long>(n);
}

char *LineReader::read_line(char *buffer, int max) {
    return read_piece(buffer, max) < 0 ? nullptr : buffer;
}

char *LineReader::read_line_cleared(char *buffer, int max, size_t size) {
    const long n = read_piece(buffer, max);
    const size_t kept = n < 0 ? 0 : static_cast<size_t>(n) + 1;
    if (size > kept) memset(buffer + kept, 0, size - kept);
    return n < 0 ? nullptr : buffer;
}

bool StreamBuffer::attach(FILE *stream, size_t size) {
    if (size == 0) return true;
    if (size_ != size) {
        bytes_.reset(new char[size]);
        size_ = size;
    }
    return setvbuf(stream, bytes_.get(), _IOFBF, size) == 0;
}

int write_byte(int byte, FILE *stream) {
    if (!write_has_failed() && fputc(byte, stream) == EOF) report_write_failure();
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
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write_bytes(bytes, sizeof bytes, stream);
}

void write_u16_le(FILE *stream, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    write_bytes(bytes, sizeof bytes, stream);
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
