// Fuzz target: an error report as received from a remote station, answered
// by the correction-file writer. The input is written as data.err beside a
// small original file data.zip in a private directory; whatever the report
// says, the writer must neither crash nor touch anything outside it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "driver/run_state.h"
#include "encoder/correction_writer.h"

#include "fuzz_run.h"

namespace {

char work_directory[] = "/tmp/kavro-fuzz-report-XXXXXX";

void remove_work_directory() {
    remove("data.zip");
    remove("data.err");
    if (chdir("/") == 0) rmdir(work_directory);
}

void enter_work_directory() {
    static bool ready = false;
    if (ready) return;
    if (!mkdtemp(work_directory) || chdir(work_directory) != 0) abort();
    atexit(remove_work_directory);
    FILE *original = fopen("data.zip", "wb");
    for (int i = 0; i < 20000; i++) putc((i * 7919) & 0xFF, original);
    fclose(original);
    ready = true;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    enter_work_directory();
    FILE *report = fopen("data.err", "wb");
    if (!report) abort();
    if (size) fwrite(data, 1, size, report);
    fclose(report);
    begin_fuzz_run();
    write_correction_files("data.err", 8556, nullptr, FormatFileChoice());
    remove("data.cor");
    char name[16];
    for (int k = 1; k <= 300; k++) {
        snprintf(name, sizeof name, "data.c%02x", k);
        if (remove(name) != 0 && k > 16) break;
    }
    return 0;
}
