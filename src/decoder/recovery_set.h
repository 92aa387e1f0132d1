#pragma once
// Reading the recovery files {dir}{base}.q01 .. .qff that lie beside a
// file's parts: their descriptor and every recovery line that passes the
// line acceptance of the parts.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/recovery_lines.h"

enum RecoverySymbolState : uint8_t {
    SYMBOL_ABSENT = 0,
    SYMBOL_INTACT = 1,    // both checks passed as received
    SYMBOL_REPAIRED = 2,  // taken after a single-character repair
};

struct RecoverySet {
    int files_seen = 0;          // recovery files found, usable or not
    bool usable = false;         // a descriptor was read; the fields below hold
    RecoveryDescriptor descriptor{};
    bool long_name_known = false;
    std::vector<uint8_t> symbols;  // recovery_count * 62 bytes
    std::vector<uint8_t> state;    // RecoverySymbolState per symbol
    int32_t received = 0;
    std::vector<std::string> paths;  // the files the lines came from
    // A file of one data line has one recovery line, and it carries the
    // data line's own 64 code characters: when it came damaged beyond
    // repair, the refused lines that may be it (at most four).
    std::vector<std::string> single_line_copies;
};

// Takes one recovery file from an open stream. The first usable file fixes
// the descriptor (set->usable); a later one must agree with it. Returns
// false after a message naming display_name when the file is passed over:
// no readable descriptor, or one of another file or set. Memory: at most
// recovery_count * 63 bytes in the set and 36 KiB besides.
bool read_recovery_file(FILE *stream, const std::string &display_name, RecoverySet *set);

// Reads every file {dir}{base}.qNN, NN = 01..ff, found in any letter case,
// into *set (which starts empty). Prints how many recovery lines were read
// when any file was found.
void load_recovery_set(const std::string &dir, const std::string &base, RecoverySet *set);

// Whether the set is usable and its original is the one the parts or a
// metafile name: 8.3 name (without regard to case), length and lines per
// part.
bool recovery_set_describes(const RecoverySet &set, const char *short_name, int32_t length,
                            int32_t lines_per_part);

// The same; when it is not, the set is emptied after a message (unless it
// was not usable) and false is returned.
bool recovery_set_matches(RecoverySet *set, const char *short_name, int32_t length,
                          int32_t lines_per_part);
