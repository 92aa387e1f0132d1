#pragma once
// The encoded part-file format: line layout constants, the 62-byte to
// 64-character block conversion and the start, extended-filename and stop
// lines. Every line is LINE_LENGTH characters; buffers hold at least 70.

#include <cstddef>
#include <cstdint>

constexpr int LINE_DATA_BYTES = 62;
constexpr int LINE_CODE_CHARS = 64;
constexpr int LINE_LENGTH = 69;
constexpr int LINE_BUFFER_SIZE = 70;
constexpr int MAX_LINES_PER_PART = 512;
constexpr int MAX_PARTS = 255;
constexpr int MAX_LONG_NAME = 60;
constexpr int32_t MAX_GLOBAL_LINES = MAX_PARTS * MAX_LINES_PER_PART;  // 130560
constexpr int HEADER_MARKER_POSITION = 62;

// Fills line[0..68] with the data line for a 62-byte block and line number
// (0..511), terminator at 69.
void encode_data_line(const uint8_t block[LINE_DATA_BYTES], int line_number, char *line);

// encode_data_line for count consecutive blocks at data (count * 62 bytes),
// numbered from first_number; line i goes to out + i * stride, stride at
// least 70. Faster than one call per line: lines overlap in the processor.
void encode_data_lines(const uint8_t *data, int first_number, int count, char *out, size_t stride);

// Reverse conversion: 64 code characters to the 62 bytes they carry.
void decode_data_block(const char *line, uint8_t block[LINE_DATA_BYTES]);

// Complete start line (header and line checks set) for part p of n.
// short_name is the 8.3 name in upper case (at most 12 characters).
void format_start_line(char *line, int part, int parts, const char *short_name,
                       int32_t length, int lines_in_part, int lines_per_part);

// Complete extended-filename line for a long name of at most 60 characters.
void format_extended_name_line(char *line, const char *long_name);

// Complete stop line. base_upper: part base name in upper case (<= 8 chars).
void format_stop_line(char *line, const char *base_upper, int part, int parts,
                      uint32_t timestamp);
