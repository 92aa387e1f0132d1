#include "driver/run_command.h"

#include <new>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "driver/dispatch.h"
#include "driver/help_text.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"

namespace {

#if defined(_WIN32)
const char ROOT_MESSAGE_FILE[] = "\\kavro.out";
#else
// Without drive letters the root of the file system stands for the root
// of the current drive.
const char ROOT_MESSAGE_FILE[] = "/kavro.out";
#endif
const char LOCAL_MESSAGE_FILE[] = "kavro.out";

void use_message_stream(FILE *stream, bool owned) {
    run_settings.message_stream = stream;
    run_settings.message_stream_owned = owned;
}

// The messages must go somewhere: the root file, else the local one, else
// the standard error stream.
void open_default_message_stream() {
    FILE *stream = open_text_output(ROOT_MESSAGE_FILE);
    if (!stream) stream = open_text_output(LOCAL_MESSAGE_FILE);
    if (stream)
        use_message_stream(stream, true);
    else
        use_message_stream(stderr, false);
}

// -Q: kavro.out in the current directory. A file opened by the run is
// closed (it stays behind empty); a caller's stream is left open. When the
// new file cannot be created the messages go on where they went.
void switch_to_local_message_file() {
    FILE *stream = open_text_output(LOCAL_MESSAGE_FILE);
    if (!stream) return;
    close_message_stream();
    use_message_stream(stream, true);
}

}  // namespace

void close_message_stream() {
    FILE *stream = run_settings.message_stream;
    if (stream && run_settings.message_stream_owned && stream != stdout && stream != stderr)
        fclose(stream);
    use_message_stream(nullptr, false);
}

std::string complete_file_name(const std::string &argument) {
    PathParts parts = split_path(argument);
    std::string pattern = parts.name + parts.ext;
    if (pattern.empty()) return argument;
    std::string prefix = dir_prefix(parts);
    std::string found;
    if (!find_first_file(prefix, pattern, found)) return argument;
    std::string completed = prefix + found;
    if (completed.size() > MAX_NAME_TEXT) completed.resize(MAX_NAME_TEXT);
    return completed;
}

ResultCode run_command(int argc, char **argv, FILE *message_stream) {
    reset_run_settings();
    if (message_stream)
        use_message_stream(message_stream, false);
    else
        open_default_message_stream();
    run_settings.assume_yes = true;

    parse_part_range("1-");
    CommandOptions options;
    options.block_size_code = DEFAULT_BLOCK_SIZE_CODE;
    parse_options(argc, argv, options);
    if (options.local_message_file) switch_to_local_message_file();

    // The library never asks anything, so whatever the stream is, the run
    // behaves as for a message file.
    run_settings.quiet = true;
    run_settings.assume_yes = true;

    write_banner();
    if (!options.has_first) {
        write_help_text();
        return RESULT_OK;
    }

    char *probe = new (std::nothrow) char[4000];
    delete[] probe;
    run_index_info = probe ? new (std::nothrow) IndexInfo() : nullptr;
    if (!run_index_info) {
        message("\aArgh error: Not enough memory present! Can't continue.....\n");
        return RESULT_NO_MEMORY;
    }
    run_settings.io_buffer_size = IO_BUFFER_SIZE;

    init_crc_table();
    init_decode_table();
    init_code_table();

    std::string completed = complete_file_name(options.first);
    path_parts = split_path(completed);
    if (options.directory) run_settings.output_dir = dir_prefix(path_parts);

    ResultCode result = dispatch_mode(options, completed, path_parts.ext);

    delete run_index_info;
    run_index_info = nullptr;
    return result;
}
