// The exported entries: Do_kavro splits the host's command string in place
// and writes messages to the message file; kavro_run takes the words
// already split and hands every message to the host's callback.

#include <cstdlib>

#include "driver/argument_split.h"
#include "driver/run_command.h"
#include "driver/version.h"
#include "kavro.h"
#include "runtime/result_codes.h"
#include "runtime/run_state.h"

static_assert(RESULT_OK == KAVRO_RESULT_OK && RESULT_FAILED == KAVRO_RESULT_FAILED &&
                  RESULT_CANT_OPEN == KAVRO_RESULT_CANT_OPEN &&
                  RESULT_NO_START_LINE == KAVRO_RESULT_NO_START_LINE &&
                  RESULT_WRONG_PART == KAVRO_RESULT_WRONG_PART &&
                  RESULT_BAD_HEADER == KAVRO_RESULT_BAD_HEADER &&
                  RESULT_CORRUPT == KAVRO_RESULT_CORRUPT &&
                  RESULT_TOO_MANY_PARTS == KAVRO_RESULT_TOO_MANY_PARTS &&
                  RESULT_BIT8_STRIPPED == KAVRO_RESULT_BIT8_STRIPPED &&
                  RESULT_INCOMPLETE == KAVRO_RESULT_INCOMPLETE &&
                  RESULT_REPORTS_DIFFER == KAVRO_RESULT_REPORTS_DIFFER &&
                  RESULT_NO_FILE_LIST == KAVRO_RESULT_NO_FILE_LIST &&
                  RESULT_SIZE_DIFFERS == KAVRO_RESULT_SIZE_DIFFERS &&
                  RESULT_STILL_MISSING == KAVRO_RESULT_STILL_MISSING &&
                  RESULT_TIME_DIFFERS == KAVRO_RESULT_TIME_DIFFERS &&
                  RESULT_EMPTY_FILE == KAVRO_RESULT_EMPTY_FILE &&
                  RESULT_NO_MEMORY == KAVRO_RESULT_NO_MEMORY,
              "the public result codes are the library's own");

namespace {

struct HostCallback {
    kavro_message_fn function;
    void *context;
};

void call_host(void *context, const char *text) {
    const HostCallback *host = static_cast<const HostCallback *>(context);
    host->function(host->context, text);
}

}  // namespace

extern "C" KAVRO_EXPORT int32_t KAVRO_CALL Do_kavro(char *command) {
    // A missing string is run as the empty command.
    char empty[1] = {'\0'};
    if (!command) command = empty;

    int count = mark_separators(command);
    char **list = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
    if (!list) return RESULT_NO_MEMORY;  // no message stream is open yet
    collect_arguments(command, count, list);

    ResultCode result = run_command(count, list, nullptr);
    close_message_stream();
    free(list);
    return result;
}

extern "C" KAVRO_EXPORT int32_t KAVRO_CALL kavro_run(int argc, const char *const *argv,
                                                     kavro_message_fn on_message,
                                                     void *context) {
    static const char *const no_words[] = {nullptr};
    if (argc < 0 || !argv) {
        argc = 0;
        argv = no_words;
    }
    for (int i = 0; i < argc; ++i) {
        // A missing word would be read as text; the run refuses the list.
        if (!argv[i]) return RESULT_FAILED;
    }
    HostCallback host{on_message, context};
    MessageSink sink{on_message ? call_host : nullptr, &host};
    ResultCode result = run_command(argc, argv, &sink);
    close_message_stream();
    return result;
}

extern "C" KAVRO_EXPORT const char *KAVRO_CALL kavro_version(void) { return KAVRO_VERSION_FULL; }
