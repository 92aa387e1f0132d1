#pragma once
// What every data line the encoder writes satisfies, and the whole test of
// an intact data line with its decoding in one step (the decoder's path for
// nearly every line it reads).

#include <cstdint>

// Beyond its checks: all 69 characters in the alphabet, every group of
// four code characters worth less than 2^31 and the data field less than
// 2^23. A line that breaks this was damaged, whatever its checks say.
// Reads 69 bytes of the buffer whatever it holds.
bool data_line_shape_valid(const char *line);

// True when positions 0..68 are an intact data line: the shape above and
// both the data check and the line check passing. block then holds the 62
// bytes the line carries; otherwise its contents are unspecified. Reads 69
// bytes of the buffer (which must have at least 70) and writes 62 of block.
bool decode_intact_line(const char *line, uint8_t *block);

// The portable form of decode_intact_line.
bool portable_decode_intact(const char *line, uint8_t *block);
