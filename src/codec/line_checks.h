#pragma once
// The three per-line checks: data check with line number (positions 64..66),
// line check (positions 67..68) and header check (after the 0xB0 0xB1 marker).
// Line buffers hold at least 70 bytes.

#include <cstdint>

// 14-bit data check: CRC of positions 0..63, ascending.
uint16_t compute_data_check(const char *line);

// Both checks of a line in one pass over it: the data check of positions
// 0..63 (14 bits) and the line check of positions 66 down to 0 (15 bits),
// equal to compute_data_check and compute_line_check. Any bytes are allowed.
struct CheckPair {
    uint16_t data;
    uint16_t line;
};
CheckPair compute_checks(const char *line);

// Writes the data field for the given line number and data check.
void write_data_field(char *line, int line_number, uint16_t data_check);

// Reads the data check and line number carried by positions 64..66.
void read_data_field(const char *line, int &data_check, int &line_number);

// 15-bit line check: CRC of positions 66 down to 0.
uint16_t compute_line_check(const char *line);

// Stores the line check at 67..68 and a terminator at 69.
void set_line_check(char *line);

// Fills a data line whose code characters 0..63 are in place: the data
// field for the line number (64..66), the line check (67..68) and the
// terminator at 69. The same as write_data_field with compute_data_check,
// then set_line_check, in one pass.
void finish_data_line(char *line, int line_number);

// Value carried by positions 67..68 (a foreign character counts as 255).
int read_line_check(const char *line);

// Position of the first 0xB0 0xB1 marker of the text (which must go on at
// least to the check character at m+4), or -1 when there is none.
int find_header_marker(const char *line);

// With write set: stores the header check at m+4 and returns it (0..215).
// With write clear: returns 1 when the character at m+4 matches, else 0.
// Returns 0 without touching the line when it holds no marker.
int header_check(char *line, bool write);
