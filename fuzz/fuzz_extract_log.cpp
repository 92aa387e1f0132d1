// Log extraction from arbitrary text: it must end, stay inside its
// buffers and create files only in its own working directory, under plain
// names.
//
// Input: byte 0 flags, then the log. Flag bit 0: use the filter "a".

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/run_state.h"
#include "extract/extract_log.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    enter_fuzz_directory("extract");
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    FILE *f = fopen("log.txt", "wb");
    if (!f) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
    fclose(f);

    begin_fuzz_run();
    watch_files(fuzz_directory.work, true);
    extract_from_log("log.txt", (flags & 1) ? "a" : nullptr);
    unwatch_files();

    // Every file extracted is a plain file of the work directory.
    check_fuzz_confinement();
    clear_fuzz_work();
    return 0;
}
