#pragma once
// Recovery files {base}.q01, {base}.q02, ...: which lines they hold and the
// two descriptor lines that name the original. Every line is a data line
// (encode_data_line) numbered as follows:
//
//   0, 1       descriptor lines A and B
//   2 .. c+1   the file's c recovery lines, c <= lines_per_file
//   510, 511   A and B again
//
// Recovery line n of file f (1..F) carries recovery symbol
// (f - 1) * lines_per_file + n - 2. docs/recovery-format.md has the bytes.

#include <cstdint>

#include "codec/line_format.h"

constexpr int RECOVERY_FIRST_LINE = 2;
constexpr int RECOVERY_COPY_LINE = 510;
constexpr int MAX_RECOVERY_LINES_PER_FILE = RECOVERY_COPY_LINE - RECOVERY_FIRST_LINE;  // 508
constexpr int MAX_RECOVERY_FILES = 255;
constexpr int MAX_FEC_PERCENT = 100;
constexpr int RECOVERY_SHORT_NAME = 12;
constexpr int RECOVERY_NAME_IN_A = 18;  // long name bytes in line A; the rest in line B

// What a recovery file says about the original and about the set.
struct RecoveryDescriptor {
    int32_t length;          // bytes of the original, 1..MAX_PARTS * 512 * 62
    uint32_t timestamp;      // packed file time, 0 = none
    uint32_t file_crc;       // crc32_update(0, original, length)
    int32_t recovery_count;  // R: recovery symbols of the whole set
    int32_t lines_per_part;  // P of the parts, 1..512
    int32_t lines_per_file;  // min(P, 508)
    int32_t file_count;      // ceil(R / lines_per_file), 1..255
    char short_name[RECOVERY_SHORT_NAME + 1];  // the 8.3 name of the start lines
    char long_name[MAX_LONG_NAME + 1];         // empty while line B is not known
};

// Data lines of a file of `length` bytes: ceil(length / 62).
int32_t data_line_count(int32_t length);

// Recovery lines a full recovery file holds: min(P, 508).
int32_t recovery_lines_per_file(int32_t lines_per_part);

// R for "-FEC percent": ceil(percent * data_lines / 100), but at most
// 255 files' worth of lines and at most data_lines. 0 for a percent outside
// 1..100 or counts out of range.
int32_t recovery_line_count(int32_t data_lines, int percent, int32_t lines_per_part);

// Recovery lines in file f (1..file_count): lines_per_file, or the rest in
// the last file. 0 for f out of range.
int32_t recovery_lines_in_file(const RecoveryDescriptor &d, int file);

// Fills d's counts (lines_per_file, file_count) from length, P and R and
// checks the whole record the way a reader does. False for any value out
// of range or inconsistent with the others.
bool finish_recovery_descriptor(RecoveryDescriptor &d);
bool recovery_descriptor_valid(const RecoveryDescriptor &d);

// The 62-byte payloads of lines A and B of file f (1..file_count).
void descriptor_payload_a(const RecoveryDescriptor &d, int file, uint8_t out[LINE_DATA_BYTES]);
void descriptor_payload_b(const RecoveryDescriptor &d, int file, uint8_t out[LINE_DATA_BYTES]);

// Reads a line A payload into *d (long name: its first 18 bytes only) and
// the file number. False, d untouched, unless the payload is an A of this
// format whose every field is in range and consistent.
bool read_descriptor_a(const uint8_t payload[LINE_DATA_BYTES], RecoveryDescriptor *d, int *file);

// With the payload of an A already read into *d, takes a line B payload:
// true, and d->long_name complete, when B has the same file number and
// descriptor check and the check verifies over both.
bool read_descriptor_b(const uint8_t a[LINE_DATA_BYTES], const uint8_t b[LINE_DATA_BYTES],
                       RecoveryDescriptor *d);

// Whether two descriptors describe the same original and the same set
// (every field but the long name).
bool same_recovery_set(const RecoveryDescriptor &x, const RecoveryDescriptor &y);
