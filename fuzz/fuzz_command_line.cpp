// The command line of Do_kavro: the input is the command string (up to its
// first zero byte). It is split in place as Do_kavro splits it
// (mark_separators, then collect_arguments into a list of exactly the
// count it gave) and run through run_command with a message sink of the
// caller's own: a callback when the command has an odd length, a stream
// (/dev/null) when even, so that -Q meets both. Every run starts in a
// fresh private directory holding a transfer of Notes.txt (400 bytes):
//   Notes.txt                    the original
//   notes.p01 notes.p02 notes.p03 its parts (-s 3)
//   notes.kmf notes.err          a receiver's metafile and report (one
//                                line of part 2 lost)
//   notes.cor                    the sender's answer to that report
//   format.def                   a format file for -TB
// all made with the library at start-up.
//
// A command that names a path outside the directory (a word that is an
// absolute path or has a ".." component, also once cut to the 259
// characters the options keep) is not run: writing there at the command's
// request would be right.
//
// Properties, besides no crash and every run ending:
//  - every file call of the run stays inside the directory, and none names
//    the root message file /kavro.out (fuzz_files.h sees each call, which
//    comparing /kavro.out before and after cannot do while other programs
//    on the machine write it); nothing appears beside the directory and no
//    directory in it;
//  - the command's words are not changed by the run (run_command's
//    contract);
//  - the result is one of the codes of include/kavro.h, never an internal
//    one (17, 19);
//  - Notes.txt and format.def keep their bytes. No mode may write them: the
//    outputs of every mode are named by the series (.kav .pNN .upl .fls
//    .kmf .err .eNN .cor .cNN), kavro.out/.fls/.tmp, the start lines of an
//    extracted log (none of these files frames a file of those names), or
//    the restored file. The one mode that writes Notes.txt is a decode or a
//    correction completing it from its own parts, which restores the same
//    bytes. The other files are the series itself, which modes may rewrite
//    (the encoder), replace (a join, a correction) or delete (-K, -KA), so
//    only their confinement is checked.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decode_parts.h"
#include "driver/argument_split.h"
#include "driver/options.h"
#include "driver/run_command.h"
#include "encoder/correction_writer.h"
#include "encoder/encode_file.h"
#include "runtime/run_state.h"

#include "fuzz_files.h"
#include "fuzz_run.h"

namespace {

const char ORIGINAL[] = "Notes.txt";
const char FORMAT_FILE[] = "format.def";
constexpr size_t ORIGINAL_LENGTH = 400;
constexpr size_t COMMAND_MAX = 4096;

std::vector<std::pair<std::string, std::string>> transfer;  // name, bytes

std::string must_read(const std::string &name) {
    std::string data;
    if (!read_fuzz_file(name, data)) abort();
    return data;
}

// The part file without its data line number `lost` (0-based among the
// lines after the start line).
std::string without_line(const std::string &part, int lost) {
    std::string out;
    size_t start = 0;
    for (int line = -1; start < part.size(); line++) {
        size_t end = part.find("\r\n", start);
        end = end == std::string::npos ? part.size() : end + 2;
        if (line != lost) out += part.substr(start, end - start);
        start = end;
    }
    return out;
}

// Makes the transfer once with the library, as a sender and a receiver
// would with the tool.
void make_transfer() {
    std::string original(ORIGINAL_LENGTH, '\0');
    uint32_t state = 400;
    for (char &c : original) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    write_fuzz_file(ORIGINAL, original);
    write_fuzz_file(FORMAT_FILE, "@@TOP\nSP ALL @ EUROPE < %o\nSubject: %O part %p of %q\n@@BOTTOM\n/EX\n");
    begin_fuzz_run();
    if (encode_file(ORIGINAL, 3 * 62, nullptr, false, FormatFileChoice(), true) != RESULT_OK)
        abort();
    const std::string part2 = must_read("notes.p02");
    write_fuzz_file("notes.p02", without_line(part2, 1));
    begin_fuzz_run();
    if (decode_parts("notes") != RESULT_INCOMPLETE) abort();
    write_fuzz_file("notes.p02", part2);
    begin_fuzz_run();
    if (write_correction_files("notes.err", DEFAULT_BLOCK_SIZE_CODE, nullptr, FormatFileChoice()) !=
        RESULT_OK)
        abort();
    delete run_index_info;
    run_index_info = nullptr;
    for (const char *name : {ORIGINAL, "notes.p01", "notes.p02", "notes.p03", "notes.kmf",
                             "notes.err", "notes.cor", FORMAT_FILE})
        transfer.push_back({name, must_read(name)});
    if (fuzz_entries(fuzz_directory.work).size() != transfer.size()) abort();
}

// A word that names something outside the directory.
bool leaves_directory(const std::string &word) {
    if (word.empty()) return false;
    if (word[0] == '/') return true;
    const std::string padded = "/" + word + "/";
    return padded.find("/../") != std::string::npos;
}

std::string messages;
void collect(void *, const char *text) {
    if (!text) abort();
    messages += text;
}

bool is_public_result(ResultCode r) {
    return (r >= 0 && r <= 5) || (r >= 7 && r <= 9) || r == 11 || (r >= 13 && r <= 16) ||
           r == 18 || r == 20 || r == 21;
}

bool set_up() {
    enter_fuzz_directory("command");
    make_transfer();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    static FILE *stream = fopen("/dev/null", "w");
    if (!ready || !stream) return 0;
    size_t length = size ? strnlen(reinterpret_cast<const char *>(data), size) : 0;
    if (length > COMMAND_MAX) length = COMMAND_MAX;

    // Exactly the string, so that reading past its end shows.
    char *command = static_cast<char *>(malloc(length + 1));
    if (!command) abort();
    if (length) memcpy(command, data, length);
    command[length] = '\0';
    const int count = mark_separators(command);
    if (count < 1 || static_cast<size_t>(count) > length + 1) abort();
    char **list = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
    if (!list) abort();
    collect_arguments(command, count, list);
    bool outside = false;
    for (int i = 0; i < count; i++) {
        if (list[i] < command || list[i] > command + length) abort();
        const std::string word(list[i]);
        outside = outside || leaves_directory(word) || leaves_directory(word.substr(0, MAX_NAME_TEXT));
    }
    if (outside) {
        free(list);
        free(command);
        return 0;
    }
    const std::string split(command, length + 1);

    clear_fuzz_work();
    for (const auto &file : transfer) write_fuzz_file(file.first, file.second);
    messages.clear();
    const MessageSink sink = (length & 1) ? MessageSink{collect, nullptr} : stream_sink(stream);

    watch_files(fuzz_directory.work, true);
    const ResultCode result = run_command(count, list, &sink);
    close_message_stream();
    unwatch_files();

    if (std::string(command, length + 1) != split) abort();
    if (!is_public_result(result)) abort();
    check_fuzz_confinement();
    for (const auto &file : transfer) {
        if (file.first != ORIGINAL && file.first != FORMAT_FILE) continue;
        std::string now;
        if (!read_fuzz_file(file.first, now) || now != file.second) abort();
    }
    free(list);
    free(command);
    return 0;
}
