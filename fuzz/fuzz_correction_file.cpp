// Applying an arbitrary correction file (or part file) to a metafile with
// missing lines: the run must end, stay inside its buffers and create,
// read or write no file outside its private directory.
//
// Input: the correction file f.cor, read with force on so that unstamped
// input is read too. An input that begins with "P" is instead, without
// that byte, the part file f.p01, read in scan mode of f.kmf.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "recovery/apply_corrections.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

constexpr int TEMPLATE_LENGTH = 1500;  // 25 lines, the last with 12 bytes
constexpr int TEMPLATE_LINES_PER_PART = 10;
constexpr uint32_t TEMPLATE_TIME = 0x2B7C6A40;
const int TEMPLATE_MISSING[] = {0, 3, 4, 13, 24};

std::string template_metafile;

// The original the template metafile stands for.
std::string template_original() {
    std::string data(TEMPLATE_LENGTH, '\0');
    uint32_t state = 12345;
    for (char &c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

void write(const char *name, const void *data, size_t size) {
    FILE *f = fopen(name, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Builds the metafile once and keeps its bytes.
void make_template() {
    IndexInfo *info = new IndexInfo();
    snprintf(info->name, sizeof info->name, "f.bin");
    snprintf(info->long_name, sizeof info->long_name, "Restored.bin");
    info->length = TEMPLATE_LENGTH;
    info->timestamp = TEMPLATE_TIME;
    info->lines_per_part = TEMPLATE_LINES_PER_PART;
    std::string data = template_original();
    for (int g : TEMPLATE_MISSING) {
        set_line_missing(*info, g);
        for (int i = g * 62; i < TEMPLATE_LENGTH && i < g * 62 + 62; i++) data[i] = '\0';
        info->missing_count++;
    }
    FILE *f = fopen("f.kmf", "w+b");
    if (!f) abort();
    fwrite(data.data(), 1, data.size(), f);
    write_index_info(f, *info, INDEX_STORE);
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    template_metafile.resize(static_cast<size_t>(size));
    rewind(f);
    if (fread(&template_metafile[0], 1, template_metafile.size(), f) != template_metafile.size())
        abort();
    fclose(f);
    delete info;
}

bool set_up() {
    enter_fuzz_directory("correction");
    init_crc_table();
    init_decode_table();
    init_code_table();
    reset_run_settings();
    make_template();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    if (!ready) return 0;
    clear_fuzz_work();
    write("f.kmf", template_metafile.data(), template_metafile.size());
    const bool part_file = size > 0 && data[0] == 'P';
    if (part_file) write("f.p01", data + 1, size - 1);
    else write("f.cor", data, size);

    begin_fuzz_run();
    run_settings.force = true;
    watch_files(fuzz_directory.work, true);
    if (part_file) apply_corrections("f.kmf", INPUT_PARTS, PASS_ALONE);
    else apply_corrections("f.cor", INPUT_CORRECTIONS, PASS_ALONE);
    unwatch_files();
    delete run_index_info;
    run_index_info = nullptr;

    // The run works in this directory and nowhere else, and makes no
    // directory.
    check_fuzz_confinement();
    return 0;
}
