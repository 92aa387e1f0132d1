// Fuzz target: an error report as received from a remote station, answered
// by the correction-file writer. The input is written as data.err beside a
// small original file data.zip and its part files in a private directory
// (so that a report without a readable header is answered from them);
// whatever the report says, the writer must neither crash nor touch
// anything outside it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "encoder/correction_writer.h"
#include "encoder/encode_file.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

// What stays in the directory from one input to the next.
std::vector<std::string> kept_files;

// The original the report asks for and its part files (40 lines a part),
// made once.
bool set_up() {
    enter_fuzz_directory("report");
    FILE *original = fopen("data.zip", "wb");
    if (!original) abort();
    for (int i = 0; i < 20000; i++) putc((i * 7919) & 0xFF, original);
    fclose(original);
    begin_fuzz_run();
    if (encode_file("data.zip", 40 * 62, nullptr, false, FormatFileChoice(), true) != RESULT_OK) abort();
    kept_files = fuzz_entries(fuzz_directory.work);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready) return 0;
    FILE *report = fopen("data.err", "wb");
    if (!report) abort();
    if (size) fwrite(data, 1, size, report);
    fclose(report);
    begin_fuzz_run();
    watch_files(fuzz_directory.work, true);
    write_correction_files("data.err", 8556, nullptr, FormatFileChoice());
    unwatch_files();

    check_fuzz_confinement();
    clear_fuzz_work(kept_files);
    return 0;
}
