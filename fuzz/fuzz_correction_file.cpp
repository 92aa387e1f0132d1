// Applying an arbitrary correction file (or part file) to a metafile with
// missing lines: the run must end, stay inside its buffers and create,
// read or write no file outside its private directory.
//
// Input: the correction file f.cor, read with force on so that unstamped
// input is read too. An input that begins with "P" is instead, without
// that byte, the part file f.p01, read in scan mode of f.kmf. One that
// begins with "C" is, without that byte, f.cor read as the automatic mode
// reads it, without force: after the part files f.p01 .. f.p03, whose
// copies of the missing lines arrived damaged, with the damaged copies kept
// from them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "codec/line_format.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "recovery/apply_corrections.h"
#include "recovery/damaged_copies.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

constexpr int TEMPLATE_LENGTH = 1500;  // 25 lines, the last with 12 bytes
constexpr int TEMPLATE_LINES_PER_PART = 10;
constexpr uint32_t TEMPLATE_TIME = 0x2B7C6A40;
const int TEMPLATE_MISSING[] = {0, 3, 4, 13, 24};

std::string template_metafile;
std::string template_parts[3];  // f.p01 .. f.p03

// The part files of the original, each copy of a missing line damaged in
// two places (refused, its text kept as a copy).
void make_template_parts(const std::string &data) {
    const int parts = 3;
    for (int p = 1; p <= parts; p++) {
        std::string &text = template_parts[p - 1];
        char line[LINE_BUFFER_SIZE];
        const int first = (p - 1) * TEMPLATE_LINES_PER_PART;
        const int lines = p < parts ? TEMPLATE_LINES_PER_PART : 25 - first;
        format_start_line(line, p, parts, "F.BIN", TEMPLATE_LENGTH, lines, TEMPLATE_LINES_PER_PART);
        text += std::string(line) + "\r\n";
        if (p == 1) {
            format_extended_name_line(line, "Restored.bin");
            text += std::string(line) + "\r\n";
        }
        for (int l = 0; l < lines; l++) {
            uint8_t block[LINE_DATA_BYTES] = {};
            const int g = first + l;
            for (int i = 0; i < LINE_DATA_BYTES && g * 62 + i < TEMPLATE_LENGTH; i++)
                block[i] = static_cast<uint8_t>(data[static_cast<size_t>(g * 62 + i)]);
            encode_data_line(block, l, line);
            for (int m : TEMPLATE_MISSING)
                if (m == g) line[10] = line[10] == '#' ? '$' : '#', line[40] = line[40] == '#' ? '$' : '#';
            text += std::string(line) + "\r\n";
        }
        format_stop_line(line, "F", p, parts, TEMPLATE_TIME);
        text += std::string(line) + "\r\n";
    }
}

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
    make_template_parts(template_original());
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
    const bool after_parts = size > 0 && data[0] == 'C';
    if (part_file) write("f.p01", data + 1, size - 1);
    else if (after_parts) write("f.cor", data + 1, size - 1);
    else write("f.cor", data, size);
    if (after_parts) {
        static const char *const names[] = {"f.p01", "f.p02", "f.p03"};
        for (int p = 0; p < 3; p++) write(names[p], template_parts[p].data(), template_parts[p].size());
    }

    begin_fuzz_run();
    run_settings.force = !after_parts;
    watch_files(fuzz_directory.work, true);
    if (part_file) {
        apply_corrections("f.kmf", INPUT_PARTS, PASS_ALONE);
    } else if (after_parts) {
        DamagedCopies copies;
        if (apply_corrections("f.kmf", INPUT_PARTS, PASS_FOLLOWED, &copies) == RESULT_STILL_MISSING)
            apply_corrections("f.cor", INPUT_CORRECTIONS, PASS_CONTINUED, &copies);
    } else {
        apply_corrections("f.cor", INPUT_CORRECTIONS, PASS_ALONE);
    }
    unwatch_files();
    delete run_index_info;
    run_index_info = nullptr;

    // The run works in this directory and nowhere else, and makes no
    // directory.
    check_fuzz_confinement();
    return 0;
}
