#pragma once
// Test-side reading of the files the encoder writes: splitting into lines
// with a strict line-end check, and checking and decoding single lines
// with the codec's check functions.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/line_checks.h"
#include "codec/line_format.h"

// Splits bytes into lines that each end with separator (CR LF, or a lone CR
// with -P). Sets clean to false when any other CR or LF appears or the
// bytes do not end with the separator.
inline std::vector<std::string> split_lines(const std::string &bytes, bool &clean,
                                            const std::string &separator = "\r\n") {
    std::vector<std::string> lines;
    clean = true;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find(separator, start);
        if (end == std::string::npos) {
            clean = false;
            lines.push_back(bytes.substr(start));
            break;
        }
        std::string line = bytes.substr(start, end - start);
        if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos) clean = false;
        lines.push_back(line);
        start = end + separator.size();
    }
    return lines;
}

inline std::vector<std::string> read_lines(const std::string &name,
                                           const std::string &separator = "\r\n") {
    bool clean = false;
    std::vector<std::string> lines;
    std::string bytes;
    FILE *f = fopen(name.c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        fclose(f);
    }
    lines = split_lines(bytes, clean, separator);
    EXPECT_TRUE(clean) << name << ": a line does not end with the expected separator";
    return lines;
}

// Header-type line (start, extended-name, stop): 69 characters, marker at
// 62, header check and line check pass.
inline void expect_valid_header_line(const std::string &text) {
    ASSERT_EQ(text.size(), static_cast<size_t>(LINE_LENGTH)) << text;
    char line[LINE_BUFFER_SIZE];
    memcpy(line, text.data(), LINE_LENGTH);
    line[LINE_LENGTH] = '\0';
    EXPECT_EQ(find_header_marker(line), 62) << text;
    EXPECT_EQ(header_check(line, false), 1) << text;
    EXPECT_EQ(read_line_check(line), compute_line_check(line)) << text;
}

// Checks a data line and returns the 62 bytes it carries; line_number gets
// the number from its data field.
inline std::string decode_checked_data_line(const std::string &text, int &line_number) {
    line_number = -1;
    EXPECT_EQ(text.size(), static_cast<size_t>(LINE_LENGTH)) << "data line length";
    if (text.size() != static_cast<size_t>(LINE_LENGTH)) return std::string();
    char line[LINE_BUFFER_SIZE];
    memcpy(line, text.data(), LINE_LENGTH);
    line[LINE_LENGTH] = '\0';
    int data_check = 0;
    read_data_field(line, data_check, line_number);
    EXPECT_EQ(data_check, compute_data_check(line)) << "data check";
    EXPECT_EQ(read_line_check(line), compute_line_check(line)) << "line check";
    uint8_t block[LINE_DATA_BYTES];
    decode_data_block(line, block);
    return std::string(reinterpret_cast<char *>(block), LINE_DATA_BYTES);
}

// The fixed text of a start line up to and including its flag character.
inline std::string start_line_text(int part, int parts, const char *short_name, long length,
                                   int lines_in_part, int lines_per_part) {
    char text[128];
    snprintf(text, sizeof text, " go_KV. %03d of %03d %-12s %07ld %04X %03X (KAVRO v2.2) \xB0\xB1\xB2*",
             part, parts, short_name, length, 64 * lines_in_part, lines_per_part);
    return text;
}
