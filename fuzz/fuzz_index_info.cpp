// The index info block of a metafile, as kavro reads it: recreating the
// error report from it ("kavro f.kmf") and correcting the metafile (scan
// mode, a correction file, a named part file).
//
// Input: the bytes of the metafile f.kmf, optionally followed by the mark
// "\x1E~~\x1E" and a second file (at most 16 KB). Each input makes these
// runs, each from a fresh private directory holding only the files named:
//   A  f.kmf                recreate_error_report("f.kmf")
//   B  f.kmf [f.p01]        scan mode, -KA: apply_corrections("f.kmf", parts)
//   C  f.kmf f.cor          -K, and -F for a second file of odd length:
//                           apply_corrections("f.cor", corrections)
//   D  f.kmf f.p01          apply_corrections("f.p01", parts)
// (C and D only with a second file.)
//
// Properties, besides no crash and every run ending:
//  - every file call stays inside the private directory (fuzz_files.h) and
//    nothing appears beside it or as a directory in it;
//  - a block the reader refuses (read_index_info) gives 7 and changes and
//    creates nothing;
//  - recreating the report never changes the metafile; a report it writes
//    is the only new file, passes its CRC stamp and carries the length the
//    block claims (its last four bytes);
//  - a correction that ends with 0 names its completed file, a plain file
//    of the directory whose size is the claimed length (also in the
//    message), and the metafile is gone unless it is that file;
//  - any other end leaves the metafile usable: its block reads back with
//    the claimed length.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/error_report.h"
#include "decoder/index_info.h"
#include "fileutil/crc_stamp.h"
#include "recovery/apply_corrections.h"
#include "runtime/run_state.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

const char SECOND_FILE_MARK[] = "\x1E~~\x1E";
constexpr size_t SECOND_FILE_MAX = 16384;
const char METAFILE[] = "f.kmf";

std::string messages;

void collect(void *, const char *text) { messages += text; }

// The block's own claim: the last four bytes, little-endian.
int64_t claimed_length(const std::string &meta) {
    if (meta.size() < 4) return -1;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(meta.data() + meta.size() - 4);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether the reader takes the block of these bytes, and what it says.
bool block_readable(std::string bytes, IndexInfo &info) {
    if (bytes.empty()) return false;
    FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!f) abort();
    const bool ok = read_index_info(f, info) == 0;
    fclose(f);
    return ok;
}

bool metafile_usable(int64_t length) {
    std::string bytes;
    if (!read_fuzz_file(METAFILE, bytes)) return false;
    IndexInfo *info = new IndexInfo();
    const bool ok = block_readable(bytes, *info) && info->length == length;
    delete info;
    return ok;
}

std::vector<std::string> new_files(const std::vector<std::string> &written) {
    std::vector<std::string> made;
    for (const std::string &name : fuzz_entries(fuzz_directory.work))
        if (std::find(written.begin(), written.end(), name) == written.end()) made.push_back(name);
    return made;
}

// The text of the first message that begins with prefix, or empty.
std::string message_after(const std::string &prefix) {
    const size_t at = messages.find(prefix);
    return at == std::string::npos ? std::string() : messages.substr(at + prefix.size());
}

struct Files {
    std::vector<std::pair<std::string, std::string>> list;
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto &f : list) n.push_back(f.first);
        return n;
    }
};

// Sets up the directory and the run, runs it under the watch.
template <class Run>
ResultCode run_in_fresh_directory(const Files &files, Run run) {
    clear_fuzz_work();
    for (const auto &f : files.list) write_fuzz_file(f.first.c_str(), f.second);
    begin_fuzz_run();
    messages.clear();
    run_settings.messages = MessageSink{collect, nullptr};
    watch_files(fuzz_directory.work, true);
    const ResultCode result = run();
    unwatch_files();
    check_fuzz_confinement();
    return result;
}

void check_unreadable_block(ResultCode result, const Files &files, const std::string &meta) {
    std::string after;
    if (result != RESULT_CORRUPT || !read_fuzz_file(METAFILE, after) || after != meta) abort();
    if (!new_files(files.names()).empty()) abort();
}

void check_recreated(ResultCode result, const Files &files, const std::string &meta,
                     int64_t length) {
    std::string after;
    if (!read_fuzz_file(METAFILE, after) || after != meta) abort();
    const std::vector<std::string> made = new_files(files.names());
    if (result != RESULT_OK) {
        // A report cut short by a failure may stay; nothing else.
        for (const std::string &name : made)
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".err") != 0) abort();
        return;
    }
    if (made.size() != 1) abort();
    if (crc_stamp(made[0].c_str(), "KA", "00\n", STAMP_TEST) != RESULT_OK) abort();
    std::string report;
    if (!read_fuzz_file(made[0], report)) abort();
    const size_t header = report.find("KAVRO error report: ");
    if (header == std::string::npos) abort();
    const size_t end = report.find("\r\n", header);
    const std::string line = report.substr(header, end - header);
    const std::string tail = line.substr(line.rfind(' ') + 1);
    if (tail != std::to_string(length)) abort();
}

void check_corrected(ResultCode result, int64_t length) {
    if (result != RESULT_OK) {
        if (!metafile_usable(length)) abort();
        return;
    }
    // "\nCorrection successful! '<name>', <n> bytes.\n"
    const std::string text = message_after("Correction successful! '");
    const size_t quote = text.rfind("', ");
    if (quote == std::string::npos) abort();
    const std::string name = text.substr(0, quote);
    const std::string bytes = text.substr(quote + 3);
    if (bytes != std::to_string(length) + " bytes.\n") abort();
    if (name.empty() || name.find('/') != std::string::npos) abort();
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != length) abort();
    if (name != METAFILE && lstat(METAFILE, &st) == 0) abort();
}

bool set_up() {
    enter_fuzz_directory("index");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t mark = input.find(SECOND_FILE_MARK);
    const std::string meta = input.substr(0, mark);
    const bool has_second = mark != std::string::npos;
    const std::string second =
        has_second ? input.substr(mark + strlen(SECOND_FILE_MARK), SECOND_FILE_MAX) : std::string();
    const int64_t length = claimed_length(meta);

    begin_fuzz_run();
    IndexInfo *probe = new IndexInfo();
    const bool readable = block_readable(meta, *probe);
    delete probe;

    // A: the report recreated from the block.
    Files a{{{METAFILE, meta}}};
    ResultCode result = run_in_fresh_directory(a, [] { return recreate_error_report(METAFILE); });
    if (!readable) check_unreadable_block(result, a, meta);
    else check_recreated(result, a, meta, length);

    // B: scan mode, with the second file as part 1 when there is one.
    Files b{{{METAFILE, meta}}};
    if (has_second) b.list.push_back({"f.p01", second});
    result = run_in_fresh_directory(b, [] {
        run_settings.kill_obsolete = 2;
        return apply_corrections(METAFILE, INPUT_PARTS, PASS_ALONE);
    });
    if (!readable) check_unreadable_block(result, b, meta);
    else check_corrected(result, length);

    if (has_second) {
        // C: the second file as a correction file; with -F (used even
        // without a stamp) when the second file's length is odd.
        Files c{{{METAFILE, meta}, {"f.cor", second}}};
        const bool force = second.size() % 2 == 1;
        result = run_in_fresh_directory(c, [force] {
            run_settings.force = force;
            run_settings.kill_obsolete = 1;
            return apply_corrections("f.cor", INPUT_CORRECTIONS, PASS_ALONE);
        });
        if (!readable) check_unreadable_block(result, c, meta);
        else check_corrected(result, length);

        // D: the second file named as the part file to correct from.
        Files d{{{METAFILE, meta}, {"f.p01", second}}};
        result = run_in_fresh_directory(d, [] { return apply_corrections("f.p01", INPUT_PARTS, PASS_ALONE); });
        if (!readable) check_unreadable_block(result, d, meta);
        else check_corrected(result, length);
    }

    delete run_index_info;
    run_index_info = nullptr;
    clear_fuzz_work();
    return 0;
}
