#pragma once
// The per-line work of the format in interchangeable implementations: the
// portable one, and where the processor offers it a vector one (x86 with
// AVX2 and carry-less multiplication). All give the same bytes; the
// fastest one the processor supports is chosen at the first use.

#include <cstddef>
#include <cstdint>

#include "codec/line_checks.h"

struct LineKernels {
    // Complete data line (positions 0..68, terminator at 69) for a 62-byte
    // block and line number 0..511.
    void (*encode_line)(const uint8_t *block, int line_number, char *line);
    // count such lines for the consecutive blocks at data, numbered from
    // first_number, line i at out + i * stride (stride >= 70).
    void (*encode_lines)(const uint8_t *data, int first_number, int count, char *out, size_t stride);
    // The 62 bytes carried by positions 0..63 (any bytes).
    void (*decode_block)(const char *line, uint8_t *block);
    // Data check of 0..63 and line check of 66..0 (any bytes).
    CheckPair (*checks)(const char *line);
    // Data check alone.
    uint16_t (*data_check)(const char *line);
    // The test of an intact data line with its decoding (decode_intact_line).
    bool (*decode_intact)(const char *line, uint8_t *block);
};

enum CodecPath { CODEC_PORTABLE, CODEC_X86_AVX2 };

// True when this build and this processor can run the path.
bool codec_path_available(CodecPath path);

// The path in use, and a switch to another one for tests and benchmarks:
// false, with nothing changed, when the path is not available.
CodecPath codec_path();
bool set_codec_path(CodecPath path);
const char *codec_path_name(CodecPath path);

// The kernels of the path in use.
const LineKernels &line_kernels();

// The implementations: the portable ones always exist; the x86 ones are
// null in builds without them.
extern const LineKernels PORTABLE_LINE_KERNELS;
const LineKernels *x86_line_kernels();

// The portable kernels themselves.
void portable_encode_line(const uint8_t *block, int line_number, char *line);
void portable_encode_lines(const uint8_t *data, int first_number, int count, char *out, size_t stride);
void portable_decode_block(const char *line, uint8_t *block);
CheckPair portable_checks(const char *line);
uint16_t portable_data_check(const char *line);
