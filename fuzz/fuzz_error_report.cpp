// Fuzz target: an error report as received from a remote station, answered
// by the correction-file writer. The input is written as data.err beside a
// small original file data.zip in a private directory; whatever the report
// says, the writer must neither crash nor touch anything outside it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "encoder/correction_writer.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

// The original the report asks for, made once.
bool set_up() {
    enter_fuzz_directory("report");
    FILE *original = fopen("data.zip", "wb");
    if (!original) abort();
    for (int i = 0; i < 20000; i++) putc((i * 7919) & 0xFF, original);
    fclose(original);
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
    clear_fuzz_work({"data.zip"});
    return 0;
}
