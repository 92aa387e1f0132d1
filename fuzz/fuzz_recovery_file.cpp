// Fuzz target: recovery files read beside genuine parts. The parts of one
// fixed original (49 lines, three parts of 20, encoded once per process)
// are written with some lines or a part lost; the input gives the
// recovery files. Whatever they say, the decoder and the correction run
// that follows must end, stay in their buffers and their directory, and a
// file they restore must be the original byte for byte.
//
// Input: byte 0 chooses the losses (bit 0: part 2 lost, bit 1: lines 3 to
// 7 of part 1 lost, bit 2: part 1 lost, bit 3: -K); the rest is cut at the
// byte 0x1E into orig.q01, orig.q02 and orig.q03. With bit 4 the rest is
// instead read as records of 64 bytes, a line number (2 bytes, little-endian,
// taken modulo 512) and 62 bytes of payload, written as checked data lines
// into orig.q01, so that crafted descriptors and recovery lines reach the
// reader past the line checks. With bit 5 (and bit 4 clear) orig.q01 is
// instead the genuine recovery file of the original ("-FEC 20": two
// descriptor copies around 10 recovery lines) with edits of 4 bytes each:
// the line (modulo the lines), the position (modulo the line's length plus
// one), the kind (modulo 3: lose, garble, add) and the byte, so that
// damaged copies of genuine descriptor lines are put together.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/line_format.h"
#include "decoder/decode_parts.h"
#include "encoder/encode_file.h"
#include "recovery/apply_corrections.h"
#include "runtime/run_state.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

constexpr char FILE_SEPARATOR = '\x1E';
constexpr int ORIGINAL_LENGTH = 3000;
constexpr int32_t BLOCK_CODE = 20 * 62;  // 20 lines a part
const char *const PART_NAMES[] = {"orig.p01", "orig.p02", "orig.p03"};

constexpr int FEC_PERCENT = 20;
constexpr size_t MAX_EDITS = 32;

std::string original;
std::vector<std::string> parts;
std::string genuine_recovery;

void make_parts() {
    uint32_t x = 12345;
    for (int i = 0; i < ORIGINAL_LENGTH; ++i) {
        x = x * 1103515245u + 12345u;
        original.push_back(static_cast<char>(x >> 24));
    }
    begin_fuzz_run();
    write_fuzz_file("Orig.bin", original);
    // The parts are as without "-FEC"; the recovery file serves bit 5.
    run_settings.fec_percent = FEC_PERCENT;
    if (encode_file("Orig.bin", BLOCK_CODE, nullptr, false, FormatFileChoice{}, true) != RESULT_OK ||
        !read_fuzz_file("orig.q01", genuine_recovery))
        abort();
    for (const char *name : PART_NAMES) {
        std::string text;
        if (!read_fuzz_file(name, text)) abort();
        parts.push_back(text);
    }
    clear_fuzz_work();
}

// The genuine recovery file with the edits of data[from..size).
std::string damaged_recovery_file(const uint8_t *data, size_t from, size_t size) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < genuine_recovery.size();) {
        size_t end = genuine_recovery.find('\n', start);
        end = end == std::string::npos ? genuine_recovery.size() : end + 1;
        lines.push_back(genuine_recovery.substr(start, end - start));
        start = end;
    }
    for (size_t at = from, edits = 0; at + 4 <= size && edits < MAX_EDITS; at += 4, edits++) {
        std::string &line = lines[data[at] % lines.size()];
        const size_t position = data[at + 1] % (line.size() + 1);
        const char byte = static_cast<char>(data[at + 3]);
        switch (data[at + 2] % 3) {
        case 0:
            if (position < line.size()) line.erase(position, 1);
            break;
        case 1:
            if (position < line.size()) line[position] = byte;
            break;
        default:
            line.insert(position, 1, byte);
        }
    }
    std::string file;
    for (const std::string &line : lines) file += line;
    return file;
}

// Drops lines first..last (counted from 0 over the whole part file).
std::string without_lines(const std::string &text, int first, int last) {
    std::string out;
    int line = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (line < first || line > last) out.append(text, start, end - start);
        start = end;
        line++;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    enter_fuzz_directory("recovery");
    if (parts.empty()) make_parts();
    clear_fuzz_work();
    const uint8_t flags = data[0];

    for (int p = 0; p < 3; ++p) {
        if ((p == 1 && (flags & 1)) || (p == 0 && (flags & 4))) continue;
        // Part 1: start line, extended-filename line, then the data lines.
        write_fuzz_file(PART_NAMES[p], p == 0 && (flags & 2) ? without_lines(parts[0], 5, 9) : parts[p]);
    }
    if (flags & 16) {
        std::string file;
        char line[LINE_BUFFER_SIZE];
        for (size_t at = 1; at + 64 <= size; at += 64) {
            encode_data_line(data + at + 2, (data[at] | data[at + 1] << 8) & 511, line);
            file.append(line, LINE_LENGTH);
            file += "\r\n";
        }
        write_fuzz_file("orig.q01", file);
    } else if (flags & 32) {
        write_fuzz_file("orig.q01", damaged_recovery_file(data, 1, size));
    }
    size_t start = flags & 48 ? size + 1 : 1;
    for (int f = 1; f <= 3 && start <= size; ++f) {
        const void *mark = memchr(data + start, FILE_SEPARATOR, size - start);
        const size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t *>(mark) - data) : size;
        char name[16];
        snprintf(name, sizeof name, "orig.q%02x", f);
        write_fuzz_file(name, std::string(reinterpret_cast<const char *>(data + start), end - start));
        start = end + 1;
    }

    begin_fuzz_run();
    run_settings.kill_obsolete = (flags >> 3) & 1;
    watch_files(fuzz_directory.work, true);
    const ResultCode decoded = decode_parts("orig");
    if (decoded == RESULT_INCOMPLETE) apply_corrections("orig.kmf", INPUT_PARTS, PASS_ALONE);
    unwatch_files();

    std::string restored;
    if (read_fuzz_file("Orig.bin", restored) && restored != original) abort();
    check_fuzz_confinement();
    clear_fuzz_work();
    return 0;
}
