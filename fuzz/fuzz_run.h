#pragma once
// What a run of the tool sets up before a mode starts, for fuzz targets:
// default settings, the tables, a fresh IndexInfo, and messages thrown away.

#include <cstdio>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "driver/run_state.h"

inline void begin_fuzz_run() {
    reset_run_settings();
    static FILE *sink = fopen("/dev/null", "w");
    run_settings.message_stream = sink;
    run_settings.assume_yes = true;
    run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    delete run_index_info;
    run_index_info = new IndexInfo();
}
