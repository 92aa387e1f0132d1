// The copies file beside a metafile, as kavro reads it (parse_lasting_copies
// and load_lasting_copies).
//
// Input: the bytes of the file, read as a copies file of one fixed
// metafile (the first seed is a valid one).
//
// Properties, besides no crash:
//  - a file the reader takes has one spelling: writing what it read gives
//    the input byte for byte;
//  - it holds at most MAX_KEPT_COPIES copies, each of 1 to 80 bytes without
//    a line end or terminator, and loading it keeps within the bounds of
//    kept copies (in all and for each line).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recovery/damaged_copies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    CopiesIdentity id;
    id.name = "DATA.BIN";
    id.length = 30000;
    id.lines_per_part = 138;
    id.timestamp = 0x5A3B4C2Du;
    std::vector<std::pair<int32_t, std::string>> read;
    if (!parse_lasting_copies(bytes, id, read)) return 0;
    if (lasting_copies_bytes(read, id) != bytes) abort();
    if (read.size() > MAX_KEPT_COPIES) abort();
    DamagedCopies copies;
    std::unordered_map<int32_t, size_t> per_line;
    for (const auto &c : read) {
        if (c.first < 0 || c.second.empty() || c.second.size() >= COPY_BYTES) abort();
        if (c.second.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) abort();
        keep_lasting_copy(copies, c.first, c.second.c_str());
    }
    if (copies.of_line.size() > MAX_KEPT_COPIES || copies.texts.size() != copies.of_line.size() * COPY_BYTES) abort();
    for (const auto &e : copies.of_line)
        if (++per_line[e.first] > MAX_COPIES_PER_LINE) abort();
    return 0;
}
