#pragma once
// Stream primitives shared by every format reader and writer.

#include <cstdint>
#include <cstdio>

// Reads one line of at most max characters into buffer (which holds max+1).
// CR, LF and CR LF all arrive as one "\n". Returns buffer, or nullptr when
// the stream's end-of-file or error state was already set; the call that meets the
// end of the file returns what was read before it (possibly empty).
char *read_line(char *buffer, int max, FILE *stream);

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
