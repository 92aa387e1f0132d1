#include "driver/run_command.h"

#include <new>
#include <vector>

#include "codec/alphabet.h"
#include "codec/crc.h"
#include "decoder/index_info.h"
#include "driver/dispatch.h"
#include "driver/help_text.h"
#include "driver/options.h"
#include "runtime/run_state.h"
#include "fileutil/path_split.h"
#include "fileutil/platform.h"

namespace {

const char LOCAL_MESSAGE_FILE[] = "kavro.out";

// The message file the run opened itself; the entry closes it.
FILE *owned_message_file = nullptr;

void use_owned_file(FILE *file) {
    owned_message_file = file;
    set_message_stream(file);
}

// The files the command names: a message file must never be one of them,
// or opening it would truncate a file the run is about to read.
struct NamedFiles {
    std::vector<std::string> names;
    std::string clash;  // the message file that is one of them, if any

    bool is_named(const char *message_file) {
        for (const std::string &n : names) {
            if (!n.empty() && same_file(message_file, n.c_str())) {
                clash = message_file;
                return true;
            }
        }
        return false;
    }
};

FILE *open_message_file(const char *name, NamedFiles &named) {
    return named.is_named(name) ? nullptr : open_text_output(name);
}

// The messages must go somewhere: the root file, else the local one, else
// the standard error stream.
void open_default_message_stream(NamedFiles &named) {
    FILE *stream = open_message_file(root_message_file(), named);
    if (!stream) stream = open_message_file(LOCAL_MESSAGE_FILE, named);
    if (stream)
        use_owned_file(stream);
    else
        set_message_stream(stderr);
}

// -Q: kavro.out in the current directory. A file opened by the run is
// closed (it stays behind empty); a caller's stream is left open. When the
// new file cannot be created the messages go on where they went. A host's
// callback keeps every message: no message file is opened for it.
void switch_to_local_message_file(NamedFiles &named) {
    if (!owned_message_file && !sink_stream(run_settings.messages)) return;
    FILE *stream = open_message_file(LOCAL_MESSAGE_FILE, named);
    if (!stream) return;
    close_message_stream();
    use_owned_file(stream);
}

}  // namespace

void close_message_stream() {
    if (owned_message_file) fclose(owned_message_file);
    owned_message_file = nullptr;
    set_message_stream(nullptr);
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

ResultCode run_command(int argc, const char *const *argv, const MessageSink *sink) {
    reset_run_settings();
    owned_message_file = nullptr;
    run_settings.assume_yes = true;

    // The options are read before the message file is opened, so that it
    // is never one of the files the command names. Reading them prints
    // nothing.
    parse_part_range("1-");
    CommandOptions options;
    options.block_size_code = DEFAULT_BLOCK_SIZE_CODE;
    parse_options(argc, argv, options);
    NamedFiles named;
    if (options.has_first) {
        named.names.push_back(options.first);
        named.names.push_back(complete_file_name(options.first));
    }
    if (options.has_second) named.names.push_back(options.second);

    if (sink)
        run_settings.messages = *sink;
    else
        open_default_message_stream(named);
    if (options.local_message_file) switch_to_local_message_file(named);

    // The library never asks anything, so whatever the stream is, the run
    // behaves as for a message file.
    run_settings.quiet = true;
    run_settings.assume_yes = true;

    write_banner();
    if (!options.has_first) {
        write_help_text();
        return RESULT_OK;
    }
    if (!named.clash.empty()) {
        message("\a'%s' is the message file of this run and is not overwritten. Break.\n",
                named.clash.c_str());
        return RESULT_FAILED;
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
