// The index info block at the end of a metafile: reading it into IndexInfo,
// and the run scan over the missing-line bitmap that stores the block, lists
// the missing lines for the error report, or marks the parts with gaps.

#include "decoder/index_info.h"

#include <cstring>

#include "runtime/run_state.h"
#include "fileutil/platform.h"
#include "fileutil/stream_io.h"

IndexInfo *run_index_info = nullptr;

namespace {

constexpr char INDEX_MARKER[] = "KAVRO-index\n";
constexpr int MARKER_LENGTH = 12;
constexpr int NAME_LINE_MAX = 13;        // 12 characters and "\n"
constexpr int LONG_NAME_LINE_MAX = 257;  // 256 characters and "\n"
constexpr uint32_t RUNS_END = 0xFFFFFFFFu;
constexpr uint32_t BITMAP_BITS = MISSING_LINE_WORDS * 32u;  // 130560
constexpr int PART_LIMIT = 255;
constexpr int LIST_NUMBERS_PER_LINE = 18;
// Marker, two empty name lines, timestamp, lines per part, count,
// terminator and length.
constexpr long MIN_BLOCK_SIZE = MARKER_LENGTH + 1 + 1 + 4 + 2 + 4 + 4 + 4;


// Sets bits first .. end-1 (first < end <= BITMAP_BITS), whole words at once
// between the partial words at either side.
void set_bit_range(IndexInfo &info, uint32_t first, uint32_t end) {
    uint32_t g = first;
    while (g < end && (g & 31) != 0) set_line_missing(info, static_cast<int32_t>(g++));
    while (end - g >= 32) {
        info.missing_lines[g >> 5] = 0xFFFFFFFFu;
        g += 32;
    }
    while (g < end) set_line_missing(info, static_cast<int32_t>(g++));
}

int popcount(uint32_t word) {
    int n = 0;
    while (word) {
        word &= word - 1;
        n++;
    }
    return n;
}

// Index of the lowest set bit of a nonzero word.
int lowest_bit(uint32_t word) {
#if defined(__GNUC__)
    return __builtin_ctz(word);
#else
    int n = 0;
    while (!(word & 1u)) {
        word >>= 1;
        n++;
    }
    return n;
#endif
}

// The first bit at or after from whose value is wanted (the words are
// inverted to look for a clear bit), or BITMAP_BITS when there is none: a
// word at a time.
uint32_t next_bit(const IndexInfo &info, uint32_t from, bool wanted) {
    if (from >= BITMAP_BITS) return BITMAP_BITS;
    const uint32_t flip = wanted ? 0u : 0xFFFFFFFFu;
    uint32_t w = from >> 5;
    uint32_t word = (info.missing_lines[w] ^ flip) & (0xFFFFFFFFu << (from & 31));
    while (word == 0) {
        if (++w >= static_cast<uint32_t>(MISSING_LINE_WORDS)) return BITMAP_BITS;
        word = info.missing_lines[w] ^ flip;
    }
    return w * 32 + static_cast<uint32_t>(lowest_bit(word));
}

// Finds the next run of missing lines at or after from. Returns false when
// there is none.
bool next_run(const IndexInfo &info, uint32_t from, uint32_t &first, uint32_t &end) {
    first = next_bit(info, from, true);
    if (first >= BITMAP_BITS) return false;
    end = next_bit(info, first + 1, false);
    return true;
}

void clear_bitmaps(IndexInfo &info) {
    memset(info.missing_lines, 0, sizeof info.missing_lines);
    memset(info.missing_parts, 0, sizeof info.missing_parts);
}

int no_index_info(IndexInfo &info) {
    clear_bitmaps(info);
    message("\aNo index info found.\n");
    return 1;
}

bool read_failed(FILE *stream) { return feof(stream) || ferror(stream); }

// Reads a text line of at most max characters that must end in "\n" and
// stores it without the "\n". False when the line is cut short, too long or
// holds a zero byte.
bool read_name_line(FILE *stream, char *target, int max) {
    char line[LONG_NAME_LINE_MAX + 1];
    if (!read_line(line, max, stream)) return false;
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n') return false;
    line[n - 1] = '\0';
    memcpy(target, line, n);
    return true;
}

void write_text_line(FILE *stream, const char *text, size_t max) {
    write_bytes(text, strnlen(text, max), stream);
    write_byte('\n', stream);
}

bool lines_per_part_valid(const IndexInfo &info) {
    return info.lines_per_part > 0 && info.lines_per_part <= MAX_LINES_PER_PART;
}

void store_block(FILE *stream, IndexInfo &info) {
    if (info.length < 0 || !set_stream_size(stream, info.length) ||
        fseek(stream, info.length, SEEK_SET) != 0) {
        report_write_failure();
        return;
    }
    write_bytes(INDEX_MARKER, MARKER_LENGTH, stream);
    write_text_line(stream, info.name, sizeof info.name - 2);
    write_text_line(stream, info.long_name, sizeof info.long_name - 2);
    write_u32_le(stream, info.timestamp);
    write_u16_le(stream, static_cast<uint16_t>(info.lines_per_part));
    write_u32_le(stream, static_cast<uint32_t>(info.missing_count));
    // The runs go out a few hundred at a time: a file may have thousands.
    uint8_t runs[4096];
    size_t used = 0;
    auto put = [&](uint32_t value) {
        if (used + 4 > sizeof runs) {
            write_bytes(runs, used, stream);
            used = 0;
        }
        for (int i = 0; i < 4; i++) runs[used++] = static_cast<uint8_t>(value >> (8 * i));
    };
    uint32_t first, end;
    for (uint32_t g = 0; next_run(info, g, first, end); g = end) {
        put(first);
        put(end);
    }
    put(RUNS_END);
    put(static_cast<uint32_t>(info.length));
    write_bytes(runs, used, stream);
}

// "%03X" and the text after it, for the line numbers 0..511 of the list.
void put_line_number(FILE *stream, uint32_t number, const char *after) {
    static const char HEX[] = "0123456789ABCDEF";
    char text[8] = {HEX[(number >> 8) & 15], HEX[(number >> 4) & 15], HEX[number & 15]};
    const size_t n = strnlen(after, 4);
    memcpy(text + 3, after, n);
    write_bytes(text, 3 + n, stream);
}

// text and the separator after it.
void put_text(FILE *stream, const char *text, const char *after) {
    write_bytes(text, strlen(text), stream);
    write_bytes(after, strnlen(after, 4), stream);
}

// "%02X" and the separator after it, for the part numbers 1..255 of the list.
void put_part_number(FILE *stream, uint32_t part, const char *after) {
    static const char HEX[] = "0123456789ABCDEF";
    const char text[2] = {HEX[(part >> 4) & 15], HEX[part & 15]};
    write_bytes(text, 2, stream);
    write_bytes(after, strnlen(after, 4), stream);
}

// The missing-line list of the error report: per part its number, then its
// line numbers, eighteen to a line, then "FFF". Lines of parts beyond the
// last possible part are not listed.
void list_lines(FILE *stream, const IndexInfo &info) {
    const char *sep = run_settings.line_separator;
    if (lines_per_part_valid(info)) {
        uint32_t per_part = static_cast<uint32_t>(info.lines_per_part);
        uint32_t current_part = 0;
        int count = 0;
        uint32_t first, end;
        for (uint32_t g = 0; next_run(info, g, first, end); g = end) {
            for (uint32_t line = first; line < end; line++) {
                uint32_t part = line / per_part + 1;
                if (part > PART_LIMIT) break;
                if (part != current_part) {
                    if (current_part != 0) put_text(stream, "FFF", sep);
                    put_part_number(stream, part, sep);
                    current_part = part;
                    count = 0;
                }
                count++;
                put_line_number(stream, line % per_part, count % LIST_NUMBERS_PER_LINE == 0 ? sep : " ");
            }
        }
        if (current_part != 0) {
            put_text(stream, "FFF", sep);
            return;
        }
    }
    put_text(stream, "FFF", sep);
}

// Marks every part that holds a missing line. Only the first line of each
// part within a run is looked at; parts beyond 255 are left out so every
// bit stays inside missing_parts.
void mark_parts(IndexInfo &info) {
    if (!lines_per_part_valid(info)) return;
    uint32_t per_part = static_cast<uint32_t>(info.lines_per_part);
    uint32_t first, end;
    for (uint32_t g = 0; next_run(info, g, first, end); g = end) {
        for (uint32_t line = first; line < end; line = (line / per_part + 1) * per_part) {
            uint32_t part = line / per_part + 1;
            if (part > PART_LIMIT) return;
            info.missing_parts[part >> 5] |= 1u << (part & 31);
        }
    }
}

}  // namespace

int read_index_info(FILE *stream, IndexInfo &info) {
    clear_bitmaps(info);
    clearerr(stream);
    if (fseek(stream, 0, SEEK_END) != 0) return no_index_info(info);
    long file_size = ftell(stream);
    if (file_size < MIN_BLOCK_SIZE || fseek(stream, file_size - 4, SEEK_SET) != 0)
        return no_index_info(info);
    uint32_t offset = read_u32_le(stream);
    if (read_failed(stream) || offset > static_cast<uint32_t>(INT32_MAX) ||
        static_cast<long>(offset) > file_size - MIN_BLOCK_SIZE ||
        fseek(stream, static_cast<long>(offset), SEEK_SET) != 0)
        return no_index_info(info);

    char marker[MARKER_LENGTH + 1];
    if (!read_line(marker, MARKER_LENGTH, stream) || strcmp(marker, INDEX_MARKER) != 0)
        return no_index_info(info);
    if (!read_name_line(stream, info.name, NAME_LINE_MAX) ||
        !read_name_line(stream, info.long_name, LONG_NAME_LINE_MAX))
        return no_index_info(info);

    info.timestamp = read_u32_le(stream);
    info.lines_per_part = read_u16_le(stream);
    uint32_t stored_count = read_u32_le(stream);
    if (read_failed(stream) || !lines_per_part_valid(info) ||
        stored_count > static_cast<uint32_t>(INT32_MAX))
        return no_index_info(info);

    for (;;) {
        uint32_t first = read_u32_le(stream);
        if (read_failed(stream)) return no_index_info(info);
        if (first == RUNS_END) break;
        uint32_t end = read_u32_le(stream);
        if (read_failed(stream) || first > BITMAP_BITS || end > BITMAP_BITS)
            return no_index_info(info);
        if (end > first) set_bit_range(info, first, end);
    }
    // The terminator is followed by the length, the file's last four bytes.
    if (ftell(stream) != file_size - 4) return no_index_info(info);
    info.length = static_cast<int32_t>(read_u32_le(stream));
    if (read_failed(stream) || static_cast<uint32_t>(info.length) != offset)
        return no_index_info(info);

    // The bits are what the list and the corrections work from; the count
    // follows them.
    int count = 0;
    for (uint32_t word : info.missing_lines) count += popcount(word);
    info.missing_count = count;
    (void)stored_count;

    clearerr(stream);
    fseek(stream, 0, SEEK_SET);
    return 0;
}

int write_index_info(FILE *stream, IndexInfo &info, IndexPass pass) {
    switch (pass) {
    case INDEX_STORE:
        store_block(stream, info);
        break;
    case INDEX_LIST:
        list_lines(stream, info);
        break;
    case INDEX_MARK_PARTS:
        mark_parts(info);
        break;
    }
    return 0;
}
