/*
 * Resets the process-wide settings, tables and index object for one test and sends messages to a
 * temporary stream, so two live objects would disturb each other.
 */
#include "support/test_run.h"

#include <cstdlib>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "runtime/run_state.h"
#include "support/scratch_dir.h"

TestRun::TestRun() {
    reset_run_settings();
    stream_ = temporary_stream();
    set_message_stream(stream_);
    run_settings.assume_yes = true;
    run_settings.quiet = true;
    init_crc_table();
    init_decode_table();
    init_code_table();
    delete run_index_info;
    run_index_info = new IndexInfo();
}

TestRun::~TestRun() {
    delete run_index_info;
    run_index_info = nullptr;
    // Detached before fclose so that the message stream never refers to a closed file.
    set_message_stream(nullptr);
    fclose(stream_);
}

std::string TestRun::messages() const {
    fflush(stream_);
    // The position equals the length only because writing continues at the end, which the final
    // fseek restores.
    long end = ftell(stream_);
    std::string out(static_cast<size_t>(end), '\0');
    rewind(stream_);
    size_t n = fread(&out[0], 1, out.size(), stream_);
    out.resize(n);
    fseek(stream_, 0, SEEK_END);
    return out;
}

void TestRun::clear_messages() {
    fclose(stream_);
    stream_ = temporary_stream();
    set_message_stream(stream_);
}
