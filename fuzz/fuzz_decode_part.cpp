// Fuzz target: received part files, decoded. The first input byte chooses
// the run: bit 0 -SYSOP, bit 1 -K, bit 2 name the file "f.kav" instead of
// "f". The rest is written as f.kav, or, when it holds the byte 0x1E (never
// part of an encoded line), cut there into f.p01, f.p02, ... Every run
// happens in a private directory; whatever the parts say, the decoder must
// neither crash nor create anything outside it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/decode_parts.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

constexpr char PART_SEPARATOR = '\x1E';
constexpr int MAX_FUZZ_PARTS = 8;

void write_part(const std::string &name, const uint8_t *data, size_t size) {
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

void begin_run(uint8_t flags) {
    begin_fuzz_run();
    run_settings.sysop = flags & 1;
    run_settings.kill_obsolete = (flags >> 1) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    enter_fuzz_directory("decode");
    clear_fuzz_work();
    const uint8_t flags = data[0];
    const uint8_t *rest = data + 1;
    const size_t rest_size = size - 1;

    if (!memchr(rest, PART_SEPARATOR, rest_size)) {
        write_part("f.kav", rest, rest_size);
    } else {
        size_t start = 0;
        for (int part = 1; part <= MAX_FUZZ_PARTS && start <= rest_size; ++part) {
            const void *mark = memchr(rest + start, PART_SEPARATOR, rest_size - start);
            const size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t *>(mark) - rest)
                                    : rest_size;
            char name[16];
            snprintf(name, sizeof name, "f.p%02x", part);
            write_part(name, rest + start, end - start);
            start = end + 1;
        }
    }

    begin_run(flags);
    watch_files(fuzz_directory.work, true);
    decode_parts(flags & 4 ? "f.kav" : "f");
    unwatch_files();

    check_fuzz_confinement();
    clear_fuzz_work();
    return 0;
}
