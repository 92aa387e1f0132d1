// Joining two error reports read from arbitrary text: it must end, stay
// inside its buffers and touch no file but the reports and the temporary
// file, whether the reports carry stamps or not. This is also the fuzz
// target of the error-report reader.
//
// Input: byte 0 flags, then the two reports separated by the first "~~".
// Flag bit 0: stamp the first report, bit 1: the second; bit 2: join the
// second as a numbered report (multiple join); bit 3: lone CR separator.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/crc.h"
#include "runtime/run_state.h"
#include "fileutil/crc_stamp.h"
#include "recovery/join_reports.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

bool set_up() {
    enter_fuzz_directory("join");
    init_crc_table();
    return true;
}

void write(const char *name, const uint8_t *data, size_t size) {
    FILE *f = fopen(name, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready || size < 1) return 0;
    const uint8_t flags = data[0];
    data++;
    size--;
    size_t split = size;
    for (size_t i = 0; i + 1 < size; i++) {
        if (data[i] == '~' && data[i + 1] == '~') {
            split = i;
            break;
        }
    }
    const char *other = (flags & 4) ? "a.e01" : "b.err";
    write("a.err", data, split);
    write(other, data + split + (split < size ? 2 : 0), size - split - (split < size ? 2 : 0));

    begin_fuzz_run();
    if (flags & 8) run_settings.line_separator = "\r";
    if (flags & 1) crc_stamp("a.err", "KA", "00\n", STAMP_WRITE);
    if (flags & 2) crc_stamp(other, "KA", "00\n", STAMP_WRITE);

    watch_files(fuzz_directory.work, true);
    if (flags & 4) join_error_reports("a.err", nullptr);
    else join_two_error_reports("a.err", other);
    unwatch_files();

    check_fuzz_confinement();
    clear_fuzz_work();
    return 0;
}
